// Queries per second through the graph server against the same queries run
// in-process, on one graph of 10,000 vertices with 10 out-edges each.
//
//   Tesk*       - a TESK client per benchmark thread over loopback TCP to a server
//                 in this process (1, 8 and 64 connections), one query in flight per
//                 connection: send the frame, read up to the end frame.
//   InProcess*  - runGremlinScript on the same Registry from as many threads.
// With one connection, server_cpu_us is the server's CPU time per request (the
// process's CPU time less the client thread's).
//
// The queries: g.V(id) (one vertex) and g.V(id).out().count() (one adjacency walk),
// with ids drawn from a fixed sample. The server logs at warning level here: at the
// default level every query writes one info line.
//
// Run: scripts/bench server

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "bench_database.h"
#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/registry.h"
#include "server/net/listener.h"
#include "tesk_bench_client.h"

namespace {

namespace fs = std::filesystem;
using korvane::storage::GraphStore;
using korvane::storage::Registry;
using korvane::storage::Transaction;

constexpr std::uint64_t kVertices = 10000;
constexpr int kEdgesPerVertex = 10;
constexpr std::size_t kSample = 4096;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("server bench", ok, what); }

struct World {
  korvane::bench::Scratch scratch{"server"};
  std::unique_ptr<Registry> registry;
  std::vector<std::uint64_t> sample;
  korvane::server::net::GraphServerConfig config;
  std::thread serverThread;
  std::uint16_t port = 0;
};

World* gWorld = nullptr;

void buildGraph(World& world) {
  auto db = korvane::bench::openBenchDatabase(world.scratch.path() / "data", 4ull << 30, "local",
                                              "server bench");
  world.registry = std::move(db.registry);
  GraphStore& graph = db.service->graph();
  std::vector<std::uint64_t> ids;
  Transaction txn = graph.beginWrite().value();
  for (std::uint64_t i = 0; i < kVertices; ++i) {
    auto id = graph.addVertex(txn, "person");
    check(id.has_value(), "addVertex");
    ids.push_back(*id);
  }
  std::mt19937_64 random(42);
  for (std::uint64_t i = 0; i < kVertices; ++i) {
    for (int e = 0; e < kEdgesPerVertex; ++e) {
      check(graph.addEdge(txn, ids[i], ids[random() % kVertices], "knows", {}).has_value(),
            "addEdge");
    }
  }
  check(graph.commit(txn).has_value(), "commit");
  for (std::size_t i = 0; i < kSample; ++i) world.sample.push_back(ids[random() % ids.size()]);
}

void startServer(World& world) {
  world.port = korvane::bench::startServer(world.config, *world.registry, world.serverThread);
}

void stopServer(World& world) { korvane::bench::stopServer(world.config, world.serverThread); }

std::string script(const std::string& form, std::uint64_t id) {
  std::string text = form;
  text.replace(text.find("ID"), 2, std::to_string(id));
  return text;
}

double cpuMicros(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// With one client, the process's CPU time less the client thread's is what the
// server spent: shown per request as server_cpu_us.
void runTesk(benchmark::State& state, const std::string& form) {
  korvane::bench::TeskClient client(gWorld->port);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 131;
  const double processBefore = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
  const double clientBefore = cpuMicros(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.query(script(form, gWorld->sample[next++ % kSample])));
  }
  if (state.threads() == 1 && state.iterations() > 0) {
    const double server = (cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - processBefore) -
                          (cpuMicros(CLOCK_THREAD_CPUTIME_ID) - clientBefore);
    state.counters["server_cpu_us"] = server / static_cast<double>(state.iterations());
  }
  state.SetItemsProcessed(state.iterations());
}

void runInProcess(benchmark::State& state, const std::string& form) {
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    std::string text = script(form, gWorld->sample[next++ % kSample]);
    korvane::query::ScriptRequest request{.database = "local", .script = text};
    auto result = korvane::query::runGremlinScript(*gWorld->registry, request);
    check(result.ok(), "runGremlinScript");
    benchmark::DoNotOptimize(result.value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TeskVertexById(benchmark::State& state) { runTesk(state, "g.V(ID)"); }
void BM_TeskOutCount(benchmark::State& state) { runTesk(state, "g.V(ID).out().count()"); }
void BM_InProcessVertexById(benchmark::State& state) { runInProcess(state, "g.V(ID)"); }
void BM_InProcessOutCount(benchmark::State& state) { runInProcess(state, "g.V(ID).out().count()"); }

#define KORVANE_THREADS ->Threads(1)->Threads(8)->Threads(64)->UseRealTime()
BENCHMARK(BM_TeskVertexById) KORVANE_THREADS;
BENCHMARK(BM_InProcessVertexById) KORVANE_THREADS;
BENCHMARK(BM_TeskOutCount) KORVANE_THREADS;
BENCHMARK(BM_InProcessOutCount) KORVANE_THREADS;

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  World world;
  gWorld = &world;
  buildGraph(world);
  // Each query's answer is checked once before anything is timed.
  {
    startServer(world);
    korvane::bench::TeskClient client(world.port);
    check(client.query(script("g.V(ID)", world.sample[0])) == 1, "g.V(id) answer");
    check(client.query(script("g.V(ID).out().count()", world.sample[0])) == 1, "count answer");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stopServer(world);
  return 0;
}
