// The note tools' statements: a note's texts (stored URI-encoded) and the texts that
// find a note's target (stored percent-encoded) each stay inside their own literal,
// whatever they hold, as the engine's parser reads the statement.

#include "mcp/notes/note_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/memory/text_codes.h"
#include "mcp/statement_reader.h"

namespace korvane::mcp::notes {
namespace {

using statement_test::checkTextsStayQuoted;
using statement_test::OpenTextCase;

// Expected form of a text kept in a note's own properties; the first five cases below pair with
// it.
std::string asUri(std::string_view text) { return memory::uriEncode(text); }
// Expected form of a text that looks up a target; the key, path and pid lookups below pair with
// it.
std::string asPercent(std::string_view text) { return memory::percentEncode(text); }

// A target with its section fields filled in. NoteTextsByteForByte spells these values out, from
// g.V(12) to nquote 'Intro', so a change here must be repeated there.
NoteTarget sectionTarget() {
  NoteTarget target;
  target.id = 12;
  target.kind = AboutKind::kSection;
  target.index = 2;
  target.pid = "0123456789abcdef0123456789abcdef";
  target.start = 10;
  target.end = 90;
  target.hash = "ab12";
  target.quote = "Intro";
  return target;
}

TEST(NoteStatementsTest, EveryTextStaysInsideItsLiteral) {
  // Turns a setter for one field into a statement builder. Each call starts from a fresh
  // sectionTarget(), so just that field holds the tested text. `change` is captured by copy
  // because the returned lambda outlives this call's parameter.
  const auto withSection = [](auto change) {
    return [change](std::string_view text) {
      NoteTarget target = sectionTarget();
      change(target, std::string(text));
      return addNoteStatement("text", "title", 1700000000, &target);
    };
  };
  // Each row gives a label, a builder taking the text under test, and the encoding expected inside
  // the literal. The other arguments stay fixed, so a failure points at one text.
  const std::vector<OpenTextCase> cases = {
      {"note text", [](auto t) { return addNoteStatement(t, "title", 1700000000, nullptr); },
       asUri},
      {"note title", [](auto t) { return addNoteStatement("text", t, 1700000000, nullptr); },
       asUri},
      {"section pid", withSection([](NoteTarget& n, std::string t) { n.pid = std::move(t); }),
       asUri},
      {"section hash", withSection([](NoteTarget& n, std::string t) { n.hash = std::move(t); }),
       asUri},
      {"section quote", withSection([](NoteTarget& n, std::string t) { n.quote = std::move(t); }),
       asUri},
      {"concept key", [](auto t) { return conceptByKeyStatement(t); }, asPercent},
      {"document path", [](auto t) { return documentByPathStatement(t); }, asPercent},
      {"section of a pid", [](auto t) { return sectionOfDocumentStatement(t, 3); }, asPercent},
  };
  checkTextsStayQuoted(cases);
}

TEST(NoteStatementsTest, NoteTextsByteForByte) {
  const NoteTarget section = sectionTarget();
  // Only the id is set: the expected statement links the note to vertex 5 but carries none of the
  // npid to nquote properties.
  NoteTarget concept_;
  concept_.id = 5;
  // In the first row "It's 50%" becomes It%27s%2050%25: quote, space and percent sign are all
  // encoded. With a target, as('t') marks the vertex before addV moves on to the note, so addE can
  // name both ends; select('n') then steps back from the edge, so elementMap() describes the note.
  const std::pair<std::string, std::string_view> cases[] = {
      {addNoteStatement("It's 50%", "It's", 1700000000, nullptr),
       "g.addV('Note').property('ntext','It%27s%2050%25').property('ntitle','It%27s')"
       ".property('nauthor','assistant').property('ncreated',1700000000)"
       ".property('nupdated',1700000000).elementMap()"},
      {addNoteStatement("t", "t", 7, &section),
       "g.V(12).as('t').addV('Note').property('ntext','t').property('ntitle','t')"
       ".property('nauthor','assistant').property('ncreated',7).property('nupdated',7)"
       ".property('npid','0123456789abcdef0123456789abcdef').property('nsidx',2)"
       ".property('nstart',10).property('nend',90).property('nhash','ab12')"
       ".property('nquote','Intro').as('n').addE('annotates').from('n').to('t').select('n')"
       ".elementMap()"},
      {addNoteStatement("t", "t", 7, &concept_),
       "g.V(5).as('t').addV('Note').property('ntext','t').property('ntitle','t')"
       ".property('nauthor','assistant').property('ncreated',7).property('nupdated',7)"
       ".as('n').addE('annotates').from('n').to('t').select('n').elementMap()"},
      {notesStatement(std::nullopt), "g.V().hasLabel('Note').elementMap()"},
      {notesStatement(5), "g.V(5).in('annotates').hasLabel('Note').elementMap()"},
      {setNoteDoneStatement(9, 0), "g.V(9).hasLabel('Note').property('ndone',0)"},
      {setNoteDoneStatement(9, 1700000000), "g.V(9).hasLabel('Note').property('ndone',1700000000)"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace korvane::mcp::notes
