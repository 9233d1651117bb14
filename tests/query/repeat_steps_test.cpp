// repeat with times, until and emit on either side, loops(), and the loop's errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/error_detail.h"
#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class RepeatStepsTest : public ModernFixture {};

TEST_F(RepeatStepsTest, LoopsEndByTimesUntilOrWhenNothingComesBack) {
  expectCases(anyOrder({
      {"g.V().repeat(out()).times(2).values('name')", "'lop' | 'ripple'"},
      // Without times or until nothing leaves the loop but what emit lets out.
      {"g.V().has('name','marko').repeat(out()).values('name')", ""},
      {"g.V().has('name','marko').repeat(out()).emit().values('name')",
       "'josh' | 'lop' | 'lop' | 'ripple' | 'vadas'"},
      {"g.V().has('name','marko').repeat(out()).times(0).values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','marko').times(0).repeat(out()).values('name')", "'marko'"},
      // until after repeat is tested after each pass, before it also before the first.
      {"g.V().has('name','marko').repeat(out()).until(hasLabel('software')).values('name')",
       "'lop' | 'lop' | 'ripple'"},
      {"g.V().has('name','marko').until(hasLabel('person')).repeat(out()).values('name')",
       "'marko'"},
      {"g.V().has('name','marko').repeat(out()).until(hasLabel('person')).values('name')",
       "'josh' | 'vadas'"},
      {"g.V().has('name','marko').repeat(out()).until('name', 'ripple').values('name')",
       "'ripple'"},
      {"g.inject(1).repeat(math('_ + 1')).until(gt(4))", "5.0"},
      {"g.V().has('name','marko').repeat(out()).until(loops().is(2)).values('name')",
       "'lop' | 'ripple'"},
      // Whichever of times and until comes first ends the loop.
      {"g.V().has('name','marko').repeat(out()).times(1).until(hasLabel('software'))"
       ".values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','marko').repeat(repeat(out()).times(1)).times(2).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().has('name','marko').repeat(__.identity()).times(3).values('name')", "'marko'"},
      // Labels and sacks set in the body stay with the traverser after the loop.
      {"g.V().has('name','marko').repeat(out('knows').as('x')).times(1).select('x')"
       ".values('name')",
       "'josh' | 'vadas'"},
      {"g.inject(1).sack(assign).repeat(sack(sum)).times(3).sack()", "4L"},
  }));
}

TEST_F(RepeatStepsTest, EmitBeforeAndAfterTheLoop) {
  expectCases(anyOrder({
      // After: what each pass yields, the leaving traverser once.
      {"g.V().has('name','marko').repeat(out()).emit().times(2).values('name')",
       "'josh' | 'lop' | 'lop' | 'ripple' | 'vadas'"},
      // times(0) after repeat: one pass (do-while); before it: none.
      {"g.V().has('name','marko').repeat(out()).times(0).emit().values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','marko').times(0).repeat(out()).emit().values('name')", "'marko'"},
      // Before: the input too.
      {"g.V().has('name','marko').emit().repeat(out()).times(2).values('name')",
       "'josh' | 'lop' | 'lop' | 'marko' | 'ripple' | 'vadas'"},
      {"g.V().has('name','marko').repeat(out()).times(2).emit(hasLabel('person'))"
       ".values('name')",
       "'josh' | 'lop' | 'ripple' | 'vadas'"},
  }));
  // loops() in the body counts the passes done; emitted copies have left the loop.
  EXPECT_EQ(sorted("g.inject('x').emit().repeat(map(loops())).times(3)"),
            (Texts{"0", "1", "2", "x"}));
  EXPECT_EQ(ordered("g.inject('x').loops()"), Texts{"0"});
}

TEST_F(RepeatStepsTest, ModulatorsThatCannotBelongToALoopAreErrors) {
  expectCases({
      {"g.V().repeat(out()).times(2).times(3)", "", "UnsupportedGremlinArgument"},
      {"g.V().repeat(out()).until(has('x')).until(has('y'))", "", "UnsupportedGremlinArgument"},
      {"g.V().times(2).values('name')", "", "UnsupportedGremlinArgument"},
      {"g.V().repeat(out()).times(-1)", "", "Overflow"},
      {"g.V().repeat(out()).times(4294967296)", "", "Overflow"},
      {"g.V().repeat(out()).times('x')", "", "UnsupportedGremlinArgument"},
      {"g.V().repeat()", "", "UnsupportedGremlinArgument"},
  });
  // The largest count a loop can reach is accepted.
  EXPECT_EQ(ordered("g.V().has('name','vadas').repeat(out()).times(4294967295).count()"),
            Texts{"0"});
}

TEST_F(RepeatStepsTest, NamedLoopsAreReadFromInsideNestedLoopsAndConditions) {
  expectCases(anyOrder({
      {"g.V().has('name','marko').repeat('a', out()).until(loops('a').is(2)).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().has('name','marko').repeat('a', __.out()).times(2).values('name')",
       "'lop' | 'ripple'"},
      // The inner loop reads the outer one's count: 0 in the first outer pass, so the
      // inner loop makes one pass (reading its own count it would never stop in time).
      {"g.V().has('name','marko').repeat('a', out().repeat('b', out())"
       ".until(loops('a').is(0))).times(1).values('name')",
       "'lop' | 'ripple'"},
      // Each outer pass ends with the count read inside the inner loop.
      {"g.inject('x').repeat('a', repeat('b', map(loops('a'))).times(2)).emit().times(3)",
       "0 | 1 | 2"},
      {"g.inject('x').repeat('a', repeat('b', map(loops('b'))).times(2)).emit().times(3)",
       "1 | 1 | 1"},
      {"g.inject('x').repeat('a', repeat('b', map(loops())).times(2)).emit().times(3)",
       "1 | 1 | 1"},
      // A name used twice: the innermost loop of that name answers.
      {"g.inject('x').repeat('a', repeat('a', map(loops('a'))).times(2)).times(3)", "1"},
      // A condition tested before the first pass already sees its own loop, at 0.
      {"g.V().has('name','marko').until(loops('a').is(1)).repeat('a', out()).values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','marko').emit(loops('a').is(0)).repeat('a', out()).times(1)"
       ".values('name')",
       "'josh' | 'lop' | 'marko' | 'vadas'"},
  }));
}

TEST_F(RepeatStepsTest, LoopNamesOutsideTheirLoopAreErrors) {
  expectCases({
      {"g.V().loops('a')", "", "UndefinedLoopName"},
      {"g.V().repeat('a', out()).until(loops('b').is(1))", "", "UndefinedLoopName"},
      // A traverser that left the loop is no longer in it.
      {"g.inject(1).repeat('a', identity()).times(1).loops('a')", "", "UndefinedLoopName"},
      {"g.V().repeat('a', out()).emit().times(2).loops('a')", "", "UndefinedLoopName"},
      {"g.V().loops(1)", "", "UnsupportedGremlinArgument"},
      {"g.V().loops('a', 'b')", "", "UnsupportedGremlinArgument"},
      {"g.V().repeat('a').times(1)", "", "UnsupportedGremlinArgument"},
  });
}

TEST_F(RepeatStepsTest, ExpansionRespectsThePendingBound) {
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "3";
  EXPECT_EQ(runError("g.V().repeat(both()).times(6).values('name')"), Error::QueryResultTooLarge);
  EXPECT_EQ(runError("g.V().repeat(both()).times(6).count().is(gt(0))"),
            Error::QueryResultTooLarge);
}

// A loop without times or until that never runs dry ends at the query's bounds.
TEST_F(RepeatStepsTest, EndlessLoopsStopAtTheQueryBounds) {
  env.values["KORVANEDB_TRAVERSAL_TIMEOUT_MS"] = "200";
  EXPECT_EQ(runError("g.inject(1).repeat(identity()).count()"), Error::TraversalTimeout);
  // Equal traversers of a pass merge, so the pending states stay few; the walks
  // they stand for multiply until their count leaves 64 bits (or time runs out).
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "50";
  {
    // Whichever bound comes first ends it, so a run with an injected failure may meet
    // the other one than the run without.
    korvane::testing::NoAllocationFailures eitherBound;
    const Error endless = runError("g.V().repeat(both()).emit().count()");
    EXPECT_TRUE(endless == Error::Overflow || endless == Error::TraversalTimeout)
        << errorName(endless);
  }
  // Paths keep traversers apart: then the pending bound ends the run, given a time
  // limit that a busy machine cannot reach first.
  env.values["KORVANEDB_TRAVERSAL_TIMEOUT_MS"] = "3600000";
  EXPECT_EQ(runError("g.V().repeat(both()).emit().path().count()"), Error::QueryResultTooLarge);
}

// A counted loop of adjacency steps is walked over ids (no traverser, no pending
// state); its count must be the loop's. `.is(gte(0))` after the count keeps a query
// on the traverser road, as the reference. The starts are named by id: a scan start
// may be paged, and a paged run is never answered by a walk over ids.
TEST_F(RepeatStepsTest, CountedLoopsOverIdsAgreeWithTheLoop) {
  std::string every = "g.V(";
  for (const auto& id : ordered("g.V().id()")) every += (every.size() > 4 ? "," : "") + id;
  every += ")";
  const char* tails[] = {
      ".repeat(out()).times(2).count()",
      ".repeat(both()).times(3).count()",
      ".repeat(both('knows')).times(2).dedup().count()",
      ".repeat(out().in()).times(2).count()",
      ".repeat(identity().both()).times(4).dedup().count()",
      ".repeat(in('created')).times(1).identity().count()",
      ".repeat(both()).times(2).out().dedup().count()",
      // Not walked over ids: a dedup in the body spans every pass; too many steps to
      // unroll; no pass at all.
      ".repeat(both().dedup()).times(3).count()",
      ".repeat(out('knows')).times(33).count()",
      ".repeat(out()).times(0).count()",
  };
  for (const char* tail : tails) {
    const std::string script = every + tail;
    const auto reference = ordered(script + ".is(gte(0))");
    ASSERT_EQ(reference.size(), 1u) << script;
    EXPECT_EQ(ordered(script), reference) << script;
  }
  // Walks of three steps either way along the six edges.
  EXPECT_EQ(ordered(every + ".repeat(both()).times(3).count()"), Texts{"72"});
  // Values that are no vertices go nowhere.
  EXPECT_EQ(ordered("g.inject(1).repeat(out()).times(2).count()"), Texts{"0"});
  // Walked over ids, a loop needs no pending states.
  const std::string marko = "g.V(" + ordered("g.V().has('name','marko').id()").at(0) + ")";
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "3";
  EXPECT_EQ(ordered(marko + ".repeat(both()).times(3).count()"), Texts{"17"});
  EXPECT_EQ(runError(marko + ".repeat(both()).times(3).count().is(gt(0))"),
            Error::QueryResultTooLarge);
}

// The traversers one out() makes from a parent come back to the loop together and
// share one counted record; each must still count, and change, only its own.
TEST_F(RepeatStepsTest, TraverserStateStaysOwnAfterAPassSharesIt) {
  expectCases(anyOrder({
      // marko's three come back after pass one; only josh walks on.
      {"g.V().has('name','marko').repeat(out()).emit(loops().is(1)).times(3).values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','marko').sack(assign).by(constant(0))"
       ".repeat(sack(sum).by(loops()).out()).emit().times(2).sack()",
       "0L | 0L | 0L | 1L | 1L"},
      {"g.V().has('name','marko').sack(assign).by(constant(0)).repeat(out()).times(1)"
       ".sack(sum).by(outE().count()).project('n','s').by('name').by(sack())",
       "{n: 'josh', s: 2L} | {n: 'lop', s: 0L} | {n: 'vadas', s: 0L}"},
      // The second pass ends the loop: what it yields leaves rather than being emitted.
      {"g.V().has('name','marko').repeat('a', out().repeat('b', identity()).times(2))"
       ".emit(loops('a').is(1)).times(2).values('name')",
       "'josh' | 'lop' | 'lop' | 'ripple' | 'vadas'"},
  }));
}

// Side effects and barriers in a loop's body: a side effect sees every pass (loops()
// counts the pass it is in), a barrier ends each pass before the next begins, and an
// aggregate is filled by every pass before anything after the loop reads it.
TEST_F(RepeatStepsTest, SideEffectsAndBarriersInTheBodyHoldAsInGremlin) {
  expectCases(anyOrder({
      {"g.V().repeat(__.groupCount('m').by('name').out()).times(2).cap('m').unfold()",
       "{josh: 2L} | {lop: 4L} | {marko: 1L} | {peter: 1L} | {ripple: 2L} | {vadas: 2L}"},
      {"g.V().has('name','marko').repeat(__.groupCount('m').by(__.loops()).out()).times(3)"
       ".cap('m').unfold()",
       "{0: 1L} | {1: 3L} | {2: 2L}"},
      // A last pass that yields nothing still leaves cap() its side effect.
      {"g.V().has('name','marko').repeat(__.groupCount('m').by(__.loops()).out()).times(5)"
       ".cap('m').unfold()",
       "{0: 1L} | {1: 3L} | {2: 2L}"},
      {"g.V().has('name','marko').repeat(__.aggregate('x').out()).times(4).cap('x')"
       ".count(local)",
       "6L"},
      {"g.V().has('name','marko').repeat(__.group('m').by(__.loops()).by(count()).out())"
       ".times(2).cap('m').unfold()",
       "{0: 1L} | {1: 3L}"},
      // The aggregate holds both passes before the first select reads it.
      {"g.V().repeat(__.aggregate('x')).times(2).select('x').limit(1).unfold().values('name')",
       "'josh' | 'josh' | 'lop' | 'lop' | 'marko' | 'marko' | 'peter' | 'peter' | 'ripple' | "
       "'ripple' | 'vadas' | 'vadas'"},
      // The second pass aggregates what the first one reached: lop three times more.
      {"g.V().repeat(__.aggregate('x').out()).times(2).cap('x').unfold().values('name')",
       "'josh' | 'josh' | 'lop' | 'lop' | 'lop' | 'lop' | 'marko' | 'peter' | 'ripple' | 'ripple' "
       "| 'vadas' | 'vadas'"},
      {"g.V().repeat(__.aggregate('x').out()).times(2).cap('x').count(local)", "12L"},
      {"g.V().repeat(__.aggregate('x').out()).times(2).cap('x').unfold().count()", "12L"},
      {"g.V().repeat(__.aggregate('x').out()).times(2).count()", "2L"},
      {"g.V().repeat(__.aggregate('x').out()).times(2).fold().count(local)", "2L"},
      {"g.V().repeat(__.aggregate('x').out()).times(2).values('name').order().fold()",
       "['lop', 'ripple']"},
      {"g.V().repeat(__.store('x').out()).times(2).cap('x').count(local)", "12L"},
      // A global dedup in the body spans every pass.
      {"g.V().repeat(__.dedup().both()).times(2)", ""},
      // The limit in the body counts afresh on every pass.
      {"g.V().repeat(union(constant('y').limit(1), identity())).times(2).is('y')", "'y' | 'y'"},
      {"g.V().repeat(union(constant('y').limit(1), identity())).times(2).count()", "8L"},
  }));

  // With a barrier each pass ends before the next begins: every path of one step
  // comes before any of two.
  const auto paths = ordered(
      "g.V().has('name', within('marko','vadas','lop'))"
      ".repeat(__.both().barrier()).emit().times(2).path().by('name')");
  ASSERT_EQ(paths.size(), 24u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto steps = std::count(paths[i].begin(), paths[i].end(), ',');
    EXPECT_EQ(steps, i < 7 ? 1 : 2) << i << ": " << paths[i];
  }
  // Within a pass the order is the order the starts came in.
  const char* firstPassStarts[] = {"marko", "marko", "marko", "vadas", "lop", "lop", "lop"};
  for (std::size_t i = 0; i < 7 && i < paths.size(); ++i) {
    EXPECT_TRUE(paths[i].starts_with(std::string("path[") + firstPassStarts[i] + ","))
        << i << ": " << paths[i];
  }
  // ... and the second pass goes on from the first pass's paths in their order.
  std::size_t lastFrom = 0;
  for (std::size_t i = 7; i < paths.size(); ++i) {
    const std::string prefix = paths[i].substr(0, paths[i].rfind(',')) + "]";
    const auto from = std::find(paths.begin(), paths.begin() + 7, prefix) - paths.begin();
    EXPECT_LT(from, 7) << paths[i];
    EXPECT_GE(static_cast<std::size_t>(from), lastFrom) << paths[i];
    lastFrom = static_cast<std::size_t>(from);
  }
  // Gremlin's order of a barrier in the body does not depend on the road.
  EXPECT_EQ(ordered("g.V().repeat(__.both().order().by('name', desc)).times(1).values('name')"),
            (Texts{"vadas", "ripple", "peter", "marko", "marko", "marko", "lop", "lop", "lop",
                   "josh", "josh", "josh"}));

  clearErrorDetail();
  EXPECT_EQ(runError("g.V().repeat(inject('y')).times(2)"), Error::UnsupportedGremlinArgument);
  EXPECT_NE(takeErrorDetail().find("The parent of inject()-step can not be repeat()-step"),
            std::string::npos);
}

// A barrier after a loop whose body aggregates takes every pass the loop lets out,
// once: an emit() or until() loop runs pass after pass, each held at the aggregate,
// and nothing after the loop may complete while a later pass is still held there.
TEST_F(RepeatStepsTest, ABarrierAfterALoopThatAggregatesTakesEveryPassOnce) {
  const std::string marko = "g.V().has('name','marko')";
  expectCases({
      {marko + ".repeat(out().aggregate('x')).emit().count()", "5L"},
      {marko + ".repeat(out().aggregate('x')).emit().times(2).count()", "5L"},
      {marko + ".repeat(out().aggregate('x')).until(outE().count().is(0)).count()", "4L"},
      {marko + ".repeat(out().aggregate('x')).emit().values('name').fold().count(local)", "5L"},
      {marko + ".repeat(out().aggregate('x')).emit().values('name').order()",
       "'josh' | 'lop' | 'lop' | 'ripple' | 'vadas'"},
      {marko + ".repeat(out().aggregate('x')).emit().dedup().count()", "4L"},
      {marko + ".repeat(out().aggregate('x')).emit().dedup().values('name').order().fold()",
       "['josh', 'lop', 'ripple', 'vadas']"},
      {.query = marko + ".repeat(out().aggregate('x')).emit().groupCount().by('name')",
       .answer = "{josh: 1L, lop: 2L, ripple: 1L, vadas: 1L}",
       .keysSorted = true},
      {marko + ".repeat(out().aggregate('x')).emit().cap('x').count(local)", "5L"},
      // A barrier in the body holds each pass the same way.
      {marko + ".repeat(out().barrier()).emit().count()", "5L"},
      {marko + ".repeat(out().order().by('name')).emit().values('name').fold()",
       "['josh', 'lop', 'vadas', 'lop', 'ripple']"},
  });
}

// A loop of a fixed number of passes whose traversers carry their paths (which never
// merge) is walked depth first: a limit after it ends the loop once it has what it
// takes, rather than after every walk of every pass was made. profile() counts the
// traversers each step took: the first walk of ten steps takes the loop eleven.
TEST_F(RepeatStepsTest, APathCarryingLoopEndsAtTheLimitAfterIt) {
  auto taken = [&](const std::string& script, const std::string& step) -> std::int64_t {
    auto rows = run(script + ".profile()");
    if (rows.size() != 1 || !rows[0].is(values::ValueKind::kList)) return -1;
    for (const auto& row : rows[0].get<values::ValueKind::kList>().items) {
      const auto& map = row.get<values::ValueKind::kMap>();
      if (*map.find("step") == values::GremlinValue::ofString(step)) {
        return map.find("count")->asLong();
      }
    }
    return -1;
  };
  EXPECT_EQ(taken("g.V().repeat(both()).times(10).path().limit(1)", "repeat"), 11);
  EXPECT_EQ(taken("g.V().repeat(both()).times(10).path().limit(1)", "path"), 1);
  // Every walk, in the order of a loop run pass by pass (a barrier in the body makes
  // it one).
  const auto every = ordered("g.V().repeat(both()).times(3).path().by('name')");
  ASSERT_EQ(every.size(), 72u);
  EXPECT_EQ(every, ordered("g.V().repeat(both().barrier()).times(3).path().by('name')"));
  for (const std::size_t n : {1u, 2u, 7u, 30u, 72u}) {
    EXPECT_EQ(
        ordered("g.V().repeat(both()).times(3).path().by('name').limit(" + std::to_string(n) + ")"),
        Texts(every.begin(), every.begin() + static_cast<std::ptrdiff_t>(n)))
        << n;
  }
  EXPECT_EQ(ordered("g.V().repeat(both()).times(3).path().count()"), Texts{"72"});
  EXPECT_EQ(ordered("g.V().repeat(both()).times(10).path().limit(3).count()"), Texts{"3"});
  EXPECT_EQ(ordered("g.V().repeat(both().as('x')).times(3).select(all, 'x').limit(1).count(local)"),
            Texts{"3"});
  // A walk that a pass ends (no edge on) is gone; the next one takes over.
  EXPECT_EQ(sorted("g.V().repeat(out()).times(2).path().by('name')"),
            (Texts{"path[marko, josh, lop]", "path[marko, josh, ripple]"}));
  EXPECT_EQ(ordered("g.V().repeat(out()).times(2).path().by('name').limit(1).count()"), Texts{"1"});
}

TEST_F(RepeatStepsTest, WalksNeverMeetADroppedVertex) {
  run("g.V().has('name','josh').drop()");
  EXPECT_EQ(sorted("g.V().has('name','marko').out().values('name')"), (Texts{"lop", "vadas"}));
  EXPECT_EQ(sorted("g.V().has('name','marko').out().label()"), (Texts{"person", "software"}));
  EXPECT_EQ(sorted("g.V().has('name','lop').in().label()"), (Texts{"person", "person"}));
  EXPECT_EQ(ordered("g.V().has('name','marko').repeat(out()).times(2).count()"), Texts{"0"});
  EXPECT_EQ(ordered("g.V().has('name','marko').repeat(out()).times(2).values('name')"), Texts{});
}

}  // namespace
}  // namespace korvane::query::testing
