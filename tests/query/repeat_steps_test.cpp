// repeat with times, until and emit on either side, loops(), and the loop's errors.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class RepeatStepsTest : public ModernFixture {};

struct Case {
  const char* script;
  Texts expected;
};

TEST_F(RepeatStepsTest, LoopsEndByTimesUntilOrOnePass) {
  const Case cases[] = {
      {"g.V().repeat(out()).times(2).values('name')", {"lop", "ripple"}},
      {"g.V().has('name','marko').repeat(out()).values('name')", {"josh", "lop", "vadas"}},
      {"g.V().has('name','marko').repeat(out()).times(0).values('name')", {"marko"}},
      // until after repeat is tested after each pass, before it also before the first.
      {"g.V().has('name','marko').repeat(out()).until(hasLabel('software')).values('name')",
       {"lop", "lop", "ripple"}},
      {"g.V().has('name','marko').until(hasLabel('person')).repeat(out()).values('name')",
       {"marko"}},
      {"g.V().has('name','marko').repeat(out()).until(hasLabel('person')).values('name')",
       {"josh", "vadas"}},
      {"g.V().has('name','marko').repeat(out()).until('name', 'ripple').values('name')",
       {"ripple"}},
      {"g.inject(1).repeat(math('_ + 1')).until(gt(4))", {"5d"}},
      {"g.V().has('name','marko').repeat(out()).until(loops().is(2)).values('name')",
       {"lop", "ripple"}},
      // Whichever of times and until comes first ends the loop.
      {"g.V().has('name','marko').repeat(out()).times(1).until(hasLabel('software'))"
       ".values('name')",
       {"josh", "lop", "vadas"}},
      {"g.V().has('name','marko').repeat(repeat(out()).times(1)).times(2).values('name')",
       {"lop", "ripple"}},
      {"g.V().has('name','marko').repeat(__.identity()).times(3).values('name')", {"marko"}},
      // Labels and sacks set in the body stay with the traverser after the loop.
      {"g.V().has('name','marko').repeat(out('knows').as('x')).times(1).select('x')"
       ".values('name')",
       {"josh", "vadas"}},
      {"g.inject(1).sack(assign).repeat(sack(sum)).times(3).sack()", {"4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
}

TEST_F(RepeatStepsTest, EmitBeforeAndAfterTheLoop) {
  const Case cases[] = {
      // After: what each pass yields, the leaving traverser once.
      {"g.V().has('name','marko').repeat(out()).emit().times(2).values('name')",
       {"josh", "lop", "lop", "ripple", "vadas"}},
      {"g.V().has('name','marko').repeat(out()).times(0).emit().values('name')", {"marko"}},
      // Before: the input too.
      {"g.V().has('name','marko').emit().repeat(out()).times(2).values('name')",
       {"josh", "lop", "lop", "marko", "ripple", "vadas"}},
      {"g.V().has('name','marko').repeat(out()).times(2).emit(hasLabel('person'))"
       ".values('name')",
       {"josh", "lop", "ripple", "vadas"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
  // loops() in the body counts the passes done; emitted copies have left the loop.
  EXPECT_EQ(sorted("g.inject('x').emit().repeat(map(loops())).times(3)"),
            (Texts{"0", "1", "2", "x"}));
  EXPECT_EQ(ordered("g.inject('x').loops()"), Texts{"0"});
}

TEST_F(RepeatStepsTest, ModulatorsThatCannotBelongToALoopAreErrors) {
  struct ErrorCase {
    const char* script;
    Error error;
  };
  const ErrorCase cases[] = {
      {"g.V().repeat(out()).times(2).times(3)", Error::UnsupportedGremlinArgument},
      {"g.V().repeat(out()).until(has('x')).until(has('y'))", Error::UnsupportedGremlinArgument},
      {"g.V().times(2).values('name')", Error::UnsupportedGremlinArgument},
      {"g.V().repeat(out()).times(-1)", Error::Overflow},
      {"g.V().repeat(out()).times(4294967296)", Error::Overflow},
      {"g.V().repeat(out()).times('x')", Error::UnsupportedGremlinArgument},
      {"g.V().repeat()", Error::UnsupportedGremlinArgument},
  };
  for (const auto& c : cases) EXPECT_EQ(runError(c.script), c.error) << c.script;
  // The largest count a loop can reach is accepted.
  EXPECT_EQ(ordered("g.V().has('name','vadas').repeat(out()).times(4294967295).count()"),
            Texts{"0"});
}

TEST_F(RepeatStepsTest, ExpansionRespectsThePendingBound) {
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "3";
  EXPECT_EQ(runError("g.V().repeat(both()).times(6).count()"), Error::QueryResultTooLarge);
}

}  // namespace
}  // namespace korvane::query::testing
