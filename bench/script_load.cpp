// Loading a social graph through Gremlin scripts, as a client that has no bulk
// loader does: scripts of 5,000 elements sent by 4 writers at once, each script one
// durable commit.
//
//   ScriptLoad          - runGremlinScript in-process (the server's road without the
//                         network): first the persons, 5,000 per script, each
//                         addV('person').property('name', 'p<n>').property('age', <n>);
//                         then the "knows" edges, 5,000 per script, each
//                         V(<id>).addE('knows').to(V(<id>)).property('since', <year>),
//                         between persons drawn at random among the ids the first
//                         phase made.
//   ScriptLoadPaged     - the same scripts through the graph server in this process
//                         over loopback TCP: 4 plain TESK connections (paging on, as
//                         tesk, the remote backend and the library's client ask).
//   ScriptLoadWebSocket - the same over 4 WebSocket connections, GraphBinary eval
//                         requests as the official drivers send them.
//   PrepareEdgeScript   - what a connection does with one edge script before it
//                         runs: parse and compile it (prepareGremlinScript), per
//                         script of 5,000 edges, in one thread.
//   PlainFloor          - the floor: the same rows (a vertex row and two property rows per
//                person; an edge row, its property row and two link rows per edge,
//                after reading both endpoints' rows) put with bare LMDB calls, in one
//                write transaction per script of 5,000, committed with LMDB's sync,
//                from 4 threads taking turns on LMDB's write lock.
// The graph: 20,000 persons with 14 edges each (280,000 edges), 60 scripts; another
// number of persons with KORVANE_BENCH_PERSONS=<n>. The figures are wall seconds for
// the whole load and elements per second.
//
// Run: scripts/bench script_load (--benchmark_filter=Paged for one road)

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "bench_database.h"
#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/property_value.h"
#include "plain_lmdb.h"
#include "server/net/listener.h"
#include "server/ws/websocket_connection.h"
#include "tesk_bench_client.h"
#include "ws_bench_client.h"

namespace {

namespace fs = std::filesystem;

// The persons of the graph: KORVANE_BENCH_PERSONS when set, else 20,000.
std::uint64_t persons() {
  static const std::uint64_t count = [] {
    const char* text = std::getenv("KORVANE_BENCH_PERSONS");
    const std::uint64_t given = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return given > 0 ? given : std::uint64_t{20000};
  }();
  return count;
}
constexpr int kKnowsPerPerson = 14;
constexpr std::uint64_t kPerScript = 5000;
constexpr int kWriters = 4;
constexpr std::uint64_t kMapSize = 8ull << 30;

void check(bool ok, const char* what) {
  korvane::bench::checkOrExit("script load bench", ok, what);
}

korvane::bench::Scratch& scratch() {
  static korvane::bench::Scratch s("script_load");
  return s;
}

// The seconds per run of each half of the load, and the elements written per second.
void reportLoadTimes(benchmark::State& state, double vertexSeconds, double edgeSeconds,
                     std::size_t edgeCount) {
  const double n = static_cast<double>(state.iterations());
  state.counters["vertex_s"] = vertexSeconds / n;
  state.counters["edge_s"] = edgeSeconds / n;
  state.counters["total_s"] = (vertexSeconds + edgeSeconds) / n;
  state.counters["elements/s"] =
      static_cast<double>(persons() + edgeCount) / ((vertexSeconds + edgeSeconds) / n);
}

struct PlannedEdge {
  std::uint32_t from, to;
  std::uint32_t since;
};

// Edges between person numbers (0 .. persons()-1); the same for both benchmarks.
const std::vector<PlannedEdge>& plannedEdges() {
  static const std::vector<PlannedEdge> edges = [] {
    std::mt19937_64 random(17);
    std::vector<PlannedEdge> out;
    out.reserve(persons() * kKnowsPerPerson);
    for (std::uint32_t p = 0; p < persons(); ++p) {
      for (int k = 0; k < kKnowsPerPerson; ++k) {
        out.push_back({p, static_cast<std::uint32_t>(random() % persons()),
                       static_cast<std::uint32_t>(2000 + random() % 25)});
      }
    }
    return out;
  }();
  return edges;
}

// Runs `work(writer, chunk)` for chunks 0 .. chunks-1 on kWriters threads (writer 0
// .. kWriters-1), each taking the next chunk not yet taken.
template <typename Work>
void onWriters(std::uint64_t chunks, Work work) {
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (std::uint64_t chunk = next++; chunk < chunks; chunk = next++) work(w, chunk);
    });
  }
  for (auto& writer : writers) writer.join();
}

std::uint64_t chunksOf(std::uint64_t count) { return (count + kPerScript - 1) / kPerScript; }

std::string personScript(std::uint64_t chunk) {
  std::string script = "g";
  for (std::uint64_t p = chunk * kPerScript; p < std::min(persons(), (chunk + 1) * kPerScript);
       ++p) {
    script += ".addV('person').property('name', 'p" + std::to_string(p) + "').property('age', " +
              std::to_string(18 + p % 62) + ")";
  }
  return script;
}

std::string edgeScript(std::uint64_t chunk, const std::vector<std::uint64_t>& ids) {
  const auto& edges = plannedEdges();
  std::string script = "g";
  for (std::uint64_t e = chunk * kPerScript;
       e < std::min<std::uint64_t>(edges.size(), (chunk + 1) * kPerScript); ++e) {
    script += ".V(" + std::to_string(ids[edges[e].from]) + ").addE('knows').to(V(" +
              std::to_string(ids[edges[e].to]) + ")).property('since', " +
              std::to_string(edges[e].since) + ")";
  }
  return script;
}

void runScript(korvane::storage::Registry& registry, const std::string& script) {
  korvane::query::ScriptRequest request{.database = "load", .script = script};
  request.resultByteBudget = 1ull << 30;
  auto result = korvane::query::runGremlinScript(registry, request);
  if (!result.ok())
    std::fprintf(stderr, "script failed: %s\n",
                 std::string(korvane::errorName(*result.error)).c_str());
  check(result.ok(), "runGremlinScript");
}

// How the scripts reach the engine.
enum class Road { kInProcess, kTeskPaged, kWebSocket };

// The writers' way to the database of one round: in this process, or through a graph
// server on it with a connection per writer, opened before the clock starts.
class Writers {
 public:
  Writers(Road road, korvane::storage::Registry& registry) : road_(road), registry_(registry) {
    if (road == Road::kInProcess) return;
    config_.defaultDatabase = "load";
    config_.handlers.webSocket = korvane::server::ws::serveWebSocketConnection;
    port_ = korvane::bench::startServer(config_, registry, serverThread_);
    for (int w = 0; w < kWriters; ++w) {
      if (road == Road::kTeskPaged) {
        tesk_.push_back(std::make_unique<korvane::bench::TeskClient>(port_));
      } else {
        ws_.push_back(std::make_unique<korvane::bench::WebSocketGremlinClient>(port_, "load"));
      }
    }
  }
  ~Writers() {
    tesk_.clear();
    ws_.clear();
    if (road_ != Road::kInProcess) korvane::bench::stopServer(config_, serverThread_);
  }
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;

  // Runs `script` as writer `writer`; a failure ends the program.
  void run(int writer, const std::string& script) {
    switch (road_) {
      case Road::kInProcess: runScript(registry_, script); break;
      // Each script's traversal ends with the one element it added last.
      case Road::kTeskPaged:
        check(tesk_[static_cast<std::size_t>(writer)]->query(script) == 1, "TESK script");
        break;
      case Road::kWebSocket: ws_[static_cast<std::size_t>(writer)]->eval(script); break;
    }
  }

 private:
  Road road_;
  korvane::storage::Registry& registry_;
  korvane::server::net::GraphServerConfig config_;
  std::thread serverThread_;
  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<korvane::bench::TeskClient>> tesk_;
  std::vector<std::unique_ptr<korvane::bench::WebSocketGremlinClient>> ws_;
};

void loadThrough(benchmark::State& state, Road road) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  const auto& edges = plannedEdges();
  double vertexSeconds = 0;
  double edgeSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every round of every road loads into a database of its own.
    static int round = 0;
    auto db =
        korvane::bench::openBenchDatabase(scratch().path() / ("load" + std::to_string(round++)),
                                          kMapSize, "load", "script load bench");
    std::vector<std::string> personScripts;
    for (std::uint64_t c = 0; c < chunksOf(persons()); ++c)
      personScripts.push_back(personScript(c));
    auto writers = std::make_unique<Writers>(road, *db.registry);
    state.ResumeTiming();

    const std::int64_t start = korvane::monotonicNanos();
    onWriters(personScripts.size(),
              [&](int writer, std::uint64_t c) { writers->run(writer, personScripts[c]); });
    const std::int64_t verticesDone = korvane::monotonicNanos();

    state.PauseTiming();
    // The ids the load made, in the order of the persons' numbers.
    korvane::query::ScriptRequest request{.database = "load",
                                          .script =
                                              "g.V().hasLabel('person').project('n', 'id')"
                                              ".by('name').by(id())"};
    auto listed = korvane::query::runGremlinScript(*db.registry, request);
    check(listed.ok(), "list ids");
    std::vector<std::uint64_t> ids(persons());
    for (const auto& row : listed.value.get<korvane::values::ValueKind::kList>().items) {
      const auto& map = row.get<korvane::values::ValueKind::kMap>();
      const std::string& name = map.find("n")->asString();
      ids[std::stoull(name.substr(1))] = static_cast<std::uint64_t>(map.find("id")->asLong());
    }
    std::vector<std::string> scripts;
    for (std::uint64_t c = 0; c < chunksOf(edges.size()); ++c)
      scripts.push_back(edgeScript(c, ids));
    state.ResumeTiming();

    const std::int64_t edgesStart = korvane::monotonicNanos();
    onWriters(scripts.size(),
              [&](int writer, std::uint64_t c) { writers->run(writer, scripts[c]); });
    const std::int64_t end = korvane::monotonicNanos();
    vertexSeconds += static_cast<double>(verticesDone - start) / 1e9;
    edgeSeconds += static_cast<double>(end - edgesStart) / 1e9;

    state.PauseTiming();
    writers.reset();
    korvane::query::ScriptRequest count{.database = "load", .script = "g.E().count()"};
    auto counted = korvane::query::runGremlinScript(*db.registry, count);
    check(counted.ok(), "edge count");
    if (counted.value.asLong() != static_cast<std::int64_t>(edges.size())) {
      std::fprintf(stderr, "edges: %lld of %zu\n", static_cast<long long>(counted.value.asLong()),
                   edges.size());
    }
    check(counted.value.asLong() == static_cast<std::int64_t>(edges.size()), "edge count");
    state.ResumeTiming();
  }
  reportLoadTimes(state, vertexSeconds, edgeSeconds, edges.size());
}

void BM_ScriptLoad(benchmark::State& state) { loadThrough(state, Road::kInProcess); }
void BM_ScriptLoadPaged(benchmark::State& state) { loadThrough(state, Road::kTeskPaged); }
void BM_ScriptLoadWebSocket(benchmark::State& state) { loadThrough(state, Road::kWebSocket); }

void BM_PrepareEdgeScript(benchmark::State& state) {
  std::vector<std::uint64_t> ids(persons());
  for (std::uint64_t p = 0; p < persons(); ++p) ids[p] = (std::uint64_t{1} << 48) + p + 1;
  const std::string script = edgeScript(0, ids);
  for (auto _ : state) {
    auto prepared = korvane::query::prepareGremlinScript(script);
    check(prepared.has_value(), "prepareGremlinScript");
    benchmark::DoNotOptimize(prepared);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPerScript));
}

void BM_PlainFloor(benchmark::State& state) {
  using namespace korvane::storage::layout_b;
  using korvane::bench::val;
  using korvane::storage::PropertyValue;
  const auto& edges = plannedEdges();
  int round = 0;
  double vertexSeconds = 0;
  double edgeSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MDB_env* env = korvane::bench::openPlainEnv(
        scratch().path() / ("plain" + std::to_string(round++)), kMapSize, 8, "script load bench");
    MDB_txn* txn = nullptr;
    MDB_dbi v, vp, e, ep, l;
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, "v", MDB_CREATE, &v);
    mdb_dbi_open(txn, "vp", MDB_CREATE, &vp);
    mdb_dbi_open(txn, "e", MDB_CREATE, &e);
    mdb_dbi_open(txn, "ep", MDB_CREATE, &ep);
    mdb_dbi_open(txn, "l", MDB_CREATE, &l);
    check(mdb_txn_commit(txn) == 0, "commit");
    state.ResumeTiming();

    auto put = [&](MDB_txn* t, MDB_dbi dbi, std::string_view key, std::string_view value) {
      MDB_val k = val(key.data(), key.size()), d = val(value.data(), value.size());
      check(mdb_put(t, dbi, &k, &d, 0) == 0, "mdb_put");
    };
    // LMDB lets one writer in at a time; the others wait on its lock, as writers of
    // one database wait on its write lock.
    std::atomic<std::uint64_t> nextId{1};
    const std::int64_t start = korvane::monotonicNanos();
    onWriters(chunksOf(persons()), [&](int, std::uint64_t chunk) {
      MDB_txn* t = nullptr;
      check(mdb_txn_begin(env, nullptr, 0, &t) == 0, "mdb_txn_begin");
      for (std::uint64_t p = chunk * kPerScript; p < std::min(persons(), (chunk + 1) * kPerScript);
           ++p) {
        const std::uint64_t id = composeId(1, nextId++).value();
        put(t, v, u64Key(id), {});
        std::string name = "p";
        name += std::to_string(p);
        put(t, vp, propertyRowKey(id, 1), sortableValue(PropertyValue::ofString(std::move(name))));
        put(t, vp, propertyRowKey(id, 2),
            sortableValue(PropertyValue::ofInteger(static_cast<std::int64_t>(18 + p % 62))));
      }
      check(mdb_txn_commit(t) == 0, "commit");
    });
    const std::int64_t verticesDone = korvane::monotonicNanos();
    std::atomic<std::uint64_t> nextEdge{1};
    onWriters(chunksOf(edges.size()), [&](int, std::uint64_t chunk) {
      MDB_txn* t = nullptr;
      check(mdb_txn_begin(env, nullptr, 0, &t) == 0, "mdb_txn_begin");
      for (std::uint64_t i = chunk * kPerScript;
           i < std::min<std::uint64_t>(edges.size(), (chunk + 1) * kPerScript); ++i) {
        const PlannedEdge& edge = edges[i];
        const std::uint64_t out = composeId(1, edge.from + 1).value();
        const std::uint64_t in = composeId(1, edge.to + 1).value();
        for (std::uint64_t end : {out, in}) {
          const std::string key = u64Key(end);
          MDB_val k = val(key.data(), key.size()), d;
          check(mdb_get(t, v, &k, &d) == 0, "mdb_get endpoint");
        }
        const std::uint64_t edgeId = composeId(1, nextEdge++).value();
        put(t, e, u64Key(edgeId), edgeRowValue(out, in));
        put(t, ep, propertyRowKey(edgeId, 1), sortableValue(PropertyValue::ofInteger(edge.since)));
        put(t, l, linkRow(out, kLinkOut, in, edgeId), {});
        put(t, l, linkRow(in, kLinkIn, out, edgeId), {});
      }
      check(mdb_txn_commit(t) == 0, "commit");
    });
    const std::int64_t end = korvane::monotonicNanos();
    vertexSeconds += static_cast<double>(verticesDone - start) / 1e9;
    edgeSeconds += static_cast<double>(end - verticesDone) / 1e9;
    state.PauseTiming();
    mdb_env_close(env);
    state.ResumeTiming();
  }
  reportLoadTimes(state, vertexSeconds, edgeSeconds, edges.size());
}

BENCHMARK(BM_ScriptLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptLoadPaged)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptLoadWebSocket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareEdgeScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
