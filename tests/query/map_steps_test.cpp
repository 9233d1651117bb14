// map, flatMap, local and sideEffect.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class MapStepsTest : public ModernFixture {};

TEST_F(MapStepsTest, ChildTraversalPerTraverser) {
  expectCases(anyOrder({
      {"g.V().has('name','marko').map(out().count())", "3L"},
      {"g.V().has('name','marko').map(out('knows')).count()", "1L"},
      // A child yielding nothing drops the traverser.
      {"g.V().map(out('created').values('name')).count()", "3L"},
      {"g.V().has('name','peter').map(out('created').values('name'))", "'lop'"},
      {"g.V().has('name','marko').flatMap(out('knows')).values('name')", "'josh' | 'vadas'"},
      // Reducers inside local see one input at a time.
      {"g.V().hasLabel('person').local(out().count())", "0L | 1L | 2L | 3L"},
      {"g.V().local(out().fold()).count()", "6L"},
      // An adjacency that yields nothing still lets the count after it complete.
      {"g.V().has('name','vadas').out().count()", "0L"},
      {"g.V().local(__.out('knows')).values('name')", "'josh' | 'vadas'"},
      {"g.V().sideEffect(out()).count()", "6L"},
      {"g.V().sideEffect('x').count()", "6L"},
  }));
  EXPECT_EQ(runError("g.V().sideEffect(fail())"), Error::GremlinFail);
  EXPECT_EQ(runError("g.V().sideEffect(__.fail())"), Error::GremlinFail);
}

// A child's kept results count against the pending bound; a child of which only the
// first result or whether it yields matters stops at that result, as in Gremlin.
TEST_F(MapStepsTest, ChildResultsStayWithinThePendingBound) {
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "8";
  // V().V() yields 36 results for each input.
  EXPECT_EQ(runError("g.V().sideEffect(V().V()).count()"), Error::QueryResultTooLarge);
  expectCases(anyOrder({
      {"g.V().filter(V().V()).count()", "6L"},
      {"g.V().where(V().V()).count()", "6L"},
      {"g.V().not(V().V()).count()", "0L"},
      {"g.V().has('name','marko').map(V().V().values('name')).count()", "1L"},
      {"g.V().has('name','marko').project('n').by(V().V().values('name')).count()", "1L"},
      {"g.V().has('name','marko').repeat(out()).until(V().V()).values('name')",
       "'josh' | 'lop' | 'vadas'"},
  }));
}

TEST_F(MapStepsTest, LabelsFromTheOuterTraversalReachTheChild) {
  EXPECT_EQ(
      sorted("g.V().has('name','marko').as('a').out('knows').map(select('a').values('name'))"),
      (Texts{"marko", "marko"}));
}

}  // namespace
}  // namespace korvane::query::testing
