// sum, mean, max and min give the same value and kind whichever road computes them:
// the aggregate shortcut that reads storage directly, the executor's reducing steps,
// and the local forms over a folded list.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "support/log_capture.h"

namespace korvane::query {
namespace {

using storage::PropertyValue;
using testing::ScriptFixture;

constexpr std::string_view kInterpreterStartLine = "InterpretInternal started";

class NumberReductionTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    auto put = [&](std::string_view label, std::vector<PropertyValue> values) {
      for (const auto& value : values) addVertex(label, {{"n", value}});
    };
    put("ints",
        {PropertyValue::ofInteger(1), PropertyValue::ofInteger(2), PropertyValue::ofInteger(3)});
    put("longs", {PropertyValue::ofLong(1ll << 40), PropertyValue::ofLong(5)});
    put("doubles", {PropertyValue::ofDouble(1.5), PropertyValue::ofDouble(2.5)});
    put("mixed", {PropertyValue::ofInteger(1), PropertyValue::ofDouble(2.5)});
    put("texts", {PropertyValue::ofString("a"), PropertyValue::ofString("b")});
    addVertex("empty");
  }

  // The one value (or none) a script gives, and whether the executor ran it.
  std::optional<values::GremlinValue> reduce(const std::string& script, bool* executorRan) {
    korvane::testing::LogCapture logs;
    auto results = run(script);
    *executorRan = logs.count(kInterpreterStartLine) > 0;
    EXPECT_LE(results.size(), 1u) << script;
    if (results.empty()) return std::nullopt;
    return results[0];
  }
};

TEST_F(NumberReductionTest, EveryRoadGivesTheSameValueAndKind) {
  struct Case {
    const char* label;
    const char* reducer;
    std::optional<values::GremlinValue> expected;
  } cases[] = {
      // Stored integers read back as longs.
      {"ints", "sum", values::GremlinValue::ofLong(6)},
      {"ints", "mean", values::GremlinValue::ofDouble(2.0)},
      {"ints", "max", values::GremlinValue::ofLong(3)},
      {"ints", "min", values::GremlinValue::ofLong(1)},
      {"longs", "sum", values::GremlinValue::ofLong((1ll << 40) + 5)},
      {"longs", "max", values::GremlinValue::ofLong(1ll << 40)},
      {"doubles", "sum", values::GremlinValue::ofDouble(4.0)},
      {"doubles", "mean", values::GremlinValue::ofDouble(2.0)},
      {"doubles", "min", values::GremlinValue::ofDouble(1.5)},
      {"mixed", "sum", values::GremlinValue::ofDouble(3.5)},
      {"mixed", "max", values::GremlinValue::ofDouble(2.5)},
      {"mixed", "min", values::GremlinValue::ofLong(1)},
      // Texts compare as texts for max and min.
      {"texts", "max", values::GremlinValue::ofString("b")},
      {"texts", "min", values::GremlinValue::ofString("a")},
      {"empty", "sum", std::nullopt},
      {"empty", "mean", std::nullopt},
      {"empty", "min", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.label;
    const std::string reducer = c.reducer;
    bool shortcutRan = false;
    bool executorRan = false;
    bool localRan = false;
    const auto shortcut =
        reduce("g.V().hasLabel('" + label + "').values('n')." + reducer + "()", &shortcutRan);
    const auto executor = reduce(
        "g.V().hasLabel('" + label + "').has('n').values('n')." + reducer + "()", &executorRan);
    const auto local = reduce(
        "g.V().hasLabel('" + label + "').values('n').fold()." + reducer + "(local)", &localRan);
    const std::string what = label + " " + reducer;
    EXPECT_FALSE(shortcutRan) << what;
    EXPECT_TRUE(executorRan) << what;
    EXPECT_EQ(shortcut, c.expected) << what;
    EXPECT_EQ(executor, c.expected) << what;
    EXPECT_EQ(local, c.expected) << what;
  }
  // sum and mean refuse a text on every road.
  for (const std::string reducer : {"sum", "mean"}) {
    for (const std::string& script :
         {"g.V().hasLabel('texts').values('n')." + reducer + "()",
          "g.V().hasLabel('texts').has('n').values('n')." + reducer + "()",
          "g.V().hasLabel('texts').values('n').fold()." + reducer + "(local)"}) {
      EXPECT_EQ(runError(script), Error::InvalidType) << script;
    }
  }
}

TEST_F(NumberReductionTest, IntsFromTheScriptKeepTheirKind) {
  EXPECT_EQ(run("g.inject(1, 2, 3).sum()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofInt(6)});
  EXPECT_EQ(run("g.inject(2147483647, 1).sum()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(2147483648ll)});
  EXPECT_EQ(runError("g.inject(9223372036854775807, 1).sum()"), Error::Overflow);
}

}  // namespace
}  // namespace korvane::query
