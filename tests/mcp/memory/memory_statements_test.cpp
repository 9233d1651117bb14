// The memory tools' statements: every text a builder is given stays inside its own
// literal, whatever it holds, as the engine's parser reads the statement; and the
// statements whose pieces are put together from several parts come out byte for
// byte as the tools have always sent them (a failure's detail shows them).

#include "mcp/memory/memory_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/memory/quoting.h"
#include "mcp/memory/text_codes.h"
#include "mcp/statement_reader.h"

namespace korvane::mcp::memory {
namespace {

using statement_test::checkTextsStayQuoted;
using statement_test::OpenTextCase;

// The expected literal content for builders that quote a stored text. It has a name of its own so
// the rows below can give it as their third member, where rows with another rule give asSearched
// or a lambda.
std::string asStored(std::string_view text) { return storedText(text); }

// The first literal a name search sends: the text itself, or its percent encoding
// when it holds both quote characters (no name stored as written holds both).
std::string asSearched(std::string_view text) {
  // A search differs from a stored name in its mark: a'b"c is stored as %%a%27b%22c but searched
  // as a%27b%22c, which is still a part of the stored form. A text with one kind of quote, such as
  // it's, goes out as it is.
  const bool both =
      text.find('\'') != std::string_view::npos && text.find('"') != std::string_view::npos;
  return both ? percentEncode(text) : std::string(text);
}

// Taking the value as std::string makes it a text property; numeric ones are written in place with
// their type spelled out, as in std::int64_t{2020}.
EdgeProperty textProperty(std::string key, std::string value) {
  return {std::move(key), std::move(value)};
}

// Each row pairs a builder, called with the text under test, with the function that says what its
// literal must then hold. A builder with several text arguments has a row for each, the others
// being plain words, so a failure names the argument at fault. A new builder that takes text needs
// its rows here.
TEST(MemoryStatementsTest, EveryTextStaysInsideItsLiteral) {
  const auto s = [](std::string_view t) { return std::string(t); };
  // The segment builder sends the pieces from the first index up to, not including, the second, so
  // the text stands at index 1 of the range 1 to 3; at index 0 it would not be sent at all.
  const std::vector<OpenTextCase> cases = {
      {"find by name", [](auto t) { return findEntityIdQuery(t); }, asStored},
      {"name search", [](auto t) { return nameSearchQueries(t).front(); }, asSearched},
      {"name search, encoded names", [](auto t) { return nameSearchQueries(t).back(); },
       [](auto t) { return percentEncode(t); }},
      {"list of a type", [](auto t) { return listRootIdsQuery(t); }, asStored},
      {"supersede: name", [](auto t) { return setTypeQuery(t, "Type"); }, asStored},
      {"supersede: type", [](auto t) { return setTypeQuery("Name", t); }, asStored},
      {"relabel: name", [](auto t) { return relabelQuery(t, "Label"); }, asStored},
      {"relabel: label", [](auto t) { return relabelQuery("Name", t); }, asStored},
      {"forget", [](auto t) { return forgetEntityQuery(t); }, asStored},
      {"context head", [](auto t) { return entityHeadQuery(t); }, asStored},
      {"neighbours", [](auto t) { return neighbourIdsQuery(t); }, asStored},
      {"upsert: name",
       [](auto t) { return upsertEntityQuery(t, "Type", std::nullopt, std::nullopt); }, asStored},
      {"upsert: type", [](auto t) { return upsertEntityQuery("Name", t, "cGllY2U=", 5); },
       asStored},
      {"upsert: piece", [](auto t) { return upsertEntityQuery("Name", "Type", t, 5); }, asStored},
      {"access count", [](auto t) { return bumpAccessQuery(t, 1700000000); }, asStored},
      {"relate: relation", [](auto t) { return relateQuery(1, t, 2, {}); }, asStored},
      {"relate: key", [&](auto t) { return relateQuery(1, "knows", 2, {textProperty(s(t), "v")}); },
       asStored},
      {"relate: value",
       [&](auto t) {
         // The number goes first, so the text under test is quoted as the value of a later
         // property in the chain.
         return relateQuery(1, "knows", 2,
                            {{"since", std::int64_t{2020}}, textProperty("k", s(t))});
       },
       asStored},
      {"find relation", [](auto t) { return findRelationQuery(1, t, 2); }, asStored},
      {"unrelate", [](auto t) { return unrelateQuery(1, t, 2); }, asStored},
      {"edges out", [](auto t) { return edgesOfQuery(1, t, true); }, asStored},
      {"edges in", [](auto t) { return edgesOfQuery(1, t, false); }, asStored},
      {"segment piece", [&](auto t) { return ropeSegmentQuery({"QUJD", s(t), "REVG"}, 1, 3, 9); },
       asStored},
      {"swap piece", [](auto t) { return swapBodyQuery(3, t, 2, 9); }, asStored},
  };
  checkTextsStayQuoted(cases);
}

TEST(MemoryStatementsTest, AssembledTextsByteForByte) {
  // Optional parts change the shape of a statement. Without a piece the upsert leaves body, chunk
  // count and access count alone; with one it first drops the old leaf chain, then writes all
  // three. A segment with no vertex to hang on starts with addV, while one given 9 starts at
  // g.V(9) and links its first leaf from there. The tail query's 4 counts chunks, the first of
  // which sits on the entity itself, so it walks times(3); the leaves query's 2 counts leaves and
  // becomes times(2).
  const std::pair<std::string, std::string_view> cases[] = {
      {relateQuery(4, "knows", 7, {}),
       "g.V(4).sideEffect(outE('knows').where(inV().hasId(7)).drop()).addE('knows').to(7)"
       ".property('weight', 1.0).id()"},
      // Numbers as the parser reads them back: whole doubles without a fraction while
      // they fit 64 bits, with one beyond; a given weight replaces the default.
      {relateQuery(4, "likes", 7,
                   {{"since", std::int64_t{-5}},
                    {"weight", 2.0},
                    {"big", 1e19},
                    {"half", 0.5},
                    textProperty("note", "Ada")}),
       "g.V(4).sideEffect(outE('likes').where(inV().hasId(7)).drop()).addE('likes').to(7)"
       ".property('since', -5).property('weight', 2).property('big', 10000000000000000000.0)"
       ".property('half', 0.5).property('note', 'Ada').id()"},
      {upsertEntityQuery("Ada", "Person", std::nullopt, std::nullopt),
       "g.V().has('name', 'Ada').fold().coalesce(unfold(), addV('Root').property('name', 'Ada'))"
       ".property('type', 'Person').id()"},
      {upsertEntityQuery("Ada", "Person", "Ym9keQ==", 1700000000),
       "g.V().has('name', 'Ada').fold().coalesce(unfold(), addV('Root').property('name', 'Ada'))"
       ".property('type', 'Person').sideEffect(repeat(out('CONTINUES').hasLabel('_rope_leaf'))"
       ".emit().fold().unfold().drop()).property('body', 'Ym9keQ==').property('chunk_count', 1)"
       ".increment('access_count', 1).property('last_accessed', 1700000000).id()"},
      {swapBodyQuery(3, "QUJD", 2, 9),
       "g.V(3).sideEffect(repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit().fold().unfold()"
       ".drop()).property('body', 'QUJD').property('chunk_count', 2)"
       ".addE('CONTINUES').to(9).outV().id()"},
      {ropeSegmentQuery({"QUJD", "REVG", "R0hJ"}, 1, 3, std::nullopt),
       "g.addV('_rope_leaf').property('body', 'REVG').as('a1')"
       ".addV('_rope_leaf').property('body', 'R0hJ').as('a2').addE('CONTINUES').from('a1').inV()"
       ".project('head','tail').by(select('a1').id()).by(id())"},
      {ropeSegmentQuery({"QUJD", "REVG"}, 1, 2, 9),
       "g.V(9).as('a0').addV('_rope_leaf').property('body', 'REVG').as('a1')"
       ".addE('CONTINUES').from('a0').inV().project('head','tail').by(select('a1').id())"
       ".by(id())"},
      {ropeLeavesQuery(3, 2),
       "g.V(3).repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit().times(2)"
       ".values('body').fold()"},
      {edgesOfQuery(3, std::nullopt, false),
       "g.V(3).inE().project('e','v').by(elementMap()).by(outV().hasLabel('Root')"
       ".valueMap('name', 'type'))"},
      {listRootIdsQuery(std::nullopt), "g.V().hasLabel('Root').id()"},
      {entityRowsQuery(std::vector<std::int64_t>{7, 3}),
       "g.V(7,3).project('id','row').by(id()).by(valueMap())"},
      {ropeTailQuery(3, 4),
       "g.V(3).project('leaves','last').by(repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit()"
       ".times(3).count()).by(repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit().times(3)"
       ".tail(1).values('body').fold())"},
  };
  // A mismatch does not stop the loop, so one run shows every statement whose text has changed.
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace korvane::mcp::memory
