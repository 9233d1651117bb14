// The roads a property index opens (the planner's index source, the interpreter's
// fused lookups, counts taken straight from index rows, lookups kept to one label)
// must answer as the plain road does: a has step testing every vertex. Random graphs
// whose values sit where an index form is unsure of them (integers about 2^53, NaN,
// both zeros, texts longer than an index row holds, booleans, mixed kinds), random
// filters, each run on every road before and after the indexes exist. The seed is
// printed so a failure can be replayed (KORVANE_INDEX_ROAD_SEED). The engine tests
// also run on Layout A, so both layouts are covered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/gremlin/normalize.h"
#include "engine/gremlin/parser.h"
#include "engine/planner/planner_plan.h"
#include "engine/values/bytecode_format.h"
#include "query/script_fixture.h"
#include "support/test_layout.h"

namespace korvane::planner::testing {
namespace {

using query::testing::ScriptFixture;
using storage::PropertyValue;

constexpr int kGraphs = 4;
constexpr int kFiltersPerGraph = 150;
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

std::string longText(char last) { return std::string(520, 'l') + last; }

// Layout A leaves a key whose value is too long for its index unindexed (the index is
// marked incomplete), so its index roads would never run: there the long texts give
// way to short ones.
std::string text(char last) {
  const bool indexedWhole = korvane::testing::testLayout() == storage::StorageLayout::kLayoutB;
  return indexedWhole ? longText(last) : std::string("l") + last;
}

class IndexRoadsTest : public ScriptFixture {
 protected:
  static std::string pick(std::mt19937_64& rng, const std::vector<std::string>& options) {
    return options[rng() % options.size()];
  }

  static PropertyValue randomValue(std::mt19937_64& rng) {
    switch (rng() % 16) {
      case 0: return PropertyValue::ofInteger(static_cast<std::int64_t>(rng() % 4));
      case 1: return PropertyValue::ofLong(static_cast<std::int64_t>(rng() % 4));
      case 2: return PropertyValue::ofDouble(rng() % 2 ? 2.0 : 2.5);
      case 3: return PropertyValue::ofLong(kTwo53 + static_cast<std::int64_t>(rng() % 3) - 1);
      case 4: return PropertyValue::ofDouble(static_cast<double>(kTwo53));
      case 5: return PropertyValue::ofDouble(std::nan(""));
      case 6: return PropertyValue::ofDouble(rng() % 2 ? 0.0 : -0.0);
      case 7:
        return PropertyValue::ofDouble(rng() % 2 ? std::numeric_limits<double>::infinity()
                                                 : -std::numeric_limits<double>::infinity());
      case 8: return PropertyValue::ofString(pick(rng, {"x", "y", "xa", "", "XA", "Ya"}));
      case 9: return PropertyValue::ofString(text(rng() % 2 ? 'a' : 'b'));
      case 10: return PropertyValue::ofBoolean(rng() % 2 == 0);
      case 11: return PropertyValue::ofFloat(1.5);
      case 12: return PropertyValue::ofInteger(-static_cast<std::int64_t>(rng() % 3));
      default: return PropertyValue::ofInteger(static_cast<std::int64_t>(rng() % 40));
    }
  }

  std::vector<std::uint64_t> buildGraph(std::mt19937_64& rng) {
    std::vector<std::uint64_t> ids;
    const int vertices = 20 + static_cast<int>(rng() % 60);
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      for (int i = 0; i < vertices; ++i) {
        auto id = graph.addVertex(txn, pick(rng, {"a", "b", "c"}));
        if (!id) return fail(id.error());
        ids.push_back(*id);
        if (rng() % 5 != 0) KORVANE_TRY_VOID(graph.setProperty(txn, *id, "k", randomValue(rng)));
        if (rng() % 4 != 0) {
          KORVANE_TRY_VOID(graph.setProperty(
              txn, *id, "n", PropertyValue::ofInteger(static_cast<std::int64_t>(rng() % 10))));
        }
      }
      return {};
    });
    // Rewritten and removed values leave no index row behind that still answers.
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      for (int i = 0; i < vertices / 4; ++i) {
        const std::uint64_t id = ids[rng() % ids.size()];
        if (rng() % 3 == 0) {
          KORVANE_TRY_VOID(graph.removeVertexProperty(txn, id, "k"));
        } else {
          KORVANE_TRY_VOID(graph.setProperty(txn, id, "k", randomValue(rng)));
        }
      }
      return {};
    });
    return ids;
  }

  static std::string bound(std::mt19937_64& rng) {
    return pick(rng, {"0",
                      "1",
                      "2",
                      "2.5",
                      "-0.0",
                      "1.5",
                      "-1",
                      "39",
                      "9007199254740992",
                      "9007199254740993",
                      "9007199254740992.0",
                      "NaN",
                      "Infinity",
                      "-Infinity",
                      "'x'",
                      "'xa'",
                      "'y'",
                      "''",
                      "true",
                      "false",
                      "'" + text('a') + "'"});
  }

  static std::string condition(std::mt19937_64& rng) {
    switch (rng() % 9) {
      case 0: return bound(rng);
      case 1: return "eq(" + bound(rng) + ")";
      case 2: return "gt(" + bound(rng) + ")";
      case 3: return "gte(" + bound(rng) + ")";
      case 4: return "lt(" + bound(rng) + ")";
      case 5: return "lte(" + bound(rng) + ")";
      case 6: return "inside(" + bound(rng) + ", " + bound(rng) + ")";
      case 7: return "between(" + bound(rng) + ", " + bound(rng) + ")";
      default: return "containingIgnoreCase(" + pick(rng, {"'X'", "'a'", "'LA'", "''", "7"}) + ")";
    }
  }

  // The filters after g.V(), as the index roads see them.
  static std::string randomFilters(std::mt19937_64& rng) {
    const std::string key = pick(rng, {"k", "k", "n"});
    const std::string label = pick(rng, {"a", "b", "z"});
    const std::string test = condition(rng);
    switch (rng() % 6) {
      case 0: return ".has('" + key + "', " + test + ")";
      case 1: return ".hasLabel('" + label + "').has('" + key + "', " + test + ")";
      case 2: return ".has('" + label + "', '" + key + "', " + test + ")";
      case 3: return ".has('" + key + "', " + test + ").hasLabel('" + label + "')";
      case 4:
        return ".hasLabel('" + label + "').has('" + key + "', " + test + ").has('n', " +
               condition(rng) + ")";
      default: return ".has('k', " + test + ").has('n', " + condition(rng) + ")";
    }
  }

  // The results as text, in order or sorted, or the error name.
  std::string outcome(const std::string& script, const char* mode, bool sorted) {
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    auto results = session->run(script);
    if (!results) return std::string("error ") + std::string(errorName(results.error()));
    std::vector<std::string> texts;
    for (const values::GremlinValue& v : *results) texts.push_back(values::formatBytecode(v));
    if (sorted) std::sort(texts.begin(), texts.end());
    std::string text;
    for (const auto& t : texts) text += t + ";";
    return text;
  }

  bool planned(const std::string& script) {
    auto bytecode = gremlin::parseGremlin(script);
    if (!bytecode) return false;
    auto normalized = gremlin::normalizeSteps(bytecode->steps, true);
    return normalized && planner::compilePlan(*normalized, 0).accepted();
  }

  // Runs one filter with each terminal on every road and compares with the plain one.
  void compareRoads(const std::string& filters, int* plannedRuns) {
    for (const char* terminal : {".count()", ".id()", ".values('k')"}) {
      const std::string script = "g.V()" + filters + terminal;
      // identity() keeps the filters from the source: each runs as a step of its own.
      const std::string plainScript = "g.V().identity()" + filters + terminal;
      // An index yields in its own order; the plain scan in id order.
      const bool sorted = std::string_view(terminal) != ".count()";
      const std::string plain = outcome(plainScript, "old", sorted);
      EXPECT_EQ(outcome(script, "old", sorted), plain) << script << " on the interpreter";
      if (planned(script)) {
        ++*plannedRuns;
        EXPECT_EQ(outcome(script, "planner", sorted), plain) << script << " on the planner";
      }
    }
  }
};

TEST_F(IndexRoadsTest, IndexRoadsAnswerAsThePlainRoad) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("KORVANE_INDEX_ROAD_SEED")) {
    seed = std::strtoull(fixed, nullptr, 10);
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVANE_INDEX_ROAD_SEED replays it)");
  std::mt19937_64 rng(seed);
  int plannedRuns = 0;
  std::vector<std::uint64_t> ids;
  for (int g = 0; g < kGraphs; ++g) {
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      for (std::uint64_t id : ids) KORVANE_TRY_VOID(graph.deleteVertex(txn, id));
      return {};
    });
    ids = buildGraph(rng);
    // The first graph runs without indexes, the later ones with an index on both keys
    // (the second gets them over existing data, the others before more is written).
    if (g == 1) {
      write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
        KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "k"));
        return graph.registerIndex(txn, "vertex", "a", "n");
      });
    }
    for (int f = 0; f < kFiltersPerGraph; ++f) {
      compareRoads(randomFilters(rng), &plannedRuns);
      if (HasFailure()) return;
    }
  }
  // Most filters are ones the planner takes.
  EXPECT_GT(plannedRuns, kGraphs * kFiltersPerGraph);
}

// The cases the random filters may miss, each against the plain road on a fixed graph.
TEST_F(IndexRoadsTest, FormEdgesAnswerAsThePlainRoad) {
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "k"));
    const PropertyValue values[] = {
        PropertyValue::ofLong(kTwo53),
        PropertyValue::ofLong(kTwo53 + 1),
        PropertyValue::ofDouble(static_cast<double>(kTwo53)),
        PropertyValue::ofInteger(30),
        PropertyValue::ofLong(30),
        PropertyValue::ofDouble(30.0),
        PropertyValue::ofDouble(30.5),
        PropertyValue::ofDouble(std::nan("")),
        PropertyValue::ofDouble(-std::nan("")),
        PropertyValue::ofDouble(-0.0),
        PropertyValue::ofInteger(0),
        PropertyValue::ofString(text('a')),
        PropertyValue::ofString(text('b')),
        PropertyValue::ofString("30"),
        PropertyValue::ofBoolean(false),
        PropertyValue::ofBoolean(true),
    };
    for (const auto& value : values) {
      for (const char* label : {"person", "place"}) {
        auto id = graph.addVertex(txn, label);
        if (!id) return fail(id.error());
        KORVANE_TRY_VOID(graph.setProperty(txn, *id, "k", value));
      }
    }
    return {};
  });
  const std::vector<std::string> filters = {
      ".has('person', 'k', 30)",
      ".has('person', 'k', 30.0)",
      ".has('k', 9007199254740992)",
      ".has('k', 9007199254740993)",
      ".has('k', gt(9007199254740992))",
      ".has('k', gte(9007199254740993))",
      ".has('k', lt(9007199254740993))",
      ".hasLabel('person').has('k', gt(30))",
      ".hasLabel('person').has('k', gte(0))",
      ".hasLabel('person').has('k', lte(-0.0))",
      ".has('k', between(0, 30.5))",
      ".has('k', inside(0, 9007199254740993))",
      ".has('k', inside(0, 'z'))",
      ".has('k', gt(NaN))",
      ".has('k', lt(Infinity))",
      ".has('k', gte(false))",
      ".has('k', true)",
      ".has('k', gt('30'))",
      ".has('k', '" + text('a') + "')",
      ".has('k', gt('" + text('a') + "'))",
      ".hasLabel('nobody').has('k', 30)",
  };
  int plannedRuns = 0;
  for (const std::string& f : filters) compareRoads(f, &plannedRuns);
  EXPECT_GT(plannedRuns, 0);
}

}  // namespace
}  // namespace korvane::planner::testing
