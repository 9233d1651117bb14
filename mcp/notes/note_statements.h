#pragma once
// The Gremlin texts of the note tools: Note vertices, their annotates edges, and the
// reads that find what a note is about. A note's own texts are stored URI-encoded,
// the document memory's are percent-encoded (document_statements.h); either way the
// builder encodes and quotes each text itself (quoteGremlinString, percentQuote), and
// writes identifiers, times and counts in decimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/notes/note_targets.h"

namespace korvane::mcp::notes {

// A new Note with its text, title, author 'assistant' and times; with a target, the
// section's place and quote (for a section) and an annotates edge to it. Answers the
// Note's element map.
std::string addNoteStatement(std::string_view text, std::string_view title, std::int64_t now,
                             const NoteTarget* target);
// Every Note, or only those annotating the vertex `targetId`, as element maps.
std::string notesStatement(std::optional<std::int64_t> targetId);
// g.V(<note>).out('annotates').elementMap()
std::string annotatedStatement(std::int64_t noteId);
// g.V(<id>).hasLabel('Note').elementMap()
std::string readNoteStatement(std::int64_t id);
// g.V(<id>).hasLabel('Note').property('ndone',<doneAt>); 0 reopens the note.
std::string setNoteDoneStatement(std::int64_t id, std::int64_t doneAt);

// g.V().hasLabel('Concept').has('ckey', <percent-quoted key>).id()
std::string conceptByKeyStatement(std::string_view key);
// g.V().hasLabel('Document').has('dpath', <percent-quoted path>).elementMap()
std::string documentByPathStatement(std::string_view path);
// g.V().hasLabel('Section').has('pid', <percent-quoted pid>).has('sidx', <index>)
// .elementMap()
std::string sectionOfDocumentStatement(std::string_view pid, std::int64_t index);

}  // namespace korvane::mcp::notes
