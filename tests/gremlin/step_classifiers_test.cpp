/*
 * Checks the questions asked about steps before they run: whether a name alone marks a mutation or
 * a path step, whether a list of steps writes anywhere, nested traversals included, and whether an
 * OperatorKind can take a given list of arguments. Scripts for the write check are parsed and
 * normalised first, through writes(). Argument lists are built by hand and passed in directly, so
 * no parser or step name has a part in those results.
 */
#include "engine/gremlin/step_classifiers.h"

#include <gtest/gtest.h>

#include "engine/gremlin/normalize.h"
#include "query/query_test_util.h"

namespace korvane::gremlin {
namespace {

using query::testing::i32;
using query::testing::parseOk;
using query::testing::str;

// Tells whether a script writes, after normalisation. If normalising fails it returns false
// without touching the steps, but the EXPECT has already recorded the failure, so a row that
// expects false cannot pass by accident.
bool writes(std::string_view script) {
  auto steps = normalizeSteps(parseOk(script).steps, true);
  EXPECT_TRUE(steps.has_value());
  return steps && hasMutationStep(*steps);
}

TEST(StepClassifiersTest, MutationAndPathNames) {
  for (const char* name : {"addV", "addE", "property", "increment", "drop", "relabel", "mergeV",
                           "mergeE", "explodeSymbolic"}) {
    EXPECT_TRUE(isMutationStep(name)) << name;
  }
  // Names are matched whole and by case: addv is not addV, and properties, which reads, is not
  // taken for property, which writes.
  EXPECT_FALSE(isMutationStep("addv"));
  EXPECT_FALSE(isMutationStep("properties"));
  for (const char* name :
       {"path", "as", "select", "simplePath", "cyclicPath", "where", "sack", "profile", "tree"}) {
    EXPECT_TRUE(isPathStep(name)) << name;
  }
  EXPECT_FALSE(isPathStep("label"));
  EXPECT_FALSE(isPathStep("As"));
}

TEST(StepClassifiersTest, HasMutationStep) {
  struct Case {
    const char* script;
    bool writes;
  };
  // The search has to enter arguments at every depth, as in the drop inside sideEffect inside
  // where, and the condition of until as well as the body of repeat, in either order. In the last
  // row drop is only text to compare with, so it does not count.
  const Case cases[] = {
      {"g.addV('x')", true},
      {"g.V().property('a', 1)", true},
      {"g.V().sideEffect(__.drop())", true},
      // Written without __. the call is the same traversal, and writes as much.
      {"g.V().sideEffect(drop())", true},
      {"g.V().repeat(drop())", true},
      {"g.V().union(addV('x'), out())", true},
      {"g.V().where(out().sideEffect(drop()))", true},
      {"g.V().local(union(identity(), property('a', 1)))", true},
      {"g.V().repeat(out()).until(drop())", true},
      {"g.V().until(__.addE('e')).repeat(out())", true},
      {"g.V().coalesce(__.V().has('name','x'), __.addV('y').property('name','x'))", true},
      {"g.V().out('knows').has('age', gt(30)).values('name')", false},
      {"g.V().order().by('age', desc)", false},
      {"g.V().repeat(out()).until(hasLabel('x'))", false},
      {"g.V().has('name', 'drop')", false},
  };
  for (const Case& c : cases) EXPECT_EQ(writes(c.script), c.writes) << c.script;

  // Before normalisation too (the repeat body is still only an argument).
  EXPECT_TRUE(hasMutationStep(parseOk("g.V().repeat(drop())").steps));
}

TEST(StepClassifiersTest, ArgumentsSupported) {
  // With this helper args({}) means no arguments at all, not one empty value.
  auto args = [](std::initializer_list<values::GremlinValue> v) {
    return std::vector<values::GremlinValue>(v);
  };
  // Integers and doubles are built by kind because the kind decides, not the number: a limit of 5
  // as a long is taken, while 1 as a double is refused.
  const auto L = [](std::int64_t v) { return values::GremlinValue::ofLong(v); };
  const auto D = [](double v) { return values::GremlinValue::ofDouble(v); };

  // Ids may be absent, and int and long may be mixed, but the text "1" is not read as a number.
  EXPECT_TRUE(argumentsSupported(args({}), OperatorKind::kVertices));
  EXPECT_TRUE(argumentsSupported(args({i32(1), L(2)}), OperatorKind::kVertices));
  EXPECT_FALSE(argumentsSupported(args({str("1")}), OperatorKind::kVertices));
  EXPECT_FALSE(argumentsSupported(args({}), OperatorKind::kVerticesByLabel));

  // These take exactly one text: none, two or a number are all refused.
  for (OperatorKind k : {OperatorKind::kHasLabel, OperatorKind::kValues, OperatorKind::kBy}) {
    EXPECT_TRUE(argumentsSupported(args({str("a")}), k));
    EXPECT_FALSE(argumentsSupported(args({}), k));
    EXPECT_FALSE(argumentsSupported(args({str("a"), str("b")}), k));
    EXPECT_FALSE(argumentsSupported(args({i32(1)}), k));
  }

  EXPECT_TRUE(argumentsSupported(args({str("k"), D(1.5)}), OperatorKind::kPropertyEq));
  EXPECT_TRUE(argumentsSupported(args({str("k"), values::GremlinValue::ofBool(true)}),
                                 OperatorKind::kPropertyEq));
  // A predicate in the value's place is not an equality; the same arguments are accepted for
  // kPropertyRange instead.
  EXPECT_FALSE(argumentsSupported(args({str("k"), query::testing::pred("gt", {i32(1)})}),
                                  OperatorKind::kPropertyEq));
  // Comparisons with number or text bounds, two for inside and between.
  EXPECT_TRUE(argumentsSupported(args({str("k"), query::testing::pred("gt", {i32(1)})}),
                                 OperatorKind::kPropertyRange));
  // The two bounds need not be of the same kind, here a double and a long.
  EXPECT_TRUE(argumentsSupported(args({str("k"), query::testing::pred("between", {D(1.5), L(3)})}),
                                 OperatorKind::kPropertyRange));
  EXPECT_TRUE(argumentsSupported(args({str("k"), query::testing::pred("lte", {str("m")})}),
                                 OperatorKind::kPropertyRange));
  // inside needs both of its bounds. The next rows refuse within, which is no comparison, a
  // boolean bound, and the key label, although the same predicate is fine on the key k.
  EXPECT_FALSE(argumentsSupported(args({str("k"), query::testing::pred("inside", {i32(1)})}),
                                  OperatorKind::kPropertyRange));
  EXPECT_FALSE(argumentsSupported(args({str("k"), query::testing::pred("within", {i32(1)})}),
                                  OperatorKind::kPropertyRange));
  EXPECT_FALSE(argumentsSupported(
      args({str("k"), query::testing::pred("gt", {values::GremlinValue::ofBool(true)})}),
      OperatorKind::kPropertyRange));
  EXPECT_FALSE(argumentsSupported(args({str("label"), query::testing::pred("gt", {i32(1)})}),
                                  OperatorKind::kPropertyRange));
  EXPECT_FALSE(argumentsSupported(args({i32(1), i32(1)}), OperatorKind::kPropertyEq));

  // An adjacent step takes no label or one; two are refused.
  EXPECT_TRUE(argumentsSupported(args({}), OperatorKind::kAdjacentOut));
  EXPECT_TRUE(argumentsSupported(args({str("e")}), OperatorKind::kAdjacentBoth));
  EXPECT_FALSE(argumentsSupported(args({str("a"), str("b")}), OperatorKind::kAdjacentIn));

  EXPECT_TRUE(argumentsSupported(args({}), OperatorKind::kValueMap));
  // Several keys are fine as long as they are text, so valueMap(true) is refused.
  EXPECT_TRUE(argumentsSupported(args({str("a"), str("b")}), OperatorKind::kValueMap));
  EXPECT_FALSE(
      argumentsSupported(args({values::GremlinValue::ofBool(true)}), OperatorKind::kValueMap));

  // Zero is a valid limit, and a negative one is refused as an int and as a long.
  EXPECT_TRUE(argumentsSupported(args({i32(0)}), OperatorKind::kLimit));
  EXPECT_TRUE(argumentsSupported(args({L(5)}), OperatorKind::kLimit));
  EXPECT_FALSE(argumentsSupported(args({i32(-1)}), OperatorKind::kLimit));
  EXPECT_FALSE(argumentsSupported(args({L(-1)}), OperatorKind::kLimit));
  EXPECT_FALSE(argumentsSupported(args({D(1)}), OperatorKind::kLimit));

  EXPECT_TRUE(argumentsSupported(args({i32(0), i32(10)}), OperatorKind::kRange));
  // Both ends of a range must be integers, and neither row here is saved by its other, valid end.
  EXPECT_FALSE(argumentsSupported(args({i32(0), D(10.5)}), OperatorKind::kRange));
  EXPECT_FALSE(argumentsSupported(args({i32(-1), i32(10)}), OperatorKind::kRange));

  // The integer rule of limit and range does not hold for kTopN, which takes a double and a text.
  EXPECT_TRUE(argumentsSupported(args({D(1), str("x")}), OperatorKind::kTopN));
  // These take nothing, so even a single argument is refused.
  for (OperatorKind k : {OperatorKind::kDedup, OperatorKind::kIdentity, OperatorKind::kId,
                         OperatorKind::kOrder, OperatorKind::kCount, OperatorKind::kSum}) {
    EXPECT_TRUE(argumentsSupported(args({}), k));
    EXPECT_FALSE(argumentsSupported(args({i32(1)}), k));
  }
}

}  // namespace
}  // namespace korvane::gremlin
