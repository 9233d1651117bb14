#include "engine/query/interpret.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/gremlin/parser.h"
#include "engine/storage/service.h"
#include "engine/values/bytecode_format.h"
#include "script_fixture.h"
#include "support/allocation_failures.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "wire/result_chunk_writer.h"

namespace korvane::query {
namespace {

using storage::PropertyValue;
using testing::ScriptFixture;

constexpr std::string_view kExecutorStarted = "InterpretInternal started";

// The database of another backend, seen through an access policy that reserves
// writes to the MCP write origin.
class WriteExclusiveBackend final : public storage::StorageBackend {
 public:
  explicit WriteExclusiveBackend(storage::StorageBackend& real) : real_(real) {}
  storage::GraphStore& graph() override { return real_.graph(); }
  void close() override {}
  void readerCheck() override { real_.readerCheck(); }
  Result<bool> hasUsers() override { return real_.hasUsers(); }
  bool isWriteExclusive() override { return true; }
  Result<std::optional<storage::CapabilityMask>> verifyUser(std::string_view name,
                                                            std::string_view password) override {
    return real_.verifyUser(name, password);
  }
  Result<void> addUser(std::string_view name, std::string_view password,
                       storage::CapabilityMask mask) override {
    return real_.addUser(name, password, mask);
  }
  Result<bool> deleteUser(std::string_view name) override { return real_.deleteUser(name); }
  Result<std::vector<std::string>> listUsers() override { return real_.listUsers(); }
  Result<std::vector<std::string>> listLabels() override { return real_.listLabels(); }
  Result<std::vector<storage::IndexListing>> listIndexes() override { return real_.listIndexes(); }

 private:
  storage::StorageBackend& real_;
};

class InterpretTest : public ScriptFixture {
 protected:
  InterpretOptions optionsFor(storage::Service& target) {
    InterpretOptions options;
    options.registry = registry.get();
    options.service = &target;
    options.environment = &env;
    return options;
  }

  InterpretResult interpretScript(InterpretOptions& options, std::string_view script) {
    auto bytecode = gremlin::parseGremlin(script);
    EXPECT_TRUE(bytecode) << script;
    return interpret(options, bytecode ? *bytecode : values::Bytecode{});
  }

  // A small graph: persons with ages of several stored kinds, one program, and three
  // edges.
  void buildPeople() {
    alice = addVertex("person", {{"age", PropertyValue::ofInteger(30)}});
    bob = addVertex("person", {{"age", PropertyValue::ofDouble(2.5)}});
    carol = addVertex("person", {{"age", PropertyValue::ofString("old")}});
    addVertex("person");
    lang = addVertex("software", {{"age", PropertyValue::ofLong(10)}});
    addEdge(alice, bob, "knows");
    addEdge(alice, carol, "knows");
    addEdge(alice, lang, "created");
  }

  std::uint64_t alice = 0, bob = 0, carol = 0, lang = 0;
};

TEST_F(InterpretTest, StreamingWithoutRegistryIsRefusedFirst) {
  env.values["KORVANEDB_PAGE_SIZE"] = "bad";
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, wire::RequestId{});
  wire::TeskResultSink results(writer);
  InterpretOptions options = optionsFor(service());
  korvane::testing::LogCapture logs;
  options.registry = nullptr;
  options.sink = &results;
  InterpretResult result = interpretScript(options, "g.V().count()");
  EXPECT_EQ(result.error, Error::RegistryMissing);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[err] (interpreter): CRITICAL: Interpreter "
                                                   "started with null registry in streaming mode"});
  EXPECT_TRUE(sink.bytes.empty());

  // Without a sink no registry is needed.
  options.sink = nullptr;
  EXPECT_TRUE(interpretScript(options, "g.V().count()").ok());
}

struct RefusalCase {
  bool readOnlySession;
  bool standby;
  bool restrictedOrigin;
  Error expected;
};

TEST_F(InterpretTest, WriteRefusalsComeInOrderBeforeAnyLock) {
  storage::Service& real = service();
  auto policy = std::make_shared<WriteExclusiveBackend>(real.backend());
  storage::Service guarded(policy, false);
  ASSERT_TRUE(guarded.writeExclusive());

  const RefusalCase cases[] = {
      {true, true, true, Error::ReadOnlySession},  {true, false, false, Error::ReadOnlySession},
      {false, true, true, Error::StandbyReadOnly}, {false, true, false, Error::StandbyReadOnly},
      {false, false, true, Error::PolicyReadOnly},
  };
  for (const auto& c : cases) {
    guarded.setStandbyReadOnly(c.standby);
    InterpretOptions options = optionsFor(guarded);
    options.readOnlySession = c.readOnlySession;
    options.restrictedOrigin = c.restrictedOrigin;
    // A writer holds the database: a refusal that waited for it would hang here.
    auto writer = guarded.beginWriteAccess();
    ASSERT_TRUE(writer) << errorName(writer.error());
    auto pending = std::async(std::launch::async, [&] {
      return interpretScript(options, "g.addV('person').property('name', 'x')");
    });
    const bool answered =
        pending.wait_for(korvane::testing::kHangGuard) == std::future_status::ready;
    writer->end();
    EXPECT_TRUE(answered) << errorName(c.expected) << " waited for the lock";
    EXPECT_EQ(pending.get().error, c.expected);
  }

  // Reads are never refused.
  guarded.setStandbyReadOnly(true);
  InterpretOptions options = optionsFor(guarded);
  options.readOnlySession = true;
  auto read = interpretScript(options, "g.V().count()");
  ASSERT_TRUE(read.ok()) << errorName(*read.error);
  EXPECT_EQ(read.value, values::GremlinValue::ofLong(0));
}

TEST_F(InterpretTest, TheWriteOriginMayWriteToAWriteExclusiveDatabase) {
  storage::Service& real = service();
  auto policy = std::make_shared<WriteExclusiveBackend>(real.backend());
  storage::Service guarded(policy, false);
  InterpretOptions origin = optionsFor(guarded);
  origin.restrictedOrigin = false;
  auto written = interpretScript(origin, "g.addV('person')");
  ASSERT_TRUE(written.ok()) << errorName(*written.error);
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(1)});
}

TEST_F(InterpretTest, AFailedWriteCommitsNothingAndFreesTheLock) {
  EXPECT_EQ(runError("g.addV('person').fail('stop')"), Error::GremlinFail);
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(0)});
  // The lock is free again: the next write runs and commits.
  EXPECT_EQ(run("g.addV('person').count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(1)});
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(1)});
}

TEST_F(InterpretTest, AggregateShortcutsOnAnEmptyGraph) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  // The interpreter's own shortcuts: the planner would take count and sum first.
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  const std::vector<korvane::testing::GremlinCase> cases = {
      {"g.V().count()", "0L"},
      {"g.E().count()", "0L"},
      {"g.E().hasLabel('knows').count()", "0L"},
      // sum, mean, max and min of nothing have no result, as in the executor.
      {"g.V().values('age').sum()", ""},
      {"g.V().values('age').mean()", ""},
      {"g.V().values('age').max()", ""},
      {"g.V().hasLabel('person').values('age').min()", ""},
      {"g.V().fold()", "[]"},
      {"g.V().groupCount().by(label)", "{}"},
      {"g.E().groupCount().by(label())", "{}"},
  };
  // Each answered by a shortcut, never by the executor.
  korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
    korvane::testing::LogCapture logs;
    auto got = outcome(script);
    EXPECT_EQ(logs.count(kExecutorStarted), 0u);
    EXPECT_EQ(logs.count("Terminal step detected: "), 1u);
    return got;
  });
}

TEST_F(InterpretTest, AggregateShortcutsReadStorage) {
  buildPeople();
  auto single = [&](std::string_view script) {
    korvane::testing::LogCapture logs;
    auto results = run(script);
    EXPECT_EQ(logs.count(kExecutorStarted), 0u) << script;
    EXPECT_EQ(results.size(), 1u) << script;
    return results.empty() ? values::GremlinValue() : results[0];
  };
  EXPECT_EQ(single("g.V().count()"), values::GremlinValue::ofLong(5));
  EXPECT_EQ(single("g.E().count()"), values::GremlinValue::ofLong(3));
  EXPECT_EQ(single("g.E().hasLabel('knows').count()"), values::GremlinValue::ofLong(2));

  values::ValueMap vertexLabels;
  vertexLabels.insert("person", values::GremlinValue::ofLong(4));
  vertexLabels.insert("software", values::GremlinValue::ofLong(1));
  values::GremlinValue byLabel = single("g.V().groupCount().by(label)");
  ASSERT_TRUE(byLabel.is(values::ValueKind::kMap));
  EXPECT_EQ(byLabel.get<values::ValueKind::kMap>().size(), 2u);
  EXPECT_EQ(*byLabel.get<values::ValueKind::kMap>().find("person"),
            values::GremlinValue::ofLong(4));
  EXPECT_EQ(*byLabel.get<values::ValueKind::kMap>().find("software"),
            values::GremlinValue::ofLong(1));
  values::GremlinValue edgeLabels = single("g.E().groupCount(by(label))");
  ASSERT_TRUE(edgeLabels.is(values::ValueKind::kMap));
  EXPECT_EQ(*edgeLabels.get<values::ValueKind::kMap>().find("knows"),
            values::GremlinValue::ofLong(2));
  EXPECT_EQ(*edgeLabels.get<values::ValueKind::kMap>().find("created"),
            values::GremlinValue::ofLong(1));

  // Integer, long and floating values count; missing values do not. Stored integers
  // read back as longs, so their sum and extremes are longs, as the executor gives
  // them. A text is refused by sum and mean, and beside numbers by the extremes, as
  // the executor refuses it.
  EXPECT_EQ(runError("g.V().values('age').sum()"), Error::InvalidType);
  EXPECT_EQ(runError("g.V().values('age').mean()"), Error::InvalidType);
  EXPECT_EQ(runError("g.V().values('age').max()"), Error::InvalidType);
  EXPECT_EQ(runError("g.V().values('age').min()"), Error::InvalidType);
  EXPECT_EQ(single("g.V().hasLabel('software').values('age').max()"),
            values::GremlinValue::ofLong(10));
  EXPECT_EQ(single("g.V().hasLabel('software').values('age').mean()"),
            values::GremlinValue::ofDouble(10));
  EXPECT_EQ(single("g.V().hasLabel('software').values('age').sum()"),
            values::GremlinValue::ofLong(10));

  values::GremlinValue folded = single("g.V().hasLabel('software').fold()");
  values::Vertex software;
  software.id = lang;
  software.label = "software";
  EXPECT_EQ(folded, values::GremlinValue::ofList({values::GremlinValue(software)}));
  values::GremlinValue all = single("g.V().fold()");
  ASSERT_TRUE(all.is(values::ValueKind::kList));
  EXPECT_EQ(all.get<values::ValueKind::kList>().items.size(), 5u);
}

TEST_F(InterpretTest, ShortcutsTakeOnlyTheShapesTheyAnswerWhole) {
  // The interpreter's own roads: the planner would take some of these first.
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  addVertex("item", {{"a", PropertyValue::ofInteger(1)}, {"b", PropertyValue::ofInteger(10)}});
  addVertex("item", {{"a", PropertyValue::ofInteger(2)}, {"b", PropertyValue::ofInteger(20)}});
  // A shortcut that reads one stored key must leave values of several keys to the
  // executor.
  expectCases({
      {"g.V().values('a', 'b').sum()", "33L"},
      {"g.V().hasLabel('item').values('b', 'a').max()", "20L"},
      {"g.V().values('a').sum()", "3L"},
  });
}

TEST_F(InterpretTest, ScalarFlagAndCollectedShapes) {
  InterpretOptions options = optionsFor(service());
  auto count = interpretScript(options, "g.V().count()");
  ASSERT_TRUE(count.ok());
  EXPECT_TRUE(options.scalarResult);
  EXPECT_EQ(count.value, values::GremlinValue::ofLong(0));

  auto list = interpretScript(options, "g.inject(1, 2)");
  ASSERT_TRUE(list.ok()) << errorName(*list.error);
  EXPECT_FALSE(options.scalarResult);
  EXPECT_EQ(list.value, values::GremlinValue::ofList(
                            {values::GremlinValue::ofInt(1), values::GremlinValue::ofInt(2)}));

  // count(local) is no terminal aggregate: the executor runs it.
  korvane::testing::LogCapture logs;
  auto local = interpretScript(options, "g.inject(1).count(local)");
  ASSERT_TRUE(local.ok()) << errorName(*local.error);
  EXPECT_EQ(logs.count(kExecutorStarted), 1u);
  EXPECT_EQ(logs.count("Terminal step detected"), 0u);
  EXPECT_FALSE(options.scalarResult);
  EXPECT_TRUE(local.value.is(values::ValueKind::kList));
}

TEST_F(InterpretTest, ProfileReplacesTheResultsWithOneRowPerStep) {
  buildPeople();
  struct Case {
    std::string script;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"g.V().out().profile()", {"V", "out"}},
      {"g.inject(1, 2).unfold().profile()", {"inject", "unfold"}},
      {"g.profile()", {}},
  };
  for (const auto& c : cases) {
    auto rows = run(c.script);
    ASSERT_EQ(rows.size(), 1u) << c.script;
    ASSERT_TRUE(rows[0].is(values::ValueKind::kList)) << c.script;
    const auto& items = rows[0].get<values::ValueKind::kList>().items;
    ASSERT_EQ(items.size(), c.steps.size()) << c.script;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_TRUE(items[i].is(values::ValueKind::kMap));
      const values::ValueMap& row = items[i].get<values::ValueKind::kMap>();
      ASSERT_EQ(row.size(), 3u);
      EXPECT_EQ(row.entries()[0].first, "step");
      EXPECT_EQ(row.entries()[1].first, "count");
      EXPECT_EQ(row.entries()[2].first, "durationNanos");
      EXPECT_EQ(row.entries()[0].second, values::GremlinValue::ofString(c.steps[i])) << c.script;
      EXPECT_TRUE(row.entries()[1].second.is(values::ValueKind::kLong));
      EXPECT_TRUE(row.entries()[2].second.is(values::ValueKind::kLong));
    }
  }
}

// Two runs of one profiled traversal agree on everything but the time each step took:
// the check of the runs with failed allocations compares them so, and no other value
// loses anything to it.
TEST_F(InterpretTest, AnswersWithProfilesAreComparedWithoutTheirDurations) {
  buildPeople();
  const auto profiled = [](std::int64_t count, std::int64_t nanos) {
    values::ValueMap row;
    row.insert("step", values::GremlinValue::ofString("V"));
    row.insert("count", values::GremlinValue::ofLong(count));
    row.insert("durationNanos", values::GremlinValue::ofLong(nanos));
    return std::vector<values::GremlinValue>{values::GremlinValue::ofList({row})};
  };
  EXPECT_TRUE(korvane::testing::sameAnswer(profiled(3, 100), profiled(3, 250)));
  EXPECT_FALSE(korvane::testing::sameAnswer(profiled(3, 100), profiled(4, 100)));
  // A map of other keys keeps its every value.
  values::ValueMap other;
  other.insert("step", values::GremlinValue::ofString("V"));
  other.insert("durationNanos", values::GremlinValue::ofLong(1));
  values::ValueMap otherLater = other;
  otherLater.insert("durationNanos", values::GremlinValue::ofLong(2));
  EXPECT_FALSE(korvane::testing::sameAnswer(std::vector<values::GremlinValue>{other},
                                            std::vector<values::GremlinValue>{otherLater}));
  // Two real runs.
  auto first = run("g.V().out().profile()");
  auto second = run("g.V().out().profile()");
  EXPECT_TRUE(korvane::testing::sameAnswer(first, second));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(korvane::testing::isProfileRow(first[0].get<values::ValueKind::kList>().items[0]));
}

// groupCount().by(key) and group().by(key).by(count()) over a vertex scan are
// answered in the scan's own pass, without the executor: the same map as the
// executor's group table, key for key and in the same order.
class GroupCountShortcutTest : public ScriptFixture {
 protected:
  // Keys of every kind the group table tells apart or merges: equal numbers of
  // different kinds, texts, booleans, a stored null, NaN; some vertices lack the key.
  void SetUp() override {
    ScriptFixture::SetUp();
    const std::vector<std::optional<PropertyValue>> keys = {
        PropertyValue::ofString("x"),   PropertyValue::ofInteger(1),
        PropertyValue::ofLong(1),       std::nullopt,
        PropertyValue::ofDouble(1.0),   PropertyValue::ofString("y"),
        PropertyValue::ofBoolean(true), PropertyValue::ofNull(),
        PropertyValue::ofString("x"),   PropertyValue::ofDouble(std::nan("")),
        PropertyValue::ofFloat(2.0),    std::nullopt,
        PropertyValue::ofInteger(2),    PropertyValue::ofString(""),
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::vector<std::pair<std::string, PropertyValue>> props;
      if (keys[i]) props.emplace_back("k", *keys[i]);
      addVertex(i % 3 == 0 ? "b" : "a", std::move(props));
    }
  }

  // The results, and whether the executor ran. Run once (not under the injected
  // allocation failures, whose check compares answers with ==, which a NaN key never
  // passes).
  std::vector<values::GremlinValue> answer(const std::string& script, bool* executorRan) {
    korvane::testing::LogCapture logs;
    auto ran = session->run(script);
    EXPECT_TRUE(ran) << script << ": " << errorName(ran.error());
    auto results = ran ? std::move(*ran) : std::vector<values::GremlinValue>{};
    *executorRan = logs.count(kExecutorStarted) > 0;
    return results;
  }

  // The results as text, each map entry's key and value with its kind.
  static std::string text(const std::vector<values::GremlinValue>& results) {
    auto kind = [](const values::GremlinValue& v) {
      return values::formatBytecode(v) + "<" + std::string(values::valueTypeName(v.kind())) + ">";
    };
    std::string out;
    for (const auto& value : results) {
      if (const auto* map = value.getIf<values::ValueKind::kMap>()) {
        for (std::size_t i = 0; i < map->size(); ++i) {
          out += kind(map->keyAt(i)) + "=" + kind(map->entries()[i].second) + " ";
        }
      } else {
        out += kind(value);
      }
      out += ";";
    }
    return out;
  }
};

TEST_F(GroupCountShortcutTest, AnswersAsTheExecutorDoes) {
  const std::vector<std::string> sources = {"", ".hasLabel('a')", ".hasLabel('none')"};
  const std::vector<std::string> groupings = {
      ".groupCount().by('k')",           ".group().by('k').by(count())",
      ".group().by('k').by(__.count())", ".groupCount().by('missing')",
      ".groupCount().by(label)",         ".group().by(label).by(count())",
  };
  for (const auto& source : sources) {
    for (const auto& grouping : groupings) {
      const std::string script = "g.V()" + source + grouping;
      bool shortcutExecuted = true;
      bool referenceExecuted = false;
      const auto shortcut = answer(script, &shortcutExecuted);
      // dedup changes nothing a scan yields, but no shortcut takes it.
      const auto reference = answer("g.V()" + source + ".dedup()" + grouping, &referenceExecuted);
      EXPECT_FALSE(shortcutExecuted) << script;
      EXPECT_TRUE(referenceExecuted) << script;
      // The same keys and counts, of the same kinds, in the same order (compared as
      // text: a NaN key is never == itself).
      EXPECT_EQ(text(shortcut), text(reference)) << script;
    }
  }
  bool executed = false;
  // Vertices without the key are left out; none with it gives an empty map.
  const auto none = answer("g.V().groupCount().by('missing')", &executed);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].get<values::ValueKind::kMap>().size(), 0u);
  // Four of the five vertices of b have the key.
  const auto counts = answer("g.V().hasLabel('b').groupCount().by('k')", &executed);
  ASSERT_EQ(counts.size(), 1u);
  std::int64_t total = 0;
  for (const auto& [key, count] : counts[0].get<values::ValueKind::kMap>()) total += count.asLong();
  EXPECT_EQ(total, 4);
}

// Shapes the shortcut must leave to the executor: a by() that is no stored key, a
// grouped value that is no count, and steps after the map.
TEST_F(GroupCountShortcutTest, OtherShapesRunOnTheExecutor) {
  for (const char* script : {
           "g.V().groupCount().by(values('k'))",
           "g.V().group().by('k').by(values('k').count())",
           "g.V().group().by('k')",
           "g.V().groupCount().by('k').select(keys)",
           "g.V().out().groupCount().by('k')",
       }) {
    bool executed = false;
    answer(script, &executed);
    EXPECT_TRUE(executed) << script;
  }
}

// The pass looks at the run's limits every 1024 rows: a run stopped meanwhile ends
// with the limit's error rather than a map.
TEST_F(GroupCountShortcutTest, ThePassStopsWithTheRun) {
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (int i = 0; i < 1100; ++i) {
      auto id = graph.addVertex(txn, "many");
      if (!id) return fail(id.error());
      KORVANE_TRY_VOID(graph.setProperty(txn, *id, "k", PropertyValue::ofInteger(i % 7)));
    }
    return {};
  });
  std::atomic<bool> stopping{true};
  session->shutdownFlag = &stopping;
  EXPECT_EQ(runError("g.V().hasLabel('many').groupCount().by('k')"), Error::ShuttingDown);
  EXPECT_EQ(runError("g.V().group().by('k').by(count())"), Error::ShuttingDown);
  session->shutdownFlag = nullptr;
  auto counted = run("g.V().hasLabel('many').groupCount().by('k')");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].get<values::ValueKind::kMap>().size(), 7u);
}

TEST_F(GroupCountShortcutTest, ExplainNamesTheShortcut) {
  auto lines = run("g.V().hasLabel('a').groupCount().by('k').explain()");
  ASSERT_EQ(lines.size(), 1u);
  const auto& items = lines[0].get<values::ValueKind::kList>().items;
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().asString(),
            "shortcut: group_count_by_key, 'k' read in one cursor pass over label 'a'");
  lines = run("g.V().group().by('k').by(count()).explain()");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get<values::ValueKind::kList>().items.back().asString(),
            "shortcut: group_count_by_key, 'k' read in one cursor pass over every vertex");
}

}  // namespace
}  // namespace korvane::query
