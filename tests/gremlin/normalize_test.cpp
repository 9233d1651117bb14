/*
 * Parses Gremlin scripts, puts their step lists through normalizeSteps and checks the rewritten
 * steps, their arguments and the nested lists attached to them. Most tests go through
 * normalized(), which joins parsing and normalising; those that need a hand-set field or an
 * expected refusal call normalizeSteps themselves. stepsOfArgument is checked next to it, because
 * an argument may arrive as a traversal or as a predicate and both must lead to a step list. The
 * last two tests mark the depth limits: nesting up to the parser's bound passes, nesting beyond
 * the normaliser's own bound is refused.
 */
#include "engine/gremlin/normalize.h"

#include <gtest/gtest.h>

#include "engine/gremlin/step_classifiers.h"
#include "engine/gremlin/steps_of_argument.h"
#include "engine/values/bytecode_format.h"
#include "query/query_test_util.h"

namespace korvane::gremlin {
namespace {

using query::testing::i32;
using query::testing::parseOk;
using query::testing::pred;
using query::testing::stepNames;
using query::testing::str;

// A refusal is recorded as a non-fatal failure and gives an empty list. Pass false for topLevel to
// have the steps treated as a nested traversal, which matters for a final next().
values::StepList normalized(std::string_view script, bool topLevel = true) {
  auto steps = normalizeSteps(parseOk(script).steps, topLevel);
  EXPECT_TRUE(steps.has_value()) << script;
  return steps ? std::move(*steps) : values::StepList{};
}

// Besides naming the type, the call's parentheses keep the commas of a braced list from splitting
// the arguments of EXPECT_EQ.
std::vector<values::GremlinValue> args(std::initializer_list<values::GremlinValue> values) {
  return values;
}

// The first of three arguments moves into a hasLabel of its own, placed ahead of the has that
// keeps the name and value.
TEST(NormalizeTest, HasWithThreeArgumentsSplits) {
  values::StepList steps = normalized("g.V().has('person','name','ann')");
  ASSERT_EQ(stepNames(steps), (std::vector<std::string>{"V", "hasLabel", "has"}));
  EXPECT_EQ(steps[1].args, args({str("person")}));
  EXPECT_EQ(steps[2].args, args({str("name"), str("ann")}));

  // Two arguments, a predicate, or a non-text first argument: one has step.
  EXPECT_EQ(stepNames(normalized("g.V().has('name','ann')")),
            (std::vector<std::string>{"V", "has"}));
  EXPECT_EQ(normalized("g.V().has('age', gt(3))")[1].args,
            args({str("age"), pred("gt", {i32(3)})}));
  // The count alone does not decide: the number 1 cannot be a label, so all three arguments stay
  // on one has.
  EXPECT_EQ(normalized("g.V().has(1,'name','ann')")[1].args,
            args({i32(1), str("name"), str("ann")}));
}

TEST(NormalizeTest, HasLabelArgumentsFlatten) {
  // The spellings must end in the same two plain texts: within gives up its arguments, eq its
  // single value and a list its items, through both levels of [['b']].
  for (const char* script : {"g.V().hasLabel(within('a','b'))", "g.V().hasLabel(['a','b'])",
                             "g.V().hasLabel('a','b')", "g.V().hasLabel(eq('a'), [['b']])"}) {
    EXPECT_EQ(normalized(script)[1].args, args({str("a"), str("b")})) << script;
  }
  // neq excludes a label, so unwrapping it would turn the test into its opposite; it stays a
  // predicate.
  EXPECT_EQ(normalized("g.V().hasLabel(neq('a'))")[1].args, args({pred("neq", {str("a")})}));

  // Called directly, the helper appends to out and descends through mixed nesting: within holds a
  // list, which holds x and eq('y'), giving x and y in order.
  std::vector<values::GremlinValue> out;
  flattenLabelArgument(
      out, pred("within", {values::GremlinValue::ofList({str("x"), pred("eq", {str("y")})})}));
  EXPECT_EQ(out, args({str("x"), str("y")}));
}

TEST(NormalizeTest, FinalNextBecomesLimit) {
  // A final next() asks for one result, hence limit(1), and next(3) hands its count over as
  // limit(3).
  values::StepList steps = normalized("g.V().next()");
  ASSERT_EQ(stepNames(steps), (std::vector<std::string>{"V", "limit"}));
  EXPECT_EQ(steps[1].args, args({i32(1)}));
  EXPECT_EQ(normalized("g.V().next(3)")[1].args, args({i32(3)}));
  // Here next is not the last step, so it keeps its name.
  EXPECT_EQ(stepNames(normalized("g.V().next().count()")),
            (std::vector<std::string>{"V", "next", "count"}));
  // The same script as a nested traversal keeps next even at its end.
  EXPECT_EQ(stepNames(normalized("g.V().next()", false)), (std::vector<std::string>{"V", "next"}));
}

TEST(NormalizeTest, RepeatGetsItsBody) {
  // out() without __. arrives as a predicate, so its body is a list of one step made from it.
  values::StepList predicateForm = normalized("g.V().repeat(out())");
  ASSERT_NE(predicateForm[1].childSteps, nullptr);
  EXPECT_EQ(stepNames(*predicateForm[1].childSteps), (std::vector<std::string>{"out"}));

  // A chained argument keeps its leading __ step in the body, so code that walks a body has to
  // expect it.
  values::StepList chain = normalized("g.V().repeat(__.out().in())");
  ASSERT_NE(chain[1].childSteps, nullptr);
  EXPECT_EQ(stepNames(*chain[1].childSteps), (std::vector<std::string>{"__", "out", "in"}));
  // The body is the step list of the (normalised) argument itself.
  EXPECT_EQ(chain[1].childSteps.get(), &chain[1].args[0].asBytecode().steps);

  // With no argument, with a number, or on a step other than repeat, there is no body and the
  // pointer stays null.
  EXPECT_EQ(normalized("g.V().repeat()")[1].childSteps, nullptr);
  EXPECT_EQ(normalized("g.V().repeat(3)")[1].childSteps, nullptr);
  EXPECT_EQ(normalized("g.V().out()")[1].childSteps, nullptr);
}

TEST(NormalizeTest, UntilGetsItsCondition) {
  values::StepList steps = normalized("g.V().repeat(out()).until(hasLabel('x'))");
  const values::Step& until = steps[2];
  ASSERT_NE(until.untilSteps, nullptr);
  EXPECT_EQ(stepNames(*until.untilSteps), (std::vector<std::string>{"hasLabel"}));
  EXPECT_TRUE(until.untilPresent);
  EXPECT_TRUE(until.untilAttached);

  values::StepList chain = normalized("g.V().until(__.out().count().is(3))");
  ASSERT_NE(chain[1].untilSteps, nullptr);
  EXPECT_EQ(stepNames(*chain[1].untilSteps),
            (std::vector<std::string>{"__", "out", "count", "is"}));

  // eq(3) has the same predicate form as hasLabel('x') above, but compares a value and is no
  // traversal, so neither the list nor the two flags are set. The list is kept in a variable
  // because eq refers into it.
  const values::StepList eqSteps = normalized("g.V().until(eq(3))");
  const values::Step& eq = eqSteps[1];
  EXPECT_EQ(eq.untilSteps, nullptr);
  EXPECT_FALSE(eq.untilPresent);
  EXPECT_FALSE(eq.untilAttached);

  // A condition already attached is kept as it is.
  values::StepList input = parseOk("g.V().until(__.out())").steps;
  // The attached list comes from a different script than the argument, so comparing pointers shows
  // it was neither rebuilt nor replaced.
  auto kept = std::make_shared<const values::StepList>(parseOk("g.in()").steps);
  input[1].untilSteps = kept;
  input[1].untilAttached = true;
  auto again = normalizeSteps(input, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)[1].untilSteps, kept);
}

TEST(NormalizeTest, OtherFieldsAreCarried) {
  values::StepList input = parseOk("g.V().out('x')").steps;
  auto aux = std::make_shared<const values::StepList>(parseOk("g.in()").steps);
  input[1].auxSteps = aux;
  input[1].stepFlag = 1;
  auto out = normalizeSteps(input, true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)[1].auxSteps, aux);
  EXPECT_EQ((*out)[1].stepFlag, 1);
  // The input is left as it was.
  EXPECT_EQ(input[1].args, args({str("x")}));
}

// What a step list does, leaving out the spelling: the leading __ step, and
// whether a traversal argument was written with __. or not.
std::string shapeOf(const values::StepList& steps) {
  // For repeat(out()) the result is "repeat(~,){out().}.", with or without __. before out. What a
  // ~ stands for shows only through an attached body or condition, and auxSteps and stepFlag are
  // not part of the shape.
  std::string out;
  for (const values::Step& step : steps) {
    if (step.name == "__") continue;
    out += step.name + "(";
    for (const auto& arg : step.args) {
      bool traversal =
          arg.is(values::ValueKind::kBytecode) || arg.is(values::ValueKind::kPredicate);
      out += traversal ? std::string("~") : values::formatBytecode(arg);
      out += ",";
    }
    out += ")";
    if (step.childSteps) out += "{" + shapeOf(*step.childSteps) + "}";
    if (step.untilSteps) out += "<" + shapeOf(*step.untilSteps) + ">";
    out += ".";
  }
  return out;
}

// A call written as an argument without __. is the same traversal as with __.
TEST(NormalizeTest, CallWithoutUnderscoreRunsAsTheSameTraversal) {
  struct Case {
    const char* bare;
    const char* chained;
  };
  const Case cases[] = {
      {"out('knows')", "__.out('knows')"},
      {"hasLabel(within('a','b'))", "__.hasLabel(within('a','b'))"},
      {"repeat(out())", "__.repeat(out())"},
      {"repeat(repeat(out('x')))", "__.repeat(__.repeat(__.out('x')))"},
      {"until(hasLabel('x'))", "__.until(hasLabel('x'))"},
  };
  for (const Case& c : cases) {
    // Wrapping in where() puts the call in argument position, the place where the two spellings
    // parse differently.
    values::StepList bare = normalized(std::string("g.V().where(") + c.bare + ")");
    values::StepList chained = normalized(std::string("g.V().where(") + c.chained + ")");
    auto bareSteps = stepsOfArgument(bare[1].args[0]);
    auto chainedSteps = stepsOfArgument(chained[1].args[0]);
    ASSERT_TRUE(bareSteps.has_value() && *bareSteps) << c.bare;
    ASSERT_TRUE(chainedSteps.has_value() && *chainedSteps) << c.chained;
    EXPECT_EQ(shapeOf(**bareSteps), shapeOf(**chainedSteps)) << c.bare;
    // Two empty shapes would also compare equal; this makes sure at least one real step was
    // compared.
    EXPECT_NE(shapeOf(**bareSteps).find('('), std::string::npos);
  }
}

TEST(NormalizeTest, StepsOfArgument) {
  values::Bytecode bc = parseOk("g.out().in()");
  values::GremlinValue value = values::GremlinValue::ofBytecode(bc);
  auto shared = stepsOfArgument(value);
  ASSERT_TRUE(shared.has_value());
  // For a traversal the result points at the steps inside the value itself, not at a copy.
  EXPECT_EQ(shared->get(), &value.asBytecode().steps);

  // A predicate becomes a list of one step with its name and arguments, even for a comparison such
  // as gt, unlike the until condition above.
  auto one = stepsOfArgument(pred("gt", {i32(3)}));
  ASSERT_TRUE(one.has_value() && *one);
  ASSERT_EQ((*one)->size(), 1u);
  EXPECT_EQ((**one)[0].name, "gt");
  EXPECT_EQ((**one)[0].args, args({i32(3)}));
  EXPECT_EQ((**one)[0].childSteps, nullptr);

  // Having no steps is not an error: the call succeeds and holds a null pointer, so callers must
  // check both.
  for (const values::GremlinValue& none : {str("x"), i32(1), values::GremlinValue::ofList({})}) {
    auto result = stepsOfArgument(none);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, nullptr);
  }
}

TEST(NormalizeTest, DeepestParsedScriptNormalises) {
  // Nested calls up to the parser's bound, as traversal and as predicate shapes.
  // Every level is a repeat, so each one also gets a body: work that grew with
  // more than the size of the script would show here as a hang.
  std::string bare = "g.V().repeat(";
  std::string chained = "g.V().repeat(";
  std::string mixed = "g.V().repeat(";
  // The opening repeat plus depth - 1 from the loop make depth calls, matched by depth closing
  // parentheses after drop(). A depth of 3 gives repeat(repeat(repeat(drop()))).
  const int depth = values::kMaxNestingDepth - 1;
  for (int i = 1; i < depth; ++i) {
    bare += "repeat(";
    chained += "__.repeat(";
    mixed += i % 2 ? "__.repeat(" : "repeat(";
  }
  for (std::string* script : {&bare, &chained, &mixed}) {
    *script += "drop()" + std::string(depth, ')');
    auto parsed = parseGremlin(*script);
    ASSERT_TRUE(parsed.has_value()) << errorName(parsed.error());
    auto steps = normalizeSteps(parsed->steps, true);
    ASSERT_TRUE(steps.has_value());
    // The only mutation is the innermost drop(), so finding it shows that the search gets through
    // every level.
    EXPECT_TRUE(hasMutationStep(*steps));
  }
}

TEST(NormalizeTest, RefusesStepListsNestedBeyondTheBound) {
  // Built by hand, as a decoder could: traversals inside traversals.
  values::StepList steps;
  steps.emplace_back("out", std::vector<values::GremlinValue>{});
  // Each round wraps the list so far in one more where(), going five levels past the bound. The
  // list is moved into inner first and then replaced by a fresh one, since a moved-from list has
  // no guaranteed content.
  for (int i = 0; i < kMaxNormalizeDepth + 5; ++i) {
    values::Bytecode inner;
    inner.steps = std::move(steps);
    steps = values::StepList{};
    steps.emplace_back("where", std::vector<values::GremlinValue>{
                                    values::GremlinValue::ofBytecode(std::move(inner))});
  }
  auto out = normalizeSteps(steps, true);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), Error::NestingTooDeep);
}

}  // namespace
}  // namespace korvane::gremlin
