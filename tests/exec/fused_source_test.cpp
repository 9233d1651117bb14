// The vertex source answering the filters after it: label scans, the property
// index, intersections of indexed conditions, per-vertex tests without an index, the
// fused count, the missing-index warning and the scan trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "memory_graph.h"
#include "query/script_fixture.h"
#include "support/allocation_failures.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using storage::PropertyValue;
using testing::MemorySession;
using values::GremlinValue;
using values::ValueKind;
using Ids = std::vector<std::uint64_t>;

Ids idsOf(const std::vector<GremlinValue>& values) {
  Ids ids;
  for (const auto& value : values) {
    EXPECT_TRUE(value.is(ValueKind::kVertex));
    if (value.is(ValueKind::kVertex)) ids.push_back(value.get<ValueKind::kVertex>().id);
  }
  return ids;
}

// Sets KORVANEDB_TRACE_SOURCE_SCAN while it lives.
class TraceOn {
 public:
  TraceOn() { setenv("KORVANEDB_TRACE_SOURCE_SCAN", "", 1); }
  ~TraceOn() { unsetenv("KORVANEDB_TRACE_SOURCE_SCAN"); }
};

// people 1..4 (ages 30, 25, text "old", none), software 5, place 6.
class FusedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& g = session.graph();
    g.capabilityFlags = storage::kLayoutBCapabilities;
    g.addVertex(1, "person",
                {{"name", PropertyValue::ofString("ann")}, {"age", PropertyValue::ofLong(30)}});
    g.addVertex(2, "person",
                {{"name", PropertyValue::ofString("bob")}, {"age", PropertyValue::ofLong(25)}});
    g.addVertex(
        3, "person",
        {{"name", PropertyValue::ofString("cat")}, {"age", PropertyValue::ofString("old")}});
    g.addVertex(4, "person", {{"name", PropertyValue::ofString("ann")}});
    g.addVertex(5, "software", {{"name", PropertyValue::ofString("lop")}});
    g.addVertex(6, "place", {{"name", PropertyValue::ofString("ann")}});
  }
  Ids ids(std::string_view script) {
    auto ran = session.run(script);
    EXPECT_TRUE(ran) << script << ": " << errorName(ran.error());
    return ran ? idsOf(*ran) : Ids{};
  }
  std::int64_t count(std::string_view script) {
    auto ran = session.run(script);
    EXPECT_TRUE(ran) << script << ": " << errorName(ran.error());
    if (!ran || ran->size() != 1 || !(*ran)[0].is(ValueKind::kLong)) return -1;
    return (*ran)[0].asLong();
  }
  void resetCounters() {
    auto& g = session.graph();
    g.vertexReads = g.propertyReads = g.indexLookups = g.vertexPulls = 0;
  }

  MemorySession session;
};

TEST_F(FusedSourceTest, FusedFiltersGiveWhatTheStepsWouldGive) {
  const auto cases = korvane::testing::anyOrder({
      {"g.V().hasLabel('person')", "v[1] | v[2] | v[3] | v[4]"},
      {"g.V().has('name', 'ann')", "v[1] | v[4] | v[6]"},
      {"g.V().has('age', gt(26))", "v[1]"},
      {"g.V().has('age', between(20, 30))", "v[2]"},
      {"g.V().has('age', between(20, 30, 99))", "v[2]"},
      {"g.V().has('age', inside(24, 31))", "v[1] | v[2]"},
      {"g.V().has('name', startingWith('an'))", "v[1] | v[4] | v[6]"},
      {"g.V().has('name', startingWith('AN'))", ""},
      {"g.V().has('age', within(25, 30))", "v[1] | v[2]"},
      {"g.V().has('person', 'name', 'ann')", "v[1] | v[4]"},
      {"g.V().has('name', 'ann').hasLabel('person')", "v[1] | v[4]"},
      {"g.V().has('name', 'ann').has('age', 30)", "v[1]"},
      {"g.V().hasLabel('person').has('name', 'ann').has('age', lt(40))", "v[1]"},
      // V's own label applies on every road.
      {"g.V('place').hasLabel('person')", ""},
      {"g.V('person').has('name', 'ann')", "v[1] | v[4]"},
      {"g.V('q').hasLabel('person').has('name', 'ann').has('age', 30)", ""},
      // Only the first hasLabel is fused; the second runs as a step.
      {"g.V().hasLabel('person').hasLabel('place')", ""},
      {"g.V().has('label', 'place')", "v[6]"},
  });
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    if (indexed) session.graph().indexedKeys = {"name", "age"};
    session.expectCases(cases);
  }
}

TEST_F(FusedSourceTest, CountsWithoutBuildingVertices) {
  EXPECT_EQ(count("g.V().hasLabel('person').count()"), 4);
  EXPECT_EQ(session.graph().vertexReads, 0u) << "a label scan reads no vertex to count it";
  EXPECT_EQ(count("g.V().hasLabel('nobody').count()"), 0);
  session.graph().indexedKeys = {"name"};
  resetCounters();
  EXPECT_EQ(count("g.V().has('name', 'ann').count()"), 3);
  EXPECT_EQ(session.graph().vertexReads, 0u);
  EXPECT_EQ(session.graph().propertyReads, 0u);
  EXPECT_EQ(session.graph().indexLookups, 1u);
  EXPECT_EQ(count("g.V().has('name', 'ann').hasLabel('person').count()"), 2);
  // Not fused, same value.
  EXPECT_EQ(count("g.V().hasLabel('person').count().is(4)"), 4);
  auto local = session.run("g.V().hasLabel('person').count(local)");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size(), 4u);
}

TEST_F(FusedSourceTest, IndexedConditionsReadNoProperty) {
  session.graph().indexedKeys = {"name", "age"};
  resetCounters();
  EXPECT_EQ(ids("g.V().has('name', 'ann').has('age', 30)"), Ids{1});
  EXPECT_EQ(session.graph().propertyReads, 0u);
  EXPECT_EQ(session.graph().indexLookups, 2u);
  // With one key indexed, the other is tested per vertex of the index's list.
  session.graph().indexedKeys = {"name"};
  resetCounters();
  EXPECT_EQ(ids("g.V().has('name', 'ann').has('age', 30)"), Ids{1});
  EXPECT_EQ(session.graph().propertyReads, 3u);
  EXPECT_EQ(session.graph().vertexPulls, 0u) << "no scan";
  // An indexed condition without a match ends the road.
  resetCounters();
  EXPECT_EQ(ids("g.V().has('name', 'zed').has('age', 30)"), Ids{});
  EXPECT_EQ(session.graph().propertyReads, 0u);
}

// A case-blind part of a name is fused into the source like the comparisons: the
// key's index answers it (no vertex pulled, no property read), and without an index
// the scan tests each vertex of the label, folding both sides.
TEST_F(FusedSourceTest, CaseBlindContainingIsAnsweredByTheIndex) {
  const std::string script = "g.V().hasLabel('person').has('name', containingIgnoreCase('AN'))";
  resetCounters();
  EXPECT_EQ(ids(script), (Ids{1, 4}));
  EXPECT_EQ(session.graph().indexLookups, 0u);
  EXPECT_EQ(session.graph().propertyReads, 4u);
  session.graph().indexedKeys = {"name"};
  resetCounters();
  Ids found = ids(script);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Ids{1, 4}));
  EXPECT_EQ(session.graph().indexLookups, 1u);
  EXPECT_EQ(session.graph().propertyReads, 0u);
  EXPECT_EQ(session.graph().vertexPulls, 0u) << "no scan";
  EXPECT_EQ(ids("g.V().has('name', containingIgnoreCase('zz'))"), Ids{});
  EXPECT_EQ(ids("g.V().has('age', containingIgnoreCase('OL'))"), Ids{3});
}

TEST_F(FusedSourceTest, MissingIndexWarnsOncePerKeyAndRun) {
  korvane::testing::LogCapture log;
  const std::string warning =
      "[warn] (interpreter): has('name', ...): no index on this property -- falling back to a "
      "label/full scan. Register an index if it's queried often.";
  EXPECT_EQ(ids("g.V().has('name', 'bob')"), Ids{2});
  EXPECT_EQ(log.count(warning), 1u);
  // Inside one run: the multi-condition scan marks the key, the later one is quiet.
  log.clear();
  ids("g.V().has('name', 'x').has('age', 1).fold().V().has('name', 'bob')");
  EXPECT_EQ(log.count("no index on this property"), 0u);
  log.clear();
  ids("g.V().has('name', 'x').fold().V().has('name', 'bob')");
  EXPECT_EQ(log.count(warning), 1u);
}

TEST_F(FusedSourceTest, TraceLinesOfFallbackScans) {
  TraceOn trace;
  korvane::testing::LogCapture log;
  EXPECT_EQ(ids("g.V().has('name', 'bob')"), Ids{2});
  EXPECT_TRUE(
      log.contains("[info] (interpreter): source_scan path=single label= candidates=6 "
                   "property_checks=6 matched=1 elapsed_ms="))
      << ::testing::PrintToString(log.lines());
  // One line per scan: the scan objects it was handed through log nothing.
  EXPECT_EQ(log.count("source_scan"), 1u) << ::testing::PrintToString(log.lines());
  log.clear();
  EXPECT_EQ(ids("g.V().hasLabel('person').has('name', 'ann').has('age', 30)"), Ids{1});
  EXPECT_TRUE(
      log.contains("[info] (interpreter): source_scan path=multi label=person "
                   "candidates=4 property_checks=6 matched=1 elapsed_ms="))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("source_scan"), 1u) << ::testing::PrintToString(log.lines());
  // Index roads and label scans write none.
  log.clear();
  session.graph().indexedKeys = {"name"};
  ids("g.V().has('name', 'bob')");
  ids("g.V().hasLabel('person')");
  EXPECT_EQ(log.count("source_scan"), 0u);
}

TEST_F(FusedSourceTest, LimitAfterFusedFiltersStopsTheScan) {
  resetCounters();
  EXPECT_EQ(ids("g.V().hasLabel('person').limit(2)"), (Ids{1, 2}));
  EXPECT_EQ(session.graph().vertexPulls, 2u);
  EXPECT_EQ(ids("g.V().has('name', 'ann').range(1, 2)"), Ids{4});
}

// Text tests no index answers, right after the fused steps, are made by the scan: the
// same vertices in the same order as the steps give (the filter() form never fuses),
// and nothing else of the run changes.
TEST_F(FusedSourceTest, TextTestsAfterTheFusedStepsGiveWhatTheStepsGive) {
  const char* tests[] = {
      "has('name', containing('n'))",
      "has('name', endingWith('n'))",
      "has('name', notContaining('n'))",
      "has('name', notStartingWith('a'))",
      "has('name', notEndingWith('b'))",
      "has('name', containing(''))",
      "has('name', containing('AN'))",
      // A value that is no text, and one that is missing, fail every text test.
      "has('age', containing('l'))",
      "has('age', notContaining('x'))",
      "has('name', containing('n')).has('name', notStartingWith('c'))",
  };
  const char* sources[] = {
      "g.V()",
      "g.V().hasLabel('person')",
      "g.V('person')",
      "g.V().has('name', 'ann')",
      "g.V().has('age', gt(20))",
      "g.V().hasLabel('person').has('name', neq('bob'))",
  };
  for (bool indexed : {false, true}) {
    if (indexed) session.graph().indexedKeys = {"name", "age"};
    for (const char* source : sources) {
      for (const char* test : tests) {
        const std::string fused = strCat(source, ".", test);
        const std::string plain = strCat(source, ".filter(__.", test, ")");
        const std::string where = fused + (indexed ? " (indexed)" : "");
        EXPECT_EQ(ids(fused), ids(plain)) << where;
        EXPECT_EQ(count(fused + ".count()"), count(plain + ".count()")) << where;
        EXPECT_EQ(ids(fused + ".limit(1)"), ids(plain + ".limit(1)")) << where;
        EXPECT_EQ(ids(fused + ".range(1, 3)"), ids(plain + ".range(1, 3)")) << where;
      }
    }
  }
  EXPECT_EQ(ids("g.V().hasLabel('person').has('name', containing('n'))"), (Ids{1, 4}));
  // has('label', ...) tests the label and still runs as a step.
  EXPECT_EQ(ids("g.V().has('label', endingWith('ce'))"), Ids{6});
  // A predicate argument that is no text runs the step, which refuses it as before.
  auto refused = session.run("g.V().hasLabel('person').has('name', containing(1))");
  auto plain = session.run("g.V().hasLabel('person').filter(__.has('name', containing(1)))");
  ASSERT_EQ(refused.has_value(), plain.has_value());
  if (!refused) {
    EXPECT_EQ(refused.error(), plain.error());
  }
}

TEST_F(FusedSourceTest, TextTestsChangeNoWarningTraceOrProfile) {
  TraceOn trace;
  korvane::testing::LogCapture log;
  // No index is missing for a test no index answers.
  EXPECT_EQ(ids("g.V().has('name', containing('o'))"), (Ids{2, 5}));
  EXPECT_EQ(ids("g.V().hasLabel('person').has('name', containing('o'))"), Ids{2});
  EXPECT_EQ(log.count("no index on this property"), 0u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("source_scan"), 0u) << ::testing::PrintToString(log.lines());
  // The trace counts the fused condition's tests and matches, as when the text test
  // ran as a step.
  log.clear();
  EXPECT_EQ(ids("g.V().has('name', 'ann').has('name', endingWith('nn'))"), (Ids{1, 4, 6}));
  EXPECT_EQ(ids("g.V().has('name', 'ann').has('name', containing('x'))"), Ids{});
  EXPECT_EQ(log.count("[info] (interpreter): source_scan path=single label= candidates=6 "
                      "property_checks=6 matched=3 elapsed_ms="),
            2u)
      << ::testing::PrintToString(log.lines());
}

TEST(FusedSourceGuards, ShutdownIsNoticedOnEveryRoad) {
  MemorySession session;
  auto& g = session.graph();
  g.capabilityFlags = storage::kLayoutBCapabilities;
  for (std::uint64_t id = 1; id <= 3000; ++id) {
    g.addVertex(id, "person",
                {{"name", PropertyValue::ofString("ann")}, {"age", PropertyValue::ofLong(30)}});
  }
  g.indexedKeys = {"name"};
  for (const char* script :
       {"g.V().hasLabel('person')", "g.V().has('name', 'ann')",
        "g.V().has('name', 'ann').has('age', 30)", "g.V().has('age', 30).has('x', 1)",
        "g.V().hasLabel('person').count()"}) {
    std::atomic<bool> stop{false};
    int reads = 0;
    // The flag goes up while the road is under way.
    g.failure = [&](std::string_view, std::uint64_t) -> std::optional<Error> {
      if (++reads == 10) stop = true;
      return std::nullopt;
    };
    auto stopped = session.run(script, [&](exec::InterpretOptions& o) { o.shutdownFlag = &stop; });
    ASSERT_FALSE(stopped) << script;
    EXPECT_EQ(stopped.error(), Error::ShuttingDown) << script;
  }
}

TEST_F(FusedSourceTest, StoreFailuresEndTheRun) {
  session.graph().indexedKeys = {"name"};
  session.graph().failure = [](std::string_view op, std::uint64_t) -> std::optional<Error> {
    if (op == "index.next") return Error::LmdbGetFailed;
    return std::nullopt;
  };
  auto ran = session.run("g.V().has('name', 'ann')");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::LmdbGetFailed);
}

// ---------------------------------------------------------------------------------
// On the real store with its real index: the same results with and without the
// index, for every predicate the index serves.

class IndexRoadTest : public query::testing::ScriptFixture {};

TEST_F(IndexRoadTest, IndexGivesTheSameResultsAsAScan) {
  std::mt19937_64 random(12345);
  const char* names[] = {"ann", "bob", "cat", "Ann", "anna", "b", "", "zed"};
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (int i = 0; i < 3000; ++i) {
      auto id = graph.addVertex(txn, random() % 3 ? "person" : "thing");
      if (!id) return fail(id.error());
      if (random() % 10) {
        KORVANE_TRY_VOID(graph.setProperty(
            txn, *id, "name", PropertyValue::ofString(names[random() % std::size(names)])));
      }
      switch (random() % 5) {
        case 0: break;
        case 1:
          KORVANE_TRY_VOID(
              graph.setProperty(txn, *id, "age", PropertyValue::ofDouble((random() % 900) / 10.0)));
          break;
        case 2:
          KORVANE_TRY_VOID(graph.setProperty(txn, *id, "age", PropertyValue::ofString("unknown")));
          break;
        default:
          KORVANE_TRY_VOID(graph.setProperty(
              txn, *id, "age", PropertyValue::ofLong(static_cast<std::int64_t>(random() % 90))));
      }
    }
    return {};
  });
  const std::vector<std::string> queries = {
      "g.V().has('name', 'ann')",
      "g.V().has('person', 'name', 'ann')",
      "g.V().has('name', eq('bob'))",
      "g.V().has('name', '')",
      "g.V().has('age', 30)",
      "g.V().has('age', 30.0)",
      "g.V().has('age', gt(60))",
      "g.V().has('age', gte(60.5))",
      "g.V().has('age', lt(10))",
      "g.V().has('age', lte(10))",
      "g.V().has('age', inside(20, 40))",
      "g.V().has('age', between(20, 40))",
      "g.V().has('age', between(20.5, 40))",
      "g.V().has('name', startingWith('an'))",
      "g.V().has('name', startingWith(''))",
      "g.V().has('name', neq('ann'))",
      "g.V().has('person', 'age', gt(50)).has('name', 'bob')",
      "g.V().has('age', gt(50)).has('name', startingWith('a'))",
  };
  auto sortedIds = [&](const std::string& script) {
    Ids got = idsOf(run(script));
    std::sort(got.begin(), got.end());
    return got;
  };
  std::vector<Ids> unindexed;
  for (const auto& q : queries) unindexed.push_back(sortedIds(q));
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "name"));
    return graph.registerIndex(txn, "vertex", "", "age");
  });
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(sortedIds(queries[i]), unindexed[i]) << queries[i];
    const std::string counted = queries[i] + ".count()";
    auto n = run(counted);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0], GremlinValue::ofLong(static_cast<std::int64_t>(unindexed[i].size())))
        << counted;
  }
  // Some queries must have found something, or the comparison proves little.
  EXPECT_GT(unindexed[0].size(), 100u);
  EXPECT_GT(unindexed[6].size(), 100u);
}

// A scan reads the properties it tests beside the ids it walks, and the planner's
// equality filter reads them the same way: on a random graph (values missing, of
// other kinds, rows of other keys in between) the fused roads, the plain per-step
// road and the test's own evaluation agree, without and with indexes.
TEST_F(IndexRoadTest, ScansThatReadPropertiesInPassAgreeWithThePlainRoad) {
  std::mt19937_64 random(777);
  struct Stored {
    std::string label;
    std::optional<double> age;  // numbers only
    std::string city;
  };
  std::vector<std::pair<std::uint64_t, Stored>> model;
  const char* cities[] = {"oslo", "rome", "lima"};
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (int i = 0; i < 2500; ++i) {
      Stored stored;
      stored.label = random() % 4 ? "person" : "company";
      auto id = graph.addVertex(txn, stored.label);
      if (!id) return fail(id.error());
      if (random() % 3) {
        KORVANE_TRY_VOID(graph.setProperty(txn, *id, "a_first", PropertyValue::ofLong(1)));
      }
      switch (random() % 6) {
        case 0: break;
        case 1:
          KORVANE_TRY_VOID(graph.setProperty(txn, *id, "age", PropertyValue::ofString("30")));
          break;
        case 2: {
          const double age = static_cast<double>(random() % 800) / 10.0;
          stored.age = age;
          KORVANE_TRY_VOID(graph.setProperty(txn, *id, "age", PropertyValue::ofDouble(age)));
          break;
        }
        default: {
          const auto age = static_cast<std::int64_t>(random() % 80);
          stored.age = static_cast<double>(age);
          KORVANE_TRY_VOID(graph.setProperty(txn, *id, "age", PropertyValue::ofLong(age)));
        }
      }
      if (random() % 5) {
        stored.city = cities[random() % 3];
        KORVANE_TRY_VOID(graph.setProperty(txn, *id, "city", PropertyValue::ofString(stored.city)));
      }
      if (random() % 2) {
        KORVANE_TRY_VOID(graph.setProperty(txn, *id, "z_last", PropertyValue::ofLong(2)));
      }
      model.emplace_back(*id, std::move(stored));
    }
    return {};
  });
  struct Case {
    std::string label;
    std::string condition;  // the has() arguments after the key
    std::string key;
    std::function<bool(const Stored&)> keeps;
  };
  auto age = [](auto test) {
    return [test](const Stored& s) { return s.age.has_value() && test(*s.age); };
  };
  const std::vector<Case> cases = {
      {"person", "gt(30)", "age", age([](double a) { return a > 30; })},
      {"person", "30", "age", age([](double a) { return a == 30; })},
      {"person", "lte(12.5)", "age", age([](double a) { return a <= 12.5; })},
      {"company", "between(20, 40)", "age", age([](double a) { return a >= 20 && a < 40; })},
      {"person", "inside(70, 79)", "age", age([](double a) { return a > 70 && a < 79; })},
      {"person", "'rome'", "city", [](const Stored& s) { return s.city == "rome"; }},
      // Text tests no index answers, made by the scan after the label.
      {"person", "containing('o')", "city",
       [](const Stored& s) { return s.city.find('o') != std::string::npos; }},
      {"company", "notEndingWith('a')", "city",
       [](const Stored& s) { return !s.city.empty() && !s.city.ends_with('a'); }},
  };
  auto sortedIds = [&](const std::string& script) {
    Ids got = idsOf(run(script));
    std::sort(got.begin(), got.end());
    return got;
  };
  auto check = [&](const char* where) {
    for (const auto& c : cases) {
      const std::string has = "has('" + c.key + "', " + c.condition + ")";
      Ids expected;
      for (const auto& [id, stored] : model) {
        if (stored.label == c.label && c.keeps(stored)) expected.push_back(id);
      }
      ASSERT_GT(expected.size(), 5u) << has;
      const std::string fused = "g.V().hasLabel('" + c.label + "')." + has;
      const std::string plain = "g.V().hasLabel('" + c.label + "').filter(__." + has + ")";
      EXPECT_EQ(sortedIds(fused), expected) << where << ": " << fused;
      EXPECT_EQ(sortedIds(plain), expected) << where << ": " << plain;
      // Descending ids send the per-vertex reads backwards through the same reader.
      EXPECT_EQ(sortedIds("g.V().hasLabel('" + c.label + "').order().by(id, desc)." + has),
                expected)
          << where << ": " << has;
      // With a second condition the scan tests two keys per vertex.
      Ids both;
      for (const auto& [id, stored] : model) {
        if (stored.label == c.label && c.keeps(stored) && stored.city != "oslo" &&
            !stored.city.empty()) {
          both.push_back(id);
        }
      }
      EXPECT_EQ(sortedIds(fused + ".has('city', neq('oslo'))"), both) << where << ": " << fused;
      for (const std::string& counted :
           {fused + ".count()",
            "g.V()." + has.substr(0, 4) + "'" + c.label + "', " + has.substr(4) + ".count()"}) {
        auto n = run(counted);
        ASSERT_EQ(n.size(), 1u) << counted;
        EXPECT_EQ(n[0], GremlinValue::ofLong(static_cast<std::int64_t>(expected.size())))
            << where << ": " << counted;
      }
    }
  };
  check("without indexes");
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "city"));
    return graph.registerIndex(txn, "vertex", "", "age");
  });
  check("with indexes");
}

// The processor time the calling thread has used, in nanoseconds.
std::int64_t threadCpuNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A fused scan does its work as the steps after it pull vertices: profile() counts
// that time in the scan's step, so the scan's row holds most of the run. A step's time
// is measured on the monotonic clock, which never counts less than the processor time
// the thread spent within it, however loaded the machine is; so the run's own
// processor time, most of which is spent reading and testing vertices, bounds the
// scan's time from below. A scan whose pulls went uncounted would hold only the pass
// that set it up.
TEST_F(IndexRoadTest, ProfileCountsAFusedScanInItsStep) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (int i = 0; i < 4000; ++i) {
      auto id = graph.addVertex(txn, "person");
      if (!id) return fail(id.error());
      KORVANE_TRY_VOID(graph.setProperty(txn, *id, "age", PropertyValue::ofLong(i % 80)));
    }
    return {};
  });
  for (const char* script : {"g.V().hasLabel('person').has('age', gt(30)).profile()",
                             "g.V().hasLabel('person').has('age', gt(30)).id().profile()"}) {
    const std::int64_t cpuBefore = threadCpuNanos();
    auto rows = run(script);
    const std::int64_t cpu = threadCpuNanos() - cpuBefore;
    ASSERT_EQ(rows.size(), 1u) << script;
    const auto& items = rows[0].get<ValueKind::kList>().items;
    ASSERT_GE(items.size(), 3u) << script;
    std::int64_t total = 0;
    for (const auto& item : items) {
      total += item.get<ValueKind::kMap>().entries()[2].second.asLong();
    }
    const std::int64_t scan = items[0].get<ValueKind::kMap>().entries()[2].second.asLong();
    // The scan's row holds its time; the rows of the steps fused into it hold none.
    EXPECT_EQ(items[0].get<ValueKind::kMap>().entries()[0].second, GremlinValue::ofString("V"));
    EXPECT_GT(scan, cpu / 8) << script << ": scan " << scan << " ns of " << cpu
                             << " ns of processor time";
    EXPECT_GT(total, cpu / 4) << script << ": steps " << total << " ns of " << cpu
                              << " ns of processor time";
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(items[i].get<ValueKind::kMap>().entries()[2].second.asLong(), 0) << script;
    }
  }
}

// profile() shows a text test after a fused scan as the step it is, with every
// traverser it saw.
TEST_F(IndexRoadTest, ProfileShowsATextTestAsItsStep) {
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (int i = 0; i < 40; ++i) {
      auto id = graph.addVertex(txn, i % 4 ? "person" : "thing");
      if (!id) return fail(id.error());
      KORVANE_TRY_VOID(
          graph.setProperty(txn, *id, "name", PropertyValue::ofString(strCat("n", i))));
    }
    return {};
  });
  auto rows = run("g.V().hasLabel('person').has('name', containing('1')).profile()");
  ASSERT_EQ(rows.size(), 1u);
  const auto& items = rows[0].get<ValueKind::kList>().items;
  ASSERT_EQ(items.size(), 3u);
  const auto& has = items[2].get<ValueKind::kMap>().entries();
  EXPECT_EQ(has[0].second, GremlinValue::ofString("has"));
  EXPECT_EQ(has[1].second, GremlinValue::ofLong(30));
}

}  // namespace
}  // namespace korvane::exec
