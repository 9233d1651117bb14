// sum, mean, max and min give the same value and kind whichever road computes them:
// the aggregate shortcut that reads storage directly, the executor's reducing steps,
// and the local forms over a folded list.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "support/log_capture.h"

namespace korvane::query {
namespace {

using korvane::testing::GremlinCase;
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

  // Runs the cases, each expected to start the executor or not.
  void expectCases(const std::vector<GremlinCase>& cases, std::optional<bool> executorRuns) {
    korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
      korvane::testing::LogCapture logs;
      auto got = outcome(script);
      if (executorRuns) {
        EXPECT_EQ(logs.count(kInterpreterStartLine) > 0, *executorRuns);
      }
      return got;
    });
  }
};

// The same cases with each query rewritten by `road`.
std::vector<GremlinCase> onRoad(std::vector<GremlinCase> cases,
                                const std::function<std::string(const std::string&)>& road) {
  for (auto& c : cases) c.query = road(c.query);
  return cases;
}

TEST_F(NumberReductionTest, EveryRoadGivesTheSameValueAndKind) {
  // The aggregate shortcut that reads storage directly answers these.
  const std::vector<GremlinCase> cases = {
      // Stored integers read back as longs.
      {"g.V().hasLabel('ints').values('n').sum()", "6L"},
      {"g.V().hasLabel('ints').values('n').mean()", "2.0"},
      {"g.V().hasLabel('ints').values('n').max()", "3L"},
      {"g.V().hasLabel('ints').values('n').min()", "1L"},
      {"g.V().hasLabel('longs').values('n').sum()", "1099511627781L"},
      {"g.V().hasLabel('longs').values('n').max()", "1099511627776L"},
      {"g.V().hasLabel('doubles').values('n').sum()", "4.0"},
      {"g.V().hasLabel('doubles').values('n').mean()", "2.0"},
      {"g.V().hasLabel('doubles').values('n').min()", "1.5"},
      {"g.V().hasLabel('mixed').values('n').sum()", "3.5"},
      {"g.V().hasLabel('mixed').values('n').max()", "2.5"},
      {"g.V().hasLabel('mixed').values('n').min()", "1L"},
      // Texts compare as texts for max and min.
      {"g.V().hasLabel('texts').values('n').max()", "'b'"},
      {"g.V().hasLabel('texts').values('n').min()", "'a'"},
      {"g.V().hasLabel('empty').values('n').sum()", ""},
      {"g.V().hasLabel('empty').values('n').mean()", ""},
      {"g.V().hasLabel('empty').values('n').min()", ""},
  };
  expectCases(cases, false);
  // A has() before values() leaves them to the executor's reducing steps.
  expectCases(onRoad(cases,
                     [](const std::string& query) {
                       const std::size_t at = query.find(".values('n')");
                       return query.substr(0, at) + ".has('n')" + query.substr(at);
                     }),
              true);
  // The local forms over a folded list.
  expectCases(onRoad(cases,
                     [](const std::string& query) {
                       const std::size_t at = query.rfind('.');
                       return query.substr(0, at) + ".fold()" +
                              query.substr(at, query.size() - at - 2) + "(local)";
                     }),
              std::nullopt);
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
