// The math step's expressions: precedence, numbers, functions, variables, the cases
// without a result and the malformed ones.

#include "engine/exec/math_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/error_detail.h"

namespace korvane::exec {
namespace {

// Evaluates with a = 1, b = 2.5, _ = 21, and every other variable without a number.
std::optional<double> eval(const std::string& text) {
  auto parsed = MathExpression::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << errorName(parsed.error());
  if (!parsed) return std::nullopt;
  // evaluate takes its numbers by position: the value at index i belongs to variables()[i]. Each
  // name needs an entry, even an empty one, or the later values would shift. For "b * _ + a - b"
  // the list is 2.5, 21, 1.
  std::vector<std::optional<double>> values;
  for (const auto& name : parsed->variables()) {
    if (name == "a")
      values.push_back(1.0);
    else if (name == "b")
      values.push_back(2.5);
    else if (name == "_")
      values.push_back(21.0);
    else
      values.push_back(std::nullopt);
  }
  return parsed->evaluate(values);
}

TEST(MathExpressionTest, Values) {
  struct Case {
    const char* text;
    double expected;
  };
  // 2^3^2 groups from the right, 2^9 = 512, while 8 - 3 - 2 groups from the left, 5 - 2 = 3. A
  // sign binds tighter than the power, so -2^2 is (-2)^2 = 4. -7 % 3 is 2, not the -1 of
  // std::fmod, but -7 % -3 stays -1.
  const Case cases[] = {
      {"_ * 2", 42},    {"2^3^2", 512},       {"-2^2", 4},        {"2*-3", -6},
      {"2^-1", 0.5},    {"10 % 3", 1},        {"-7 % 3", 2},      {"7 % -3", 1},
      {"-7 % -3", -1},  {"1 + 2 * 3", 7},     {"(1 + 2) * 3", 9}, {" ( 1 + 2 ) * 3 ", 9},
      {"8 - 3 - 2", 3}, {"8 / 4 / 2", 1},     {"sqrt 16", 4},     {"sqrt(16)", 4},
      {"abs -3", 3},    {"signum(-0.5)", -1}, {"sin(0)^2", 0},    {"floor 2.7", 2},
      {"ceil(2.1)", 3}, {"log10(1000)", 3},   {"log2 8", 3},      {"5.", 5},
      {".5", 0.5},      {"a + b", 3.5},       {"cbrt(27)", 3},    {"exp(0)", 1},
  };
  for (const auto& c : cases) {
    auto value = eval(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_DOUBLE_EQ(*value, c.expected) << c.text;
  }
  // The root of a negative number is a result, NaN, not a missing one. NaN equals nothing, so it
  // needs isnan rather than a comparison.
  EXPECT_TRUE(std::isnan(*eval("sqrt -4")));
}

TEST(MathExpressionTest, NoResultCases) {
  // 0/0 gives no result rather than NaN, and a factor of 0 does not make up for a variable without
  // a number.
  for (const char* text : {"1/0", "1 % 0", "0/0", "a + missing", "missing * 0"}) {
    EXPECT_FALSE(eval(text).has_value()) << text;
  }
}

TEST(MathExpressionTest, MalformedExpressions) {
  for (const char* text : {"", "   ", "1 +", "(1 + 2", "1 2", "sin", "1.2.3", ".", "3 .", "1e3",
                           "2 $ 3", "()", "1 + * 2", "abs()"}) {
    // Drops any detail left from before, so that the text taken below can only come from this
    // parse.
    clearErrorDetail();
    auto parsed = MathExpression::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), Error::MathSyntaxError) << text;
    // The refusal names the expression and where reading it stopped.
    const std::string detail = takeErrorDetail();
    EXPECT_TRUE(detail.starts_with(std::string("math() cannot read '") + text + "': "))
        << text << ": " << detail;
    EXPECT_TRUE(detail.find(" at position ") != std::string::npos ||
                detail.ends_with(" at the end"))
        << text << ": " << detail;
  }
  // A syntax error wins over a division by zero before it.
  EXPECT_EQ(MathExpression::parse("1/0 +").error(), Error::MathSyntaxError);
  // Nesting deep enough to exhaust the stack is refused, not followed.
  EXPECT_EQ(
      MathExpression::parse(std::string(100000, '(') + "1" + std::string(100000, ')')).error(),
      Error::NestingTooDeep);
  // There is no bracket here: a flat chain of 100000 additions is refused as nesting too.
  std::string chain = "1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_EQ(MathExpression::parse(chain).error(), Error::NestingTooDeep);
}

TEST(MathExpressionTest, VariablesInOrderOfFirstUse) {
  // b occurs twice but is listed once, at its first place.
  auto parsed = MathExpression::parse("b * _ + a - b");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->variables(), (std::vector<std::string>{"b", "_", "a"}));
}

}  // namespace
}  // namespace korvane::exec
