#include "mcp/notes/note_statements.h"

#include "base/decimal.h"
#include "base/str_cat.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::notes {

namespace {

using memory::percentQuote;

// A note's text as stored: URI-encoded, so it holds no quote, in its literal.
std::string noteLiteral(std::string_view text) {
  return memory::quoteGremlinString(memory::uriEncode(text));
}

std::string noteById(std::int64_t id) { return strCat("g.V(", decimal(id), ").hasLabel('Note')"); }

}  // namespace

std::string addNoteStatement(std::string_view text, std::string_view title, std::int64_t now,
                             const NoteTarget* target) {
  std::string out = target == nullptr
                        ? std::string("g.addV('Note')")
                        : strCat("g.V(", decimal(target->id), ").as('t').addV('Note')");
  out += strCat(".property('ntext',", noteLiteral(text), ").property('ntitle',", noteLiteral(title),
                ").property('nauthor','assistant')");
  out += strCat(".property('ncreated',", decimal(now), ").property('nupdated',", decimal(now), ")");
  if (target != nullptr && target->kind == AboutKind::kSection) {
    out += strCat(".property('npid',", noteLiteral(target->pid), ").property('nsidx',",
                  decimal(target->index), ")");
    out += strCat(".property('nstart',", decimal(target->start), ").property('nend',",
                  decimal(target->end), ")");
    out += strCat(".property('nhash',", noteLiteral(target->hash), ").property('nquote',",
                  noteLiteral(target->quote), ")");
  }
  if (target != nullptr) out += ".as('n').addE('annotates').from('n').to('t').select('n')";
  out += ".elementMap()";
  return out;
}

std::string notesStatement(std::optional<std::int64_t> targetId) {
  if (!targetId) return "g.V().hasLabel('Note').elementMap()";
  return strCat("g.V(", decimal(*targetId), ").in('annotates').hasLabel('Note').elementMap()");
}

std::string annotatedStatement(std::int64_t noteId) {
  return strCat("g.V(", decimal(noteId), ").out('annotates').elementMap()");
}

std::string readNoteStatement(std::int64_t id) { return strCat(noteById(id), ".elementMap()"); }

std::string setNoteDoneStatement(std::int64_t id, std::int64_t doneAt) {
  return strCat(noteById(id), ".property('ndone',", decimal(doneAt), ")");
}

std::string conceptByKeyStatement(std::string_view key) {
  return strCat("g.V().hasLabel('Concept').has('ckey', ", percentQuote(key), ").id()");
}

std::string documentByPathStatement(std::string_view path) {
  return strCat("g.V().hasLabel('Document').has('dpath', ", percentQuote(path), ").elementMap()");
}

std::string sectionOfDocumentStatement(std::string_view pid, std::int64_t index) {
  return strCat("g.V().hasLabel('Section').has('pid', ", percentQuote(pid), ").has('sidx', ",
                decimal(index), ").elementMap()");
}

}  // namespace korvane::mcp::notes
