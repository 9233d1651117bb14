// Repeat loops against the plain out().out() road and the raw adjacency walk.
//
// A graph of 100,000 vertices with 14 random out-edges each ("knows"). For start
// vertices drawn at random, each benchmark answers "how many distinct vertices are
// two (or three) knows-hops away":
//   Repeat      - g.V(x).repeat(out('knows')).times(k).dedup().count()
//   RepeatTraversers - the same with .id() before the count: no identifier walk
//                 answers it, so every vertex reached is a traverser of the loop
//   OutOut      - g.V(x).out('knows').out('knows')[.out('knows')].dedup().count()
//   RawWalk     - the same walk on GraphStore::adjacency with a hash set of ids: the
//                 floor the engine is measured against.
//   PathWalk    - on the six-vertex "modern" graph, the first walk of ten steps and
//                 its path: g.V().repeat(both()).times(10).path().limit(1). Paths
//                 keep every walk apart (34,446 walks of ten steps, 58,794 traversers
//                 over the ten passes), so a loop run pass by pass makes them all
//                 before the limit takes one; walked
//                 depth first it stops after the first. PathWalk/0 is the same loop
//                 without path(), whose walks merge: the floor PathWalk/1 is
//                 measured against.
// The engine runs go through executeGremlinScript with a sink that drops the result,
// so each includes parsing the script and opening its transaction, as a client's
// query would. Every benchmark reports the
// median time per start vertex (median_us) besides Google Benchmark's mean.
//
// Run: scripts/bench repeat_loops

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/registry.h"
#include "engine/values/result_sink.h"
#include "tests/support/modern_graph.h"

namespace {

using korvane::storage::Direction;
using korvane::storage::GraphStore;
using korvane::storage::Transaction;

constexpr std::uint64_t kMapSize = 8ull << 30;
constexpr std::uint64_t kVertices = 100000;
constexpr int kEdgesPerVertex = 14;
constexpr int kBatch = 10000;
constexpr int kStarts = 500;

void check(bool ok, const char* what) {
  korvane::bench::checkOrExit("repeat_loops bench", ok, what);
}

struct Store {
  korvane::bench::Scratch scratch{"repeat_loops"};
  std::unique_ptr<korvane::storage::Registry> registry;
};

korvane::storage::Registry& registry() {
  static Store* s = [] {
    auto* out = new Store;
    auto made =
        korvane::storage::Registry::init((out->scratch.path() / "data").string(), kMapSize, {});
    check(made.has_value(), "Registry::init");
    out->registry = std::move(*made);
    return out;
  }();
  return *s->registry;
}

struct Graph {
  std::shared_ptr<korvane::storage::Service> service;
  std::vector<std::uint64_t> starts;
};

Graph& graph() {
  static Graph* g = [] {
    auto* out = new Graph;
    auto service = registry().initDatabase("graph");
    check(service.has_value(), "initDatabase");
    out->service = *service;
    GraphStore& store = out->service->graph();
    std::vector<std::uint64_t> ids;
    ids.reserve(kVertices);
    for (std::uint64_t done = 0; done < kVertices;) {
      Transaction txn = store.beginWrite().value();
      for (int i = 0; i < kBatch && done < kVertices; ++i, ++done) {
        auto id = store.addVertex(txn, "person");
        check(id.has_value(), "addVertex");
        ids.push_back(*id);
      }
      check(store.commit(txn).has_value(), "commit");
    }
    std::mt19937_64 random(42);
    const std::uint64_t edges = kVertices * kEdgesPerVertex;
    for (std::uint64_t done = 0; done < edges;) {
      Transaction txn = store.beginWrite().value();
      for (int i = 0; i < kBatch && done < edges; ++i, ++done) {
        std::uint64_t from = ids[done / kEdgesPerVertex];
        std::uint64_t to = ids[random() % ids.size()];
        check(store.addEdge(txn, from, to, "knows", {}).has_value(), "addEdge");
      }
      check(store.commit(txn).has_value(), "commit");
    }
    for (int i = 0; i < kStarts; ++i) out->starts.push_back(ids[random() % ids.size()]);
    return out;
  }();
  return *g;
}

// Runs `one` for each start vertex in turn, timing each, and reports the median.
template <class Fn>
void timePerStart(benchmark::State& state, Fn one) {
  Graph& g = graph();
  std::vector<double> micros;
  std::size_t next = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    one(g.starts[next++ % g.starts.size()]);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
            .count());
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

void runScript(const std::string& script, const std::string& database = "graph") {
  korvane::values::DiscardingSink sink;
  korvane::query::ScriptRequest request{.database = database, .script = script, .sink = &sink};
  check(korvane::query::executeGremlinScript(registry(), request).has_value(), "query");
}

// The modern graph, in a database of its own beside the large one.
const std::string& modernGraph() {
  static const std::string name = [] {
    for (const std::string& script : korvane::testing::modernGraphScripts()) {
      runScript(script, "modern");
    }
    return std::string("modern");
  }();
  return name;
}

void BM_Repeat(benchmark::State& state) {
  const auto hops = state.range(0);
  timePerStart(state, [&](std::uint64_t start) {
    runScript("g.V(" + std::to_string(start) + ").repeat(out('knows')).times(" +
              std::to_string(hops) + ").dedup().count()");
  });
}

void BM_RepeatTraversers(benchmark::State& state) {
  const auto hops = state.range(0);
  timePerStart(state, [&](std::uint64_t start) {
    runScript("g.V(" + std::to_string(start) + ").repeat(out('knows')).times(" +
              std::to_string(hops) + ").dedup().id().count()");
  });
}

void BM_OutOut(benchmark::State& state) {
  const auto hops = state.range(0);
  std::string chain;
  for (int i = 0; i < hops; ++i) chain += ".out('knows')";
  timePerStart(state, [&](std::uint64_t start) {
    runScript("g.V(" + std::to_string(start) + ")" + chain + ".dedup().count()");
  });
}

void BM_RawWalk(benchmark::State& state) {
  const auto hops = state.range(0);
  GraphStore& store = graph().service->graph();
  timePerStart(state, [&](std::uint64_t start) {
    Transaction txn = store.beginRead().value();
    std::vector<std::uint64_t> frontier{start};
    std::vector<std::uint64_t> reached;
    std::unordered_set<std::uint64_t> seen;
    for (int hop = 0; hop < hops; ++hop) {
      reached.clear();
      for (std::uint64_t v : frontier) {
        auto links = store.adjacency(txn, v, Direction::kOut, "knows");
        check(links.has_value(), "adjacency");
        for (;;) {
          auto entry = (*links)->next();
          check(entry.has_value(), "adjacency next");
          if (!*entry) break;
          reached.push_back((*entry)->neighbourId);
        }
      }
      frontier.swap(reached);
    }
    for (std::uint64_t v : frontier) seen.insert(v);
    benchmark::DoNotOptimize(seen.size());
    store.abort(txn);
  });
}

void BM_PathWalk(benchmark::State& state) {
  const std::string script = state.range(0) != 0 ? "g.V().repeat(both()).times(10).path().limit(1)"
                                                 : "g.V().repeat(both()).times(10).limit(1)";
  const std::string& database = modernGraph();
  std::vector<double> micros;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    runScript(script, database);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
            .count());
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

}  // namespace

BENCHMARK(BM_Repeat)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->Iterations(kStarts);
BENCHMARK(BM_RepeatTraversers)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->Iterations(kStarts);
BENCHMARK(BM_OutOut)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->Iterations(kStarts);
BENCHMARK(BM_RawWalk)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->Iterations(kStarts);
BENCHMARK(BM_PathWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(10);

BENCHMARK_MAIN();
