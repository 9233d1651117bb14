// math() over current values, labelled values and by() modulators.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class MathStepTest : public ModernFixture {};

TEST_F(MathStepTest, EvaluatesPerTraverser) {
  expectCases(anyOrder({
      {"g.inject(1, 2, 3).math('_ * 2')", "2.0 | 4.0 | 6.0"},
      {"g.inject(41).math('_ + 1')", "42.0"},
      {"g.inject(true).math('_ * 2')", "2.0"},
      // Without a number for a variable, or dividing by zero: no result.
      {"g.inject('x').math('_ + 1')", ""},
      {"g.inject(1).math('_ / 0')", ""},
      {"g.inject(3).as('a').math('a * 2')", "6.0"},
      {"g.inject(3).math('nope + 1')", ""},
      // by() modulators apply to the variables in the order they first appear.
      {"g.V().has('name','marko').as('a').out('knows').as('b').math('a + b').by('age')",
       "56.0 | 61.0"},
      {"g.V().has('name','marko').math('_ + 1').by('age')", "30.0"},
      {"g.V().has('name','marko').as('a').out('knows').math('_ - a').by('age').by('age')",
       "-2.0 | 3.0"},
  }));
}

TEST_F(MathStepTest, BadExpressionsAreNamedErrors) {
  expectCases({
      {"g.inject(1).math('1 2')", "", "MathSyntaxError"},
      {"g.inject(1).math('(1')", "", "MathSyntaxError"},
      {"g.inject(1).math(5)", "", "UnsupportedGremlinArgument"},
      {"g.inject(1).math()", "", "UnsupportedGremlinArgument"},
      // Nothing reaches the step: nothing fails.
      {"g.V().hasLabel('nobody').math('1 2')", ""},
  });
}

}  // namespace
}  // namespace korvane::query::testing
