// Step ids against the names of the list of steps they are generated beside.

#include "engine/gremlin/step_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/gremlin/compiled_traversal.h"
#include "engine/gremlin/step_registry.h"
#include "query/query_test_util.h"

namespace korvane::gremlin {
namespace {

// Each row's name gives its id and its id gives the name back, and no two rows share
// an id: a comparison with an id means exactly the step of that name.
TEST(StepIdTest, EveryRowMapsToItsIdAndBack) {
  std::set<StepId> seen;
  for (const StepInfo& row : allSteps()) {
    EXPECT_EQ(stepId(row.name), row.id) << row.name;
    EXPECT_EQ(stepName(row.id), row.name) << row.name;
    EXPECT_NE(row.id, StepId::kUnknown) << row.name;
    EXPECT_TRUE(seen.insert(row.id).second) << row.name;
  }
  EXPECT_EQ(seen.size(), kStepCount);
}

// The enumerator a reader writes names the step a query writes, modulators included.
TEST(StepIdTest, EnumeratorsNameTheirSteps) {
  const std::pair<std::string_view, StepId> cases[] = {
      {"V", StepId::kV},           {"out", StepId::kOut},           {"inE", StepId::kInE},
      {"bothV", StepId::kBothV},   {"valueMap", StepId::kValueMap}, {"__", StepId::kAnonymous},
      {"by", StepId::kBy},         {"with", StepId::kWith},         {"times", StepId::kTimes},
      {"option", StepId::kOption}, {"lTrim", StepId::kLTrim},       {"as", StepId::kAs},
      {"and", StepId::kAnd},       {"explain", StepId::kExplain},
  };
  for (const auto& [name, id] : cases) {
    EXPECT_EQ(stepId(name), id) << name;
    EXPECT_EQ(stepName(id), name) << name;
  }
}

// Names are matched exactly: another case, a stray space, a form the normaliser
// rewrites (next, toE) or a predicate is no step.
TEST(StepIdTest, AnUnknownNameHasTheUnknownId) {
  for (std::string_view name : {"", "Out", "oute", "by ", "next", "toE", "gt", "_", "___"}) {
    EXPECT_EQ(stepId(name), StepId::kUnknown) << '"' << name << '"';
  }
  // Nor is a name cut short, run on or carrying a NUL, whatever slot its hash finds.
  const std::string runOn(4096, 'V');
  for (std::string_view name :
       {std::string_view("valueMa"), std::string_view("valueMapX"), std::string_view("V\0", 2),
        std::string_view("\0V", 2), std::string_view(runOn)}) {
    EXPECT_EQ(findStep(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(stepName(StepId::kUnknown), "");
}

TEST(StepIdTest, DirectionOfTheVertexAndEdgeSteps) {
  const std::pair<StepId, std::optional<StepDirection>> cases[] = {
      {StepId::kOut, StepDirection::kOut},    {StepId::kOutE, StepDirection::kOut},
      {StepId::kOutV, StepDirection::kOut},   {StepId::kFrom, StepDirection::kOut},
      {StepId::kIn, StepDirection::kIn},      {StepId::kInE, StepDirection::kIn},
      {StepId::kInV, StepDirection::kIn},     {StepId::kTo, StepDirection::kIn},
      {StepId::kBoth, StepDirection::kBoth},  {StepId::kBothE, StepDirection::kBoth},
      {StepId::kBothV, StepDirection::kBoth}, {StepId::kOtherV, std::nullopt},
      {StepId::kHas, std::nullopt},           {StepId::kUnknown, std::nullopt},
  };
  for (const auto& [id, direction] : cases) {
    EXPECT_EQ(directionOf(id), direction) << stepName(id);
  }
}

Result<std::unique_ptr<const StepArguments>> noArguments(const CompiledStep&) {
  return std::unique_ptr<const StepArguments>();
}

// Compiling sets each step's id from its row, in nested traversals too, after the
// normaliser has rewritten the forms it rewrites (to(Direction.OUT) is out).
TEST(StepIdTest, ACompiledStepCarriesItsId) {
  auto compiled = compileTopLevel(
      query::testing::parseOk(
          "g.V().to(Direction.OUT, 'knows').where(__.inE()).order().by('name').limit(2)")
          .steps,
      CompileHooks{noArguments});
  ASSERT_TRUE(compiled.has_value());
  const CompiledTraversal& top = **compiled;
  std::vector<StepId> ids;
  for (const CompiledStep& step : top.compiled) ids.push_back(step.id);
  EXPECT_EQ(ids, (std::vector<StepId>{StepId::kV, StepId::kOut, StepId::kWhere, StepId::kOrder,
                                      StepId::kBy, StepId::kLimit}));
  const CompiledTraversal* child = top[2].argumentTraversal(0);
  ASSERT_NE(child, nullptr);
  ASSERT_GE(child->size(), 1u);
  EXPECT_EQ((*child)[child->size() - 1].id, StepId::kInE);
}

}  // namespace
}  // namespace korvane::gremlin
