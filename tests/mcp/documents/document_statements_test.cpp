// The Gremlin texts of the document memory, byte for byte, and the rule that every
// stored text enters them percent-encoded: no path, title, report or pid read back
// from the graph can close its literal.

#include "mcp/documents/document_statements.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::mcp::documents {
namespace {

constexpr std::string_view kStatementPid = "0123456789abcdef0123456789abcdef";

TEST(DocumentStatementsTest, DocumentTexts) {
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
  EXPECT_EQ(createDocumentStatement(d),
            "g.addV('Document').property('pid', '0123456789abcdef0123456789abcdef')"
            ".property('dpath', '/home/u/O%27Neil %2250%25%22%5Cx.md')"
            ".property('dname', 'x.md').property('dfolder', '/home/u').property('dtitle', 'T')"
            ".property('hash', '" +
                std::string(64, 'a') +
                "').property('status', 'ingesting').property('nsections', 3)"
                ".property('size', 120).property('modified', 1700000000)"
                ".property('sread', '000').id()");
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
  EXPECT_EQ(markDocumentComplete(7, 1700000001),
            "g.V(7).property('status', 'complete').property('ingested_at', 1700000001)"
            ".property('schema', 2)");
  EXPECT_EQ(findDocumentStatement(kStatementPid),
            "g.V().hasLabel('Document').has('pid', '0123456789abcdef0123456789abcdef')"
            ".elementMap()");
}

TEST(DocumentStatementsTest, SectionConceptAndRelationTexts) {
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
  EXPECT_EQ(newConceptStatement("ada", "Ada", "", "Person"),
            "g.addV('Concept').property('ckey', 'ada').property('cname', 'Ada')"
            ".property('aliases', '').property('ckind', 'Person').id()");
  EXPECT_EQ(growAliasesStatement(5, "|bob|bobby|"), "g.V(5).property('aliases', '|bob|bobby|')");

  const std::string pair = formatRelationPair(5, 9);
  EXPECT_EQ(pair, "5>9");
  const std::string item = formatAssertionItem(kStatementPid, "works_for");
  EXPECT_EQ(findRelationByPair(pair),
            "g.E().hasLabel('rag_related').has('rpair', '5>9').elementMap()");
  EXPECT_EQ(addConceptRelation(5, 9, "works_for", pair, wrapInBars(item)),
            "g.V(5).addE('rag_related').to(9).property('rtype', 'works_for')"
            ".property('rpair', '5>9')"
            ".property('rassert', '|0123456789abcdef0123456789abcdef:works_for|')");
  EXPECT_EQ(setRelationAssertions(4, appendBarItem("|a|", "b")),
            "g.E(4).property('rassert', '|a|b|')");
  EXPECT_EQ(relationEndpointIds(4), "g.E(4).bothV().id()");
  EXPECT_EQ(encodeBarList({}), "'|'");
}

// A pid read back from the graph is written as stored only when it is 32 hex digits;
// any other text goes in percent-encoded and cannot end the literal.
TEST(DocumentStatementsTest, AForeignPidCannotLeaveItsLiteral) {
  const std::string hostile = "x').drop();g.V().has('y";
  for (const std::string& text :
       {findDocumentStatement(hostile), dropSection(hostile, 0), countSectionsPresent(hostile)}) {
    EXPECT_NE(text.find("'x%27).drop();g.V().has(%27y'"), std::string::npos) << text;
  }
  EXPECT_EQ(pidLiteral(kStatementPid), "'0123456789abcdef0123456789abcdef'");
}

}  // namespace
}  // namespace korvane::mcp::documents
