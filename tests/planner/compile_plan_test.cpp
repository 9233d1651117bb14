/*
 * Parses Gremlin scripts, passes their steps to compilePlan and compares the plan that comes back
 * with a written expectation. A table of scripts covers the operators, the rewrites and the
 * verdict together, and two single tests cover the source instruction argument and the flow
 * between operators. No graph is opened, so what is checked is the shape of a plan and not the
 * results of running it. A rejected plan is compared in full too, because it still carries its
 * operators and rewrites.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gremlin/parser.h"
#include "engine/planner/planner_plan.h"

namespace korvane::planner {
namespace {

// One row of the table, filled by position, so the order of the fields matters to each case below.
struct PlanCase {
  const char* script;
  // Operators as they stand after the rewrites, in plan order: hasLabel('a') right after V() shows
  // up as the single vertices_by_label.
  std::vector<std::string> operators;
  // Compared as a sequence, so rules must also be recorded in this order, as in
  // push_label_to_source before bounded_top_n.
  std::vector<std::string> rewrites;
  std::string rejection;  // empty: accepted
};

// Holds no state; it only gives the test its parameter.
class CompilePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CompilePlanTest, OperatorsRewritesAndVerdict) {
  const PlanCase& c = GetParam();
  gremlin::Parser parser(c.script);
  auto bytecode = parser.parseGremlinScript();
  // Stops here on a parse failure, since the next line reads the steps through the result.
  ASSERT_TRUE(bytecode) << c.script;
  // Zero source instructions; SourceInstructionsReject covers a plan that has one.
  const PlannerPlan plan = compilePlan(bytecode->steps, 0);
  std::vector<std::string> ops;
  // Kinds and rules are turned into their names so that a mismatch prints readable words.
  for (const auto& op : plan.operators) ops.emplace_back(gremlin::operatorKindName(op.kind));
  std::vector<std::string> rewrites;
  for (RewriteRule rule : plan.rewrites) rewrites.emplace_back(rewriteRuleName(rule));
  EXPECT_EQ(ops, c.operators) << c.script;
  EXPECT_EQ(rewrites, c.rewrites) << c.script;
  // An accepted plan has no rejection, which value_or turns into the empty string the table uses.
  EXPECT_EQ(plan.rejection.value_or(""), c.rejection) << c.script;
}

// Accepted and rejected shapes side by side. With values('age').order().by(desc).limit(2), order
// and by merge into top_n and values moves behind the limit, giving vertices, top_n, limit,
// values. A step the planner does not know keeps its place as unsupported_step, and the message
// names the first one: repeat, not times. In g.identity() the only step is removed, so the rewrite
// is recorded although no operator is left.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CompilePlanTest,
    ::testing::Values(
        PlanCase{"g.V().count()", {"vertices", "count"}, {"count_source_metadata"}, ""},
        PlanCase{"g.V().hasLabel('a').values('x')",
                 {"vertices_by_label", "values"},
                 {"push_label_to_source"},
                 ""},
        PlanCase{"g.V().order().by('age').limit(3).id()",
                 {"vertices", "top_n", "limit", "id"},
                 {"bounded_top_n"},
                 ""},
        PlanCase{"g.V().hasLabel('a').order().by('age', desc).range(1, 3).values('age')",
                 {"vertices_by_label", "top_n", "range", "values"},
                 {"push_label_to_source", "bounded_top_n"},
                 ""},
        // The values sorted by themselves are the values of the vertices sorted by
        // their key.
        PlanCase{"g.V().values('age').order().by(desc).limit(2)",
                 {"vertices", "top_n", "limit", "values"},
                 {"bounded_top_n"},
                 ""},
        PlanCase{"g.V().values('age').order().range(1, 2)",
                 {"vertices", "top_n", "range", "values"},
                 {"bounded_top_n"},
                 ""},
        // by(desc) alone sorts vertices by themselves, not by a key named desc.
        PlanCase{"g.V().order().by(desc).limit(2).id()",
                 {"vertices", "order", "by", "limit", "id"},
                 {},
                 "operator sequence unsupported"},
        PlanCase{"g.V().order().by('age', shuffle).limit(2).id()",
                 {"vertices", "order", "by", "limit", "id"},
                 {},
                 "unsupported arguments: by"},
        PlanCase{"g.V().identity().out('knows').dedup().range(1, 4).id()",
                 {"vertices", "adjacent_out", "dedup", "range", "id"},
                 {"remove_pure_identity"},
                 ""},
        PlanCase{"g.V(1, 2).has('k', 1).both().values('w').sum()",
                 {"vertices", "property_eq", "adjacent_both", "values", "sum"},
                 {},
                 ""},
        PlanCase{"g.V()", {"vertices"}, {}, "terminal operator unsupported"},
        PlanCase{"g.E().count()", {"unsupported_step", "count"}, {}, "unsupported step: E"},
        PlanCase{"g.V().out().values('a').limit(2)",
                 {"vertices", "adjacent_out", "values", "limit"},
                 {},
                 "terminal operator must end traversal"},
        PlanCase{"g.V().sum()", {"vertices", "sum"}, {}, "sum requires values()"},
        PlanCase{"g.V().limit('x').id()",
                 {"vertices", "limit", "id"},
                 {},
                 "unsupported arguments: limit"},
        PlanCase{"g.V().repeat(out()).times(2).id()",
                 {"vertices", "unsupported_step", "unsupported_step", "id"},
                 {},
                 "unsupported step: repeat"},
        PlanCase{"g.V().values('a').values('b')",
                 {"vertices", "values", "values"},
                 {},
                 "terminal operator must end traversal"},
        PlanCase{"g.V().out()", {"vertices", "adjacent_out"}, {}, "terminal operator unsupported"},
        PlanCase{"g.identity()", {}, {"remove_pure_identity"}, "vertex source required"}));

// The second argument alone must turn the plan down, whatever the steps are.
TEST(CompilePlan, SourceInstructionsReject) {
  gremlin::Parser parser("g.V().id()");
  auto bytecode = parser.parseGremlinScript();
  ASSERT_TRUE(bytecode);
  EXPECT_EQ(compilePlan(bytecode->steps, 1).rejection.value_or(""),
            "source instructions unsupported");
}

// Follows the link between operators: each one takes in what the one before puts out, and the
// source takes nothing.
TEST(CompilePlan, FlowsAndSourceSteps) {
  gremlin::Parser parser("g.V().hasLabel('person').values('name')");
  auto bytecode = parser.parseGremlinScript();
  ASSERT_TRUE(bytecode);
  const PlannerPlan plan = compilePlan(bytecode->steps, 0);
  // Three steps become two operators, since the label is pushed into the source. Fatal because the
  // lines below index both.
  ASSERT_EQ(plan.operators.size(), 2u);
  EXPECT_EQ(plan.operators[0].input, OperatorFlow::kNone);
  EXPECT_EQ(plan.operators[0].output, OperatorFlow::kVertexId);
  EXPECT_EQ(plan.operators[0].sourceStep, 0u);
  EXPECT_EQ(plan.operators[1].input, OperatorFlow::kVertexId);
  EXPECT_EQ(plan.operators[1].output, OperatorFlow::kScalar);
  // Source steps count positions in the script, not in the plan: V is 0, hasLabel 1 and values 2,
  // so the second operator reports 2 rather than 1.
  EXPECT_EQ(plan.operators[1].sourceStep, 2u);
}

}  // namespace
}  // namespace korvane::planner
