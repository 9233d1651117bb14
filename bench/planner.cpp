// The planner against the interpreter on the social graph: 100,000 "person"
// vertices, each with a "name" and an "age" (18-79) and 14 random "knows" out-edges
// (1.4 M edges). Each query runs in-process twice: Planner/... on the default road
// (the planner takes what it compiles) and Interpreter/... with
// KORVANEDB_PLANNER_MODE=old. Store/... is the floor: the same reads straight
// through the store's label scan, property reader and counter.
// A road that cannot run a query yet reports the error instead of a time.
//
// Run: scripts/bench planner [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/registry.h"
#include "engine/values/result_sink.h"
#include "social_graph.h"

namespace {

using korvane::storage::GraphStore;
using korvane::storage::Registry;
using korvane::storage::Transaction;

constexpr std::uint64_t kPersons = 100000;
constexpr int kKnowsPerPerson = 14;
constexpr std::size_t kStartIds = 100;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("planner bench", ok, what); }

struct Graph {
  korvane::bench::Scratch scratch{"planner_social"};
  std::unique_ptr<Registry> registry;
  std::string startIds;  // "1, 2, ..." for g.V(ids)
};

Graph& socialGraph() {
  static std::unique_ptr<Graph> graph = [] {
    auto g = std::make_unique<Graph>();
    auto registry =
        Registry::init((g->scratch.path() / "data").string(), 16ull << 30, std::nullopt);
    check(registry.has_value(), "Registry::init");
    g->registry = std::move(*registry);
    auto service = g->registry->initDatabase("local");
    check(service.has_value(), "initDatabase");
    std::mt19937_64 random(42);
    const std::vector<std::uint64_t> ids = korvane::bench::fillSocialGraph(
        (*service)->graph(),
        {.persons = kPersons, .knowsPerPerson = kKnowsPerPerson, .names = true}, random);
    for (std::size_t i = 0; i < kStartIds; ++i) {
      if (i > 0) g->startIds += ", ";
      g->startIds += std::to_string(ids[random() % kPersons]);
    }
    return g;
  }();
  return *graph;
}

std::string queryText(int query) {
  switch (query) {
    case 0: return "g.V().hasLabel('person').values('name')";
    case 1: return "g.V().has('person','age',gt(30)).id()";
    case 2: return "g.V().hasLabel('person').order().by('age').limit(10).id()";
    case 3: return "g.V(" + socialGraph().startIds + ").out('knows').dedup().count()";
    default: return "g.V().count()";
  }
}

const char* const kQueryNames[] = {"label_values_name", "has_age_gt30_id", "order_by_age_top10",
                                   "ids_out_dedup_count", "count"};

void runQuery(benchmark::State& state, const char* mode) {
  Graph& graph = socialGraph();
  const std::string text = queryText(static_cast<int>(state.range(0)));
  korvane::query::MapEnvironment env;
  if (mode != nullptr) env.values["KORVANEDB_PLANNER_MODE"] = mode;
  state.SetLabel(kQueryNames[state.range(0)]);
  for (auto _ : state) {
    korvane::values::DiscardingSink sink;
    korvane::query::ScriptRequest request{
        .database = "local", .script = text, .sink = &sink, .environment = &env};
    auto ran = korvane::query::executeGremlinScript(*graph.registry, request);
    if (!ran) {
      state.SkipWithError(std::string(korvane::errorName(ran.error())).c_str());
      break;
    }
  }
}

void BM_Planner(benchmark::State& state) { runQuery(state, nullptr); }
void BM_Interpreter(benchmark::State& state) { runQuery(state, "old"); }

// The floor: label scan with one property read per vertex, or the store's counter.
void BM_Store(benchmark::State& state) {
  Graph& graph = socialGraph();
  auto service = graph.registry->openExistingDatabase("local");
  check(service.has_value(), "openDatabase");
  GraphStore& store = (*service)->graph();
  const std::string key = state.range(0) == 0 ? "name" : "age";
  state.SetLabel(state.range(0) == 0 ? "label_scan_read_name" : "label_scan_read_age");
  for (auto _ : state) {
    Transaction txn = store.beginRead().value();
    {
      auto scan = store.verticesByLabel(txn, "person", nullptr);
      check(scan.has_value(), "verticesByLabel");
      auto reader = store.vertexPropertyReader(txn, key);
      std::uint64_t read = 0;
      for (;;) {
        auto id = (*scan)->next();
        check(id.has_value(), "scan next");
        if (!*id) break;
        if (reader) {
          auto value = (*reader)->read(**id);
          check(value.has_value(), "read");
        } else {
          auto value = store.getVertexProperty(txn, **id, key);
          check(value.has_value(), "getVertexProperty");
        }
        ++read;
      }
      benchmark::DoNotOptimize(read);
    }
    store.abort(txn);
  }
}

BENCHMARK(BM_Planner)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpreter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
