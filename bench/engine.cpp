// What the executor costs above the store it reads.
//
// The social graph: 100,000 "person" vertices, each with an "age" (18-79) and 14
// random "knows" out-edges (1.4 M edges).
//   FilteredScan*   - g.V().hasLabel('person').has('age', gt(30)).count(), in-process
//                     and over loopback TCP (TESK), beside StoreLabelAgeScan: the same
//                     scan straight through the store's label scan and property reader.
//   TwoHop*         - g.V(x).out('knows').out('knows').count() for sampled x, in-process
//                     and over TCP, beside StoreTwoHop: the same walk through the store's
//                     adjacency iterator.
//
// The wide graph: 1,000,000 "person" vertices with an "age" (0-99) and no edges; the
// time per vertex of the executor road against the aggregate shortcut
// (g.V().values('age').sum() is answered without traversers):
//   PerVertex/...   - has('age',30).count(), has('age').values('age').sum(),
//                     values('age').sum(), out().count(), values('age') streamed.
// Each reports "per_vertex" (seconds per scanned vertex) and "rss_growth_MB": how far
// the run raised the process's peak resident size above what it was before.
//
// Run: scripts/bench engine [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/registry.h"
#include "engine/values/result_sink.h"
#include "server/net/listener.h"
#include "social_graph.h"
#include "store_walks.h"
#include "tesk_bench_client.h"

namespace {

using korvane::storage::Direction;
using korvane::storage::GraphStore;
using korvane::storage::Registry;
using korvane::storage::Transaction;

// Runs the same question along several roads and compares their cost: as a script in this process,
// as a script over TCP, and as a hand-written walk on the store. buildGraph makes each graph from
// a fixed seed, and socialGraph and wideGraph keep one of each for the whole run. runInProcess,
// TeskClient and storeOf are the entrances to the three roads, and all of them reach the one
// registry that the graph owns. The walks must ask exactly what the script texts ask, or the
// comparison loses its meaning.
constexpr std::uint64_t kPersons = 100000;
constexpr int kKnowsPerPerson = 14;
constexpr std::uint64_t kWideVertices = 1000000;
// Number of start vertices for the two-hop benchmarks. They step through the sample in order and
// start over after 1,024 queries.
constexpr std::size_t kSample = 1024;
// Has to equal the 30 written in kFilteredScan; otherwise the store scan and the scripts count
// different people.
constexpr std::int64_t kAgeThreshold = 30;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("engine bench", ok, what); }

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. It is a high-water mark for the
// whole process and never falls when memory is released.
double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// scratch is declared first and so destroyed last, after the registry that keeps its data in that
// directory.
struct Graph {
  korvane::bench::Scratch scratch;
  std::unique_ptr<Registry> registry;
  std::vector<std::uint64_t> sample;
  std::uint64_t vertices = 0;
  explicit Graph(const char* name) : scratch(name) {}
};

std::unique_ptr<Graph> buildGraph(const char* name, std::uint64_t vertices, int edgesPerVertex,
                                  int ageSpan, int ageBase) {
  auto graph = std::make_unique<Graph>(name);
  graph->vertices = vertices;
  auto registry =
      Registry::init((graph->scratch.path() / "data").string(), 16ull << 30, std::nullopt);
  check(registry.has_value(), "Registry::init");
  graph->registry = std::move(*registry);
  auto service = graph->registry->initDatabase("local");
  check(service.has_value(), "initDatabase");
  // The fixed seed makes runs comparable. One generator serves the graph and then the sample, so a
  // change in how many numbers the filling draws also changes which vertices are sampled.
  std::mt19937_64 random(42);
  const std::vector<std::uint64_t> ids =
      korvane::bench::fillSocialGraph((*service)->graph(),
                                      {.persons = vertices,
                                       .knowsPerPerson = edgesPerVertex,
                                       .ageBase = ageBase,
                                       .ageSpan = ageSpan},
                                      random);
  // Draws with replacement, so an id may occur more than once. vertices must not be zero.
  for (std::size_t i = 0; i < kSample; ++i) graph->sample.push_back(ids[random() % vertices]);
  return graph;
}

Graph& socialGraph() {
  // The last two arguments are the span and then the base: 62 ages from 18 upwards, 18 to 79.
  static std::unique_ptr<Graph> graph =
      buildGraph("engine_social", kPersons, kKnowsPerPerson, 62, 18);
  return *graph;
}

Graph& wideGraph() {
  static std::unique_ptr<Graph> graph = buildGraph("engine_wide", kWideVertices, 0, 100, 0);
  return *graph;
}

// The returned reference is used after the local service handle is gone, so it relies on the
// registry keeping the database open. "local" must be the name that buildGraph used.
GraphStore& storeOf(Graph& graph) {
  auto service = graph.registry->openExistingDatabase("local");
  check(service.has_value(), "openDatabase");
  return (*service)->graph();
}

// config and thread stay together for as long as the server runs, as stopping it needs both. The
// destructor stops the server before the members go, since destroying a std::thread that is still
// joinable would terminate the program.
struct Server {
  korvane::server::net::GraphServerConfig config;
  std::thread thread;
  std::uint16_t port = 0;
  explicit Server(Registry& registry) {
    port = korvane::bench::startServer(config, registry, thread);
  }
  ~Server() { korvane::bench::stopServer(config, thread); }
};

Server& socialServer() {
  // Calling socialGraph here finishes that static before this one. Statics are destroyed in
  // reverse order, so the server stops before the registry it serves goes away.
  static Server server(*socialGraph().registry);
  return server;
}

// Puts the number in place of the first "ID": with 512, kTwoHop begins "g.V(512)". The text must
// contain "ID", because replace throws when find returns npos. The copy leaves the pattern
// unchanged for the next call.
std::string withId(std::string text, std::uint64_t id) {
  text.replace(text.find("ID"), 2, std::to_string(id));
  return text;
}

// Results go to a sink that drops them, as the server's encoder would after writing.
void runInProcess(Graph& graph, const std::string& text) {
  korvane::values::DiscardingSink sink;
  korvane::query::ScriptRequest request{.database = "local", .script = text, .sink = &sink};
  check(korvane::query::executeGremlinScript(*graph.registry, request).has_value(),
        "executeGremlinScript");
}

const char* const kFilteredScan = "g.V().hasLabel('person').has('age', gt(30)).count()";
const char* const kTwoHop = "g.V(ID).out('knows').out('knows').count()";

void BM_FilteredScanInProcess(benchmark::State& state) {
  Graph& graph = socialGraph();
  for (auto _ : state) runInProcess(graph, kFilteredScan);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(graph.vertices));
}

// The 1 is the number of results, not the count itself: count() answers with a single value, while
// far more than one of the 100,000 people, aged 18 to 79, is over 30.
void BM_FilteredScanTcp(benchmark::State& state) {
  korvane::bench::TeskClient client(socialServer().port);
  for (auto _ : state) check(client.query(kFilteredScan) == 1, "filtered scan answer");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPersons));
}

void BM_StoreLabelAgeScan(benchmark::State& state) {
  GraphStore& store = storeOf(socialGraph());
  // One read transaction serves all iterations, so opening and ending it is not part of the time,
  // while each script run starts from the request.
  Transaction txn = store.beginRead().value();
  for (auto _ : state) {
    auto count = korvane::bench::scanLabelCountingAbove(store, txn, "person", "age", kAgeThreshold);
    benchmark::DoNotOptimize(count.above);
  }
  store.abort(txn);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPersons));
}

void BM_TwoHopInProcess(benchmark::State& state) {
  Graph& graph = socialGraph();
  std::size_t next = 0;
  for (auto _ : state) runInProcess(graph, withId(kTwoHop, graph.sample[next++ % kSample]));
}

void BM_TwoHopTcp(benchmark::State& state) {
  Graph& graph = socialGraph();
  korvane::bench::TeskClient client(socialServer().port);
  std::size_t next = 0;
  for (auto _ : state) {
    check(client.query(withId(kTwoHop, graph.sample[next++ % kSample])) == 1, "two-hop answer");
  }
}

void BM_StoreTwoHop(benchmark::State& state) {
  Graph& graph = socialGraph();
  GraphStore& store = storeOf(graph);
  Transaction txn = store.beginRead().value();
  std::size_t next = 0;
  // Calls each for every outgoing "knows" neighbour. next can fail, which ends the run, or succeed
  // with an empty entry, which marks the end of the edges.
  auto walk = [&](std::uint64_t from, auto&& each) {
    auto edges = store.adjacency(txn, from, Direction::kOut, "knows");
    check(edges.has_value(), "adjacency");
    for (;;) {
      auto entry = (*edges)->next();
      check(entry.has_value(), "adjacency next");
      if (!*entry) break;
      each((*entry)->neighbourId);
    }
  };
  for (auto _ : state) {
    std::int64_t count = 0;
    // The inner walk opens its own iterator while the outer one is still in use, both in the same
    // transaction. It counts paths, not distinct people: someone reached through two middles
    // counts twice, as in the script, which does not remove duplicates. Fourteen edges per person
    // give up to 14 * 14 = 196.
    walk(graph.sample[next++ % kSample],
         [&](std::uint64_t middle) { walk(middle, [&](std::uint64_t) { ++count; }); });
    benchmark::DoNotOptimize(count);
  }
  store.abort(txn);
}

void BM_PerVertex(benchmark::State& state, const char* text) {
  Graph& graph = wideGraph();
  // Read after the graph is built, so the build is not charged to the query. As the peak never
  // falls, a query that stays below an earlier peak reports 0, and the figure depends on what ran
  // before.
  const double before = peakRssMb();
  for (auto _ : state) runInProcess(graph, text);
  // A rate turned upside down gives time per vertex: ten iterations over 1,000,000 vertices in 2
  // seconds are 5,000,000 vertices a second, reported as 200 ns.
  state.counters["per_vertex"] =
      benchmark::Counter(static_cast<double>(state.iterations() * graph.vertices),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rss_growth_MB"] = peakRssMb() - before;
}

BENCHMARK(BM_FilteredScanInProcess)->Unit(benchmark::kMillisecond);
// The server does its work on other threads, which the CPU time of this one would miss, so the TCP
// benchmarks go by real time.
BENCHMARK(BM_FilteredScanTcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreLabelAgeScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHopInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoHopTcp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreTwoHop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PerVertex, has_age_30_count, "g.V().has('age',30).count()")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PerVertex, has_age_values_sum, "g.V().has('age').values('age').sum()")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PerVertex, values_sum_shortcut, "g.V().values('age').sum()")
    ->Unit(benchmark::kMillisecond);
// The wide graph has no edges, so this measures looking for neighbours at each vertex and finding
// none.
BENCHMARK_CAPTURE(BM_PerVertex, out_count, "g.V().out().count()")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PerVertex, values_streamed, "g.V().values('age')")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the program before any graph is built, which happens only once a
  // benchmark asks for one.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The peak of the whole process, including the building of the graphs that were used.
  std::printf("peak RSS %.0f MB\n", peakRssMb());
  return 0;
}
