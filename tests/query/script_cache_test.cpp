// The cache of compiled scripts: the same text answers as a fresh compilation does,
// another text (one character apart, or with bindings) is compiled on its own, and the
// cache keeps no more than its bound.

#include "engine/query/script_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/query/script_execution.h"
#include "script_fixture.h"

namespace korvane::query {
namespace {

using testing::ScriptFixture;

class ScriptCacheTest : public ScriptFixture {};

std::shared_ptr<const PreparedScript> compiled(std::string_view text) {
  auto prepared = prepareGremlinScript(text);
  EXPECT_TRUE(prepared) << text;
  return std::make_shared<const PreparedScript>(*prepared);
}

TEST_F(ScriptCacheTest, TheSameTextAnswersAsBeforeAndAnotherTextIsCompiledOnItsOwn) {
  const std::string add = "g.addV('p').property('n', 1).values('n')";
  EXPECT_EQ(run(add).size(), 1u);
  EXPECT_EQ(run(add).size(), 1u);
  const std::string count = "g.V().hasLabel('p').count()";
  const auto first = run(count);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].asLong(), 2);
  // Kept: the second preparation is the very traversal of the first.
  auto once = prepareGremlinScript(count);
  auto twice = prepareGremlinScript(count);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(once->traversal.get(), twice->traversal.get());
  // It reads the data as it is now, not as it was when compiled.
  (void)run(add);
  EXPECT_EQ(run(count)[0].asLong(), 3);

  // One character apart is another script.
  auto spaced = prepareGremlinScript(count + " ");
  ASSERT_TRUE(spaced);
  EXPECT_NE(spaced->traversal.get(), once->traversal.get());
  EXPECT_EQ(run("g.V().hasLabel('q').count()")[0].asLong(), 0);

  // Bindings change what the same text compiles to: never taken from the cache.
  const std::string bound = "g.V().hasLabel(x).count()";
  values::ValueMap p;
  p.insert("x", values::GremlinValue::ofString("p"));
  values::ValueMap q;
  q.insert("x", values::GremlinValue::ofString("q"));
  auto withP = prepareGremlinScript(bound, &p);
  auto withQ = prepareGremlinScript(bound, &q);
  ASSERT_TRUE(withP && withQ);
  EXPECT_NE(withP->traversal.get(), withQ->traversal.get());
}

TEST(ScriptCacheBound, KeepsItsLimitDroppingTheLeastRecentlyUsed) {
  ScriptCache cache(2, 32);
  cache.keep("g.V()", compiled("g.V()"));
  cache.keep("g.E()", compiled("g.E()"));
  ASSERT_NE(cache.find("g.V()"), nullptr);  // now the most recently used
  cache.keep("g.V().count()", compiled("g.V().count()"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_NE(cache.find("g.V()"), nullptr);
  EXPECT_EQ(cache.find("g.E()"), nullptr);
  EXPECT_NE(cache.find("g.V().count()"), nullptr);
  // Exact text: no trimming, no case folding.
  EXPECT_EQ(cache.find("g.V() "), nullptr);
  EXPECT_EQ(cache.find("G.V()"), nullptr);
  // A text past the limit is never kept.
  const std::string longer = "g.V().has('name', 'a very long name indeed')";
  cache.keep(longer, compiled(longer));
  EXPECT_EQ(cache.find(longer), nullptr);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace korvane::query
