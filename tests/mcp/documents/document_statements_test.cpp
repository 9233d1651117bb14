// The Gremlin texts of the document memory, byte for byte, and the rule that every
// stored text enters them percent-encoded: no path, title, report or pid read back
// from the graph can close its literal, as the engine's parser reads the statement.

#include "mcp/documents/document_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "mcp/memory/quoting.h"
#include "mcp/memory/text_codes.h"
#include "mcp/statement_reader.h"

namespace korvane::mcp::documents {
namespace {

using statement_test::OpenTextCase;

// It has 32 hex digits, the form in which a pid is written into a statement as it stands.
constexpr std::string_view kStatementPid = "0123456789abcdef0123456789abcdef";

TEST(DocumentStatementsTest, DocumentTexts) {
  // The path carries a single quote, a double quote, a percent sign and a backslash, so one value
  // shows all four encodings: %27, %22, %25 and %5C. Encoding the percent sign too keeps a stored
  // "%27" distinct from an encoded quote.
  DocumentWrite d{.pid = std::string(kStatementPid),
                  .path = "/home/u/O'Neil \"50%\"\\x.md",
                  .name = "x.md",
                  .folder = "/home/u",
                  .title = "T",
                  .hash = std::string(64, 'a'),
                  .sections = 3,
                  .size = 120,
                  .modified = 1700000000,
                  .sread = "000"};
  // Creating ends in id(), because the caller needs the new vertex's id for later statements such
  // as g.V(7). The numbers stand without quotes and are stored as numbers.
  EXPECT_EQ(createDocumentStatement(d),
            "g.addV('Document').property('pid', '0123456789abcdef0123456789abcdef')"
            ".property('dpath', '/home/u/O%27Neil %2250%25%22%5Cx.md')"
            ".property('dname', 'x.md').property('dfolder', '/home/u').property('dtitle', 'T')"
            ".property('hash', '" +
                std::string(64, 'a') +
                "').property('status', 'ingesting').property('nsections', 3)"
                ".property('size', 120).property('modified', 1700000000)"
                ".property('sread', '000').id()");
  // A restart addresses the vertex by its id and leaves the pid alone, but writes the hash,
  // counts, title, path and read marks anew and sets the status back to ingesting.
  EXPECT_EQ(restartDocumentStatement(7, d),
            "g.V(7).property('hash', '" + std::string(64, 'a') +
                "').property('status', 'ingesting').property('nsections', 3)"
                ".property('size', 120).property('modified', 1700000000).property('dtitle', 'T')"
                ".property('dpath', '/home/u/O%27Neil %2250%25%22%5Cx.md')"
                ".property('dname', 'x.md').property('dfolder', '/home/u')"
                ".property('sread', '000')");
  EXPECT_EQ(readingStatement(7, "010"), "g.V(7).property('sread', '010')");
  EXPECT_EQ(nameBackfillStatement(7, "n", "memory"),
            "g.V(7).property('dname', 'n').property('dfolder', 'memory')");
  EXPECT_EQ(setDocumentExtractor(7, "model's"), "g.V(7).property('extractor', 'model%27s')");
  // Completion is what writes the ingestion time and the schema number; the create and restart
  // texts above contain neither.
  EXPECT_EQ(markDocumentComplete(7, 1700000001),
            "g.V(7).property('status', 'complete').property('ingested_at', 1700000001)"
            ".property('schema', 2)");
  EXPECT_EQ(findDocumentStatement(kStatementPid),
            "g.V().hasLabel('Document').has('pid', '0123456789abcdef0123456789abcdef')"
            ".elementMap()");
}

TEST(DocumentStatementsTest, SectionConceptAndRelationTexts) {
  // The facts hold a bar and a quote, and the questions are empty, so the list encoding is tested
  // for a separator inside an item, a quote inside an item and a list without items.
  SectionWrite s{.pid = std::string(kStatementPid),
                 .index = 3,
                 .start = 10,
                 .end = 20,
                 .title = "A'B",
                 .summary = "sum",
                 .facts = {"a|b", "it's"},
                 .questions = {},
                 .when = "",
                 .where = "Paris"};
  // The bars between the facts are separators, and the bar inside "a|b" becomes %7C, so splitting
  // the stored text at its bars gives back two facts. An empty list is a single bar, while an
  // empty plain text is an empty literal.
  EXPECT_EQ(addSection(s),
            "g.addV('Section').property('pid', '0123456789abcdef0123456789abcdef')"
            ".property('sidx', 3).property('start', 10).property('end', 20)"
            ".property('stitle', 'A%27B').property('summary', 'sum')"
            ".property('facts', '|a%7Cb|it%27s|').property('questions', '|')"
            ".property('swhen', '').property('swhere', 'Paris').id()");
  EXPECT_EQ(dropSection(kStatementPid, 3),
            "g.V().hasLabel('Section').has('pid', '0123456789abcdef0123456789abcdef')"
            ".has('sidx', 3).drop()");
  EXPECT_EQ(hasSectionStatement(1, 2), "g.V(1).addE('has_section').to(2)");
  EXPECT_EQ(addMentionsEdge(2, 5), "g.V(2).addE('mentions').to(5)");
  EXPECT_EQ(countSectionsPresent(kStatementPid),
            "g.V().hasLabel('Section').has('pid', '0123456789abcdef0123456789abcdef').count()");
  // The arguments are key, name, aliases and kind, and all four are written even when one is
  // empty, as the aliases are here.
  EXPECT_EQ(newConceptStatement("ada", "Ada", "", "Person"),
            "g.addV('Concept').property('ckey', 'ada').property('cname', 'Ada')"
            ".property('aliases', '').property('ckind', 'Person').id()");
  // The aliases arrive as a finished bar list, so their bars must reach the graph unencoded.
  EXPECT_EQ(growAliasesStatement(5, "|bob|bobby|"), "g.V(5).property('aliases', '|bob|bobby|')");

  // The pair is directed, source before target: 5>9 and 9>5 are different texts, so relations in
  // opposite directions are looked up separately.
  const std::string pair = formatRelationPair(5, 9);
  EXPECT_EQ(pair, "5>9");
  // An item is the pid, a colon and the relation type. The colon lets a search for one document's
  // assertions match on the pid followed by a colon.
  const std::string item = formatAssertionItem(kStatementPid, "works_for");
  EXPECT_EQ(findRelationByPair(pair),
            "g.E().hasLabel('rag_related').has('rpair', '5>9').elementMap()");
  EXPECT_EQ(addConceptRelation(5, 9, "works_for", pair, wrapInBars(item)),
            "g.V(5).addE('rag_related').to(9).property('rtype', 'works_for')"
            ".property('rpair', '5>9')"
            ".property('rassert', '|0123456789abcdef0123456789abcdef:works_for|')");
  // Appending reuses the closing bar of the list: "|a|" and "b" give "|a|b|", without a doubled
  // bar between the items.
  EXPECT_EQ(setRelationAssertions(4, appendBarItem("|a|", "b")),
            "g.E(4).property('rassert', '|a|b|')");
  EXPECT_EQ(relationEndpointIds(4), "g.E(4).bothV().id()");
  // The result already includes the quotes of the literal, unlike wrapInBars, whose text is still
  // to be quoted by the statement that takes it.
  EXPECT_EQ(encodeBarList({}), "'|'");
}

// A pid read back from the graph is written as stored only when it is 32 hex digits;
// any other text goes in percent-encoded and cannot end the literal.
TEST(DocumentStatementsTest, AForeignPidCannotLeaveItsLiteral) {
  // Written raw, this text would close the literal, add a drop step and open a new has() that
  // takes up the quote left over, so the whole would still read as a statement.
  const std::string hostile = "x').drop();g.V().has('y";
  for (const std::string& text :
       {findDocumentStatement(hostile), dropSection(hostile, 0), countSectionsPresent(hostile)}) {
    // The whole text must stand between one pair of quotes with its own quotes as %27, which shows
    // that none of it was cut off or left outside.
    EXPECT_NE(text.find("'x%27).drop();g.V().has(%27y'"), std::string::npos) << text;
  }
  EXPECT_EQ(pidLiteral(kStatementPid), "'0123456789abcdef0123456789abcdef'");
}

// These helpers give the form in which an open text is expected inside its literal; the table of
// cases below names one of them for each statement.
std::string asPercent(std::string_view text) { return memory::percentEncode(text); }
std::string asStored(std::string_view text) { return memory::storedText(text); }
// One item of a bar list: percent-encoded, its bars written %7C.
std::string asBarItem(std::string_view text) {
  // The text is encoded first and its bars after that. In the other order the percent sign of %7C
  // would itself be encoded and "a|b" would end as a%257Cb instead of a%7Cb.
  std::string out = "|";
  for (const char c : memory::percentEncode(text)) {
    if (c == '|') {
      out += "%7C";
    } else {
      out += c;
    }
  }
  return out + "|";
}
// A searched word is expected as it stands while it holds at most one kind of quote, since the
// other kind can delimit it. With both kinds in it, neither can, and the encoded form is expected.
std::string asSearched(std::string_view text) {
  const bool both =
      text.find('\'') != std::string_view::npos && text.find('"') != std::string_view::npos;
  return both ? memory::percentEncode(text) : std::string(text);
}

// A document write with one of its texts open.
template <class Field>
auto documentWith(Field field, bool restart) {
  // The member pointer and the flag are captured by value, because the returned function is kept
  // in the table of cases and outlives this call.
  return [field, restart](std::string_view text) {
    DocumentWrite d;
    d.pid = kStatementPid;
    d.hash = "ab";
    d.sread = "01";
    // The open text is set last, so it replaces the plain pid, hash or read marks given above when
    // one of those is the field under test.
    d.*field = std::string(text);
    return restart ? restartDocumentStatement(7, d) : createDocumentStatement(d);
  };
}

// Builds the same kind of function for a section; the field may be a plain text or one of the bar
// lists.
template <class Field>
auto sectionWith(Field field) {
  return [field](std::string_view text) {
    SectionWrite s;
    s.pid = kStatementPid;
    s.index = 1;
    s.facts = {"f"};
    // The choice must be made at compile time: the branch not taken is discarded, and assigning a
    // string to a list member would not compile. A list field gets the open text as its only item.
    if constexpr (std::is_same_v<Field, std::vector<std::string> SectionWrite::*>) {
      s.*field = {std::string(text)};
    } else {
      s.*field = std::string(text);
    }
    return addSection(s);
  };
}

TEST(DocumentStatementsTest, EveryTextStaysInsideItsLiteral) {
  // The lambdas below take their argument as auto, and a braced list of words needs strings, so
  // this turns the view into one.
  const auto t = [](std::string_view text) { return std::string(text); };
  // Each case has a name for the failure message, a function that puts one open text into a
  // statement, and the form expected inside the literal. The other arguments are fixed, harmless
  // texts, so a difference can only come from the open one. A new statement that takes text needs
  // a row here.
  const std::vector<OpenTextCase> cases = {
      {"document pid", documentWith(&DocumentWrite::pid, false), asPercent},
      {"document path", documentWith(&DocumentWrite::path, false), asPercent},
      {"document name", documentWith(&DocumentWrite::name, false), asPercent},
      {"document folder", documentWith(&DocumentWrite::folder, false), asPercent},
      {"document title", documentWith(&DocumentWrite::title, false), asPercent},
      {"document hash", documentWith(&DocumentWrite::hash, false), asPercent},
      {"document sread", documentWith(&DocumentWrite::sread, false), asPercent},
      {"restart path", documentWith(&DocumentWrite::path, true), asPercent},
      {"restart title", documentWith(&DocumentWrite::title, true), asPercent},
      {"reading", [](auto x) { return readingStatement(7, x); }, asPercent},
      {"backfill name", [](auto x) { return nameBackfillStatement(7, x, "f"); }, asPercent},
      {"backfill folder", [](auto x) { return nameBackfillStatement(7, "n", x); }, asPercent},
      {"extractor", [](auto x) { return setDocumentExtractor(7, x); }, asPercent},
      {"find document", [](auto x) { return findDocumentStatement(x); }, asPercent},
      {"document path by pid", [](auto x) { return documentPathStatement(x); }, asPercent},
      {"section pid", sectionWith(&SectionWrite::pid), asPercent},
      {"section title", sectionWith(&SectionWrite::title), asPercent},
      {"section summary", sectionWith(&SectionWrite::summary), asPercent},
      {"section when", sectionWith(&SectionWrite::when), asPercent},
      {"section where", sectionWith(&SectionWrite::where), asPercent},
      {"section fact", sectionWith(&SectionWrite::facts), asBarItem},
      {"section question", sectionWith(&SectionWrite::questions), asBarItem},
      {"drop section", [](auto x) { return dropSection(x, 1); }, asPercent},
      {"count sections", [](auto x) { return countSectionsPresent(x); }, asPercent},
      {"section indexes", [](auto x) { return sectionIndexesStatement(x); }, asPercent},
      {"concepts mentioned", [](auto x) { return conceptsMentionedBy(x); }, asPercent},
      {"drop sections", [](auto x) { return dropSectionsOf(x); }, asPercent},
      {"relations of a label", [](auto x) { return relationsAssertedBy(x, kStatementPid); },
       asStored},
      {"concept key", [](auto x) { return newConceptStatement(x, "n", "", "k"); }, asPercent},
      {"concept name", [](auto x) { return newConceptStatement("k", x, "", "k"); }, asPercent},
      {"concept aliases", [](auto x) { return newConceptStatement("k", "n", x, "k"); }, asPercent},
      {"concept kind", [](auto x) { return newConceptStatement("k", "n", "", x); }, asPercent},
      {"grow aliases", [](auto x) { return growAliasesStatement(5, x); }, asPercent},
      {"relation pair", [](auto x) { return findRelationByPair(x); }, asPercent},
      {"relation type", [](auto x) { return addConceptRelation(5, 9, x, "5>9", "|a|"); },
       asPercent},
      {"relation assertions", [](auto x) { return addConceptRelation(5, 9, "t", "5>9", x); },
       asPercent},
      {"set assertions", [](auto x) { return setRelationAssertions(4, x); }, asPercent},
      {"concepts holding", [&](auto x) { return conceptsHoldingAny({"w", t(x)}); }, asSearched},
      {"sections holding", [&](auto x) { return sectionsHoldingAny({t(x)}); }, asSearched},
      {"memory node", [](auto x) { return memoryNodeStatement(x); }, asStored},
  };
  statement_test::checkTextsStayQuoted(cases);
}

// Forgetting reads only the relations a document asserted, by its pid; a pid of
// another form reads them all, and the later check by item decides.
TEST(DocumentStatementsTest, ForgettingTexts) {
  // The colon after the pid belongs to the filter, since it ends the pid part of each assertion
  // item. The filter only narrows the read; the items are still compared afterwards.
  EXPECT_EQ(relationsAssertedBy(kRelatedLabel, kStatementPid),
            "g.E().hasLabel('rag_related')"
            ".has('rassert', containing('0123456789abcdef0123456789abcdef:')).elementMap()");
  // A pid of another form might be stored differently from how it is searched, so no filter is
  // sent and each edge with this label is returned.
  EXPECT_EQ(relationsAssertedBy(kOldRelatedLabel, "not a pid"),
            "g.E().hasLabel('related_to').elementMap()");
  // Mentions run from a section to a concept, so only incoming edges are counted. A relation may
  // hold the concept at either end, so bothE is needed there.
  EXPECT_EQ(conceptUseCounts(8)[0], "g.V(8).inE('mentions').count()");
  EXPECT_EQ(conceptUseCounts(8)[2], "g.V(8).bothE('related_to').count()");
  EXPECT_EQ(dropEdgeStatement(4), "g.E(4).drop()");
}

}  // namespace
}  // namespace korvane::mcp::documents
