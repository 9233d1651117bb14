// math() over current values, labelled values and by() modulators.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class MathStepTest : public ModernFixture {};

TEST_F(MathStepTest, EvaluatesPerTraverser) {
  struct Case {
    const char* script;
    Texts expected;
  };
  const Case cases[] = {
      {"g.inject(1, 2, 3).math('_ * 2')", {"2d", "4d", "6d"}},
      {"g.inject(41).math('_ + 1')", {"42d"}},
      {"g.inject(true).math('_ * 2')", {"2d"}},
      // Without a number for a variable, or dividing by zero: no result.
      {"g.inject('x').math('_ + 1')", {}},
      {"g.inject(1).math('_ / 0')", {}},
      {"g.inject(3).as('a').math('a * 2')", {"6d"}},
      {"g.inject(3).math('nope + 1')", {}},
      // by() modulators apply to the variables in the order they first appear.
      {"g.V().has('name','marko').as('a').out('knows').as('b').math('a + b').by('age')",
       {"56d", "61d"}},
      {"g.V().has('name','marko').math('_ + 1').by('age')", {"30d"}},
      {"g.V().has('name','marko').as('a').out('knows').math('_ - a').by('age').by('age')",
       {"-2d", "3d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
}

TEST_F(MathStepTest, BadExpressionsAreNamedErrors) {
  EXPECT_EQ(runError("g.inject(1).math('1 2')"), Error::MathSyntaxError);
  EXPECT_EQ(runError("g.inject(1).math('(1')"), Error::MathSyntaxError);
  EXPECT_EQ(runError("g.inject(1).math(5)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject(1).math()"), Error::UnsupportedGremlinArgument);
  // Nothing reaches the step: nothing fails.
  EXPECT_TRUE(run("g.V().hasLabel('nobody').math('1 2')").empty());
}

}  // namespace
}  // namespace korvane::query::testing
