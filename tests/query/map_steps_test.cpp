// map, flatMap, local and sideEffect.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class MapStepsTest : public ModernFixture {};

struct MapCase {
  const char* script;
  Texts expected;
};

TEST_F(MapStepsTest, ChildTraversalPerTraverser) {
  const MapCase cases[] = {
      {"g.V().has('name','marko').map(out().count())", {"3"}},
      {"g.V().has('name','marko').map(out('knows')).count()", {"1"}},
      // A child yielding nothing drops the traverser.
      {"g.V().map(out('created').values('name')).count()", {"3"}},
      {"g.V().has('name','peter').map(out('created').values('name'))", {"lop"}},
      {"g.V().has('name','marko').flatMap(out('knows')).values('name')", {"josh", "vadas"}},
      // Reducers inside local see one input at a time.
      {"g.V().hasLabel('person').local(out().count())", {"0", "1", "2", "3"}},
      {"g.V().local(out().fold()).count()", {"6"}},
      // An adjacency that yields nothing still lets the count after it complete.
      {"g.V().has('name','vadas').out().count()", {"0"}},
      {"g.V().local(__.out('knows')).values('name')", {"josh", "vadas"}},
      {"g.V().sideEffect(out()).count()", {"6"}},
      {"g.V().sideEffect('x').count()", {"6"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
  EXPECT_EQ(runError("g.V().sideEffect(fail())"), Error::GremlinFail);
  EXPECT_EQ(runError("g.V().sideEffect(__.fail())"), Error::GremlinFail);
}

// A child's kept results count against the pending bound; a child of which only the
// first result or whether it yields matters stops at that result, as in Gremlin.
TEST_F(MapStepsTest, ChildResultsStayWithinThePendingBound) {
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "8";
  // V().V() yields 36 results for each input.
  EXPECT_EQ(runError("g.V().sideEffect(V().V()).count()"), Error::QueryResultTooLarge);
  const MapCase cases[] = {
      {"g.V().filter(V().V()).count()", {"6"}},
      {"g.V().where(V().V()).count()", {"6"}},
      {"g.V().not(V().V()).count()", {"0"}},
      {"g.V().has('name','marko').map(V().V().values('name')).count()", {"1"}},
      {"g.V().has('name','marko').project('n').by(V().V().values('name')).count()", {"1"}},
      {"g.V().has('name','marko').repeat(out()).until(V().V()).values('name')",
       {"josh", "lop", "vadas"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
}

TEST_F(MapStepsTest, LabelsFromTheOuterTraversalReachTheChild) {
  EXPECT_EQ(
      sorted("g.V().has('name','marko').as('a').out('knows').map(select('a').values('name'))"),
      (Texts{"marko", "marko"}));
}

}  // namespace
}  // namespace korvane::query::testing
