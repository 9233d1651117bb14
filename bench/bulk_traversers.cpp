// Queries whose traversers multiply: bulked traversers (equal traversers merged with
// a count) against the raw walks that count the same thing.
//
//   CoreWalks/<road>   - a generated graph of 800 vertices and 7,800 edges: 40 hubs
//                        with 100 edges each among themselves, every other vertex
//                        with 5 edges into the hubs. g.V().repeat(out()).times(8)
//                        .count() counts exactly 40 × 100^8 + 760 × 5 × 100^7 =
//                        7.8 × 10^17 walks (a ninth hop would pass 2^63). The
//                        roads: "unrolled" (the loop the identifier walk answers),
//                        "loop" (a body the walk cannot take, so the loop's
//                        traversers merge), and the floor, a level-by-level count
//                        over GraphStore::adjacency.
//   GroupByCount       - the 100,000-person social graph (14 knows each):
//                        g.V().out().group().by('age').by(count()) over 1.4 million
//                        traversers, beside groupCount().by('age') and the floor (one
//                        pass over the edges reading each far vertex's age).
//   SocialRepeat3      - g.V().repeat(out()).times(3).count() on the social graph,
//                        beside the floor (the level-by-level count).
// Each query runs through executeGremlinScript with a sink that drops the result,
// so each includes parsing and the transaction, as a client's query would. A query
// that fails is reported with its error's name and the time it took to fail, so the
// file also measures builds in which such a query stops at the state bound.
//
// Run: scripts/bench bulk_traversers

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/values/result_sink.h"
#include "social_graph.h"

namespace {

using korvane::storage::Direction;
using korvane::storage::GraphStore;
using korvane::storage::Transaction;

void check(bool ok, const char* what) {
  korvane::bench::checkOrExit("bulk_traversers bench", ok, what);
}

struct Graph {
  korvane::bench::Scratch scratch;
  std::unique_ptr<korvane::storage::Registry> registry;
  std::shared_ptr<korvane::storage::Service> service;
  explicit Graph(const char* name) : scratch(name) {
    auto made = korvane::storage::Registry::init((scratch.path() / "data").string(), 8ull << 30,
                                                 std::nullopt);
    check(made.has_value(), "Registry::init");
    registry = std::move(*made);
    auto opened = registry->initDatabase("graph");
    check(opened.has_value(), "initDatabase");
    service = *opened;
  }
};

Graph& coreGraph() {
  static Graph* graph = [] {
    auto* out = new Graph("bulk_core");
    GraphStore& store = out->service->graph();
    std::mt19937_64 random(7);
    Transaction txn = store.beginWrite().value();
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 800; ++i) {
      auto id = store.addVertex(txn, "node");
      check(id.has_value(), "addVertex");
      ids.push_back(*id);
    }
    for (int hub = 0; hub < 40; ++hub) {
      for (int e = 0; e < 100; ++e) {
        check(store.addEdge(txn, ids[hub], ids[random() % 40], "link", {}).has_value(), "addEdge");
      }
    }
    for (int v = 40; v < 800; ++v) {
      for (int e = 0; e < 5; ++e) {
        check(store.addEdge(txn, ids[v], ids[random() % 40], "link", {}).has_value(), "addEdge");
      }
    }
    check(store.commit(txn).has_value(), "commit");
    return out;
  }();
  return *graph;
}

Graph& socialGraph() {
  static Graph* graph = [] {
    auto* out = new Graph("bulk_social");
    std::mt19937_64 random(42);
    korvane::bench::fillSocialGraph(out->service->graph(), {}, random);
    return out;
  }();
  return *graph;
}

// Runs a script once. A failed run (a build whose traversers hit the state bound)
// ends the benchmark with the error's name and the time the run took to fail.
bool runScript(Graph& graph, const std::string& script, benchmark::State& state) {
  korvane::values::DiscardingSink sink;
  korvane::query::ScriptRequest request{.database = "graph", .script = script, .sink = &sink};
  const auto start = std::chrono::steady_clock::now();
  auto ran = korvane::query::executeGremlinScript(*graph.registry, request);
  if (ran) return true;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::string what =
      std::string(korvane::errorName(ran.error())) + " after " + std::to_string(ms) + " ms";
  state.SkipWithError(what.c_str());
  return false;
}

// The one number a counting script answers; none when the script fails.
std::optional<std::int64_t> scriptCount(Graph& graph, const std::string& script) {
  korvane::values::CollectingSink sink;
  korvane::query::ScriptRequest request{.database = "graph", .script = script, .sink = &sink};
  auto ran = korvane::query::executeGremlinScript(*graph.registry, request);
  if (!ran) return std::nullopt;
  check(sink.values().size() == 1, "a counting script");
  const auto& value = sink.values().front();
  if (value.is(korvane::values::ValueKind::kInt)) return value.asInt();
  check(value.is(korvane::values::ValueKind::kLong), "a count");
  return value.asLong();
}

// The walks of `hops` out-steps from every vertex, counted level by level: the floor.
std::uint64_t countWalks(GraphStore& store, int hops) {
  Transaction txn = store.beginRead().value();
  std::unordered_map<std::uint64_t, std::uint64_t> level;
  auto scan = store.vertices(txn, nullptr);
  check(scan.has_value(), "vertices");
  for (;;) {
    auto id = (*scan)->next();
    check(id.has_value(), "vertices next");
    if (!*id) break;
    level[**id] = 1;
  }
  for (int hop = 0; hop < hops; ++hop) {
    std::unordered_map<std::uint64_t, std::uint64_t> next;
    for (const auto& [vertex, walks] : level) {
      auto links = store.adjacency(txn, vertex, Direction::kOut, "");
      check(links.has_value(), "adjacency");
      for (;;) {
        auto entry = (*links)->next();
        check(entry.has_value(), "adjacency next");
        if (!*entry) break;
        next[(*entry)->neighbourId] += walks;
      }
    }
    level.swap(next);
  }
  std::uint64_t total = 0;
  for (const auto& [vertex, walks] : level) total += walks;
  store.abort(txn);
  return total;
}

// A road that answers fast but wrong would make its figure meaningless: each is
// checked once against the floor's count.
void runCoreWalks(benchmark::State& state, const std::string& script) {
  Graph& graph = coreGraph();
  const std::optional<std::int64_t> walks = scriptCount(graph, script);
  if (walks) {
    check(static_cast<std::uint64_t>(*walks) == countWalks(graph.service->graph(), 8),
          "the engine counts the walks the floor counts");
    state.counters["walks"] = static_cast<double>(*walks);
  }
  for (auto _ : state) {
    if (!runScript(graph, script, state)) break;
  }
}

void BM_CoreWalksUnrolled(benchmark::State& state) {
  runCoreWalks(state, "g.V().repeat(out()).times(8).count()");
}

void BM_CoreWalksLoop(benchmark::State& state) {
  runCoreWalks(state, "g.V().repeat(out().hasLabel('node')).times(8).count()");
}

void BM_CoreWalksFloor(benchmark::State& state) {
  GraphStore& store = coreGraph().service->graph();
  std::uint64_t walks = 0;
  for (auto _ : state) benchmark::DoNotOptimize(walks = countWalks(store, 8));
  state.counters["walks"] = static_cast<double>(walks);
}

void BM_GroupByCount(benchmark::State& state) {
  Graph& graph = socialGraph();
  for (auto _ : state) {
    if (!runScript(graph, "g.V().out().group().by('age').by(count())", state)) break;
  }
}

void BM_GroupCount(benchmark::State& state) {
  Graph& graph = socialGraph();
  for (auto _ : state) {
    if (!runScript(graph, "g.V().out().groupCount().by('age')", state)) break;
  }
}

void BM_GroupByCountFloor(benchmark::State& state) {
  GraphStore& store = socialGraph().service->graph();
  for (auto _ : state) {
    Transaction txn = store.beginRead().value();
    std::unordered_map<std::int64_t, std::uint64_t> counts;
    auto scan = store.vertices(txn, nullptr);
    check(scan.has_value(), "vertices");
    for (;;) {
      auto id = (*scan)->next();
      check(id.has_value(), "vertices next");
      if (!*id) break;
      auto links = store.adjacency(txn, **id, Direction::kOut, "");
      check(links.has_value(), "adjacency");
      for (;;) {
        auto entry = (*links)->next();
        check(entry.has_value(), "adjacency next");
        if (!*entry) break;
        auto age = store.getVertexProperty(txn, (*entry)->neighbourId, "age");
        check(age.has_value() && age->has_value(), "age");
        ++counts[(**age).asInt()];
      }
    }
    benchmark::DoNotOptimize(counts.size());
    store.abort(txn);
  }
}

void BM_SocialRepeat3(benchmark::State& state) {
  Graph& graph = socialGraph();
  for (auto _ : state) {
    if (!runScript(graph, "g.V().repeat(out()).times(3).count()", state)) break;
  }
}

void BM_SocialRepeat3Floor(benchmark::State& state) {
  GraphStore& store = socialGraph().service->graph();
  for (auto _ : state) benchmark::DoNotOptimize(countWalks(store, 3));
}

}  // namespace

BENCHMARK(BM_CoreWalksUnrolled)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CoreWalksLoop)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CoreWalksFloor)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GroupByCount)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupCount)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupByCountFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SocialRepeat3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SocialRepeat3Floor)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
