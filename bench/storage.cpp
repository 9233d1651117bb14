// Graph storage in both layouts against plain LMDB holding the same rows.
//
// For N vertices (each with an integer "age", 0..79) and 10·N random edges (batches
// of 10,000 per write transaction):
//   Insert   - building the graph; through the Registry, so the log is on.
//   Adjacency - out-adjacency of random vertices, one read transaction.
//   ScanLabel - every vertex of one of four labels.
//   LabelPropertyScan - every vertex of the label "person" and its "age", counting
//     those above 30: the storage side of g.V().hasLabel('person').has('age', gt(30))
//     .count(), through verticesByLabel and a vertexPropertyReader.
// Insert and Adjacency run on Layout B (/layout_b) and on the older Layout A
// (/layout_a); the scans on Layout B.
// The Plain* variants write and read the same keys (vertex rows, property rows, edge
// rows and two link rows per edge) with bare LMDB calls: sorted big-endian keys, one
// cursor range per adjacency or label, one get per property, the value decoded in
// place. They are the floor the store (and the engine above it) is measured against.
//
// Run: scripts/bench storage   (N = 100,000 and 1,000,000)

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "bench_database.h"
#include "bench_support.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/registry.h"
#include "plain_lmdb.h"
#include "store_walks.h"

namespace {

namespace fs = std::filesystem;
using korvane::bench::eachVertexOfLabel;
using korvane::bench::openPlainEnv;
using korvane::bench::plainIntegerProperty;
using korvane::bench::val;
using korvane::storage::Direction;
using korvane::storage::GraphStore;
using korvane::storage::Registry;
using korvane::storage::Service;
using korvane::storage::StorageLayout;
using korvane::storage::Transaction;

constexpr std::uint64_t kMapSize = 32ull << 30;
constexpr int kEdgesPerVertex = 10;
constexpr int kBatch = 10000;
constexpr int kAdjacencyReads = 100000;
const char* const kVertexLabels[] = {"person", "place", "thing", "event"};
const char* const kEdgeLabels[] = {"knows", "likes", "visits"};
constexpr std::int64_t kAgeThreshold = 30;

// The age of the vertex with ordinal `i`: the same in both databases.
std::int64_t ageOf(std::uint64_t i) { return static_cast<std::int64_t>((i * 2654435761u) % 80); }

void check(bool ok, const char* what) { korvane::bench::checkOrExit("storage bench", ok, what); }

// A scratch folder removed when the program ends.
korvane::bench::Scratch& scratch() {
  static korvane::bench::Scratch s("storage");
  return s;
}

// The edges of a graph of n vertices: out and in as vertex ordinals, and a label.
struct EdgePlan {
  std::uint32_t out, in;
  std::uint8_t label;
};
std::vector<EdgePlan> planEdges(std::uint64_t n) {
  std::mt19937_64 random(42);
  std::vector<EdgePlan> edges(n * kEdgesPerVertex);
  for (auto& e : edges) {
    e.out = static_cast<std::uint32_t>(random() % n);
    e.in = static_cast<std::uint32_t>(random() % n);
    e.label = static_cast<std::uint8_t>(random() % std::size(kEdgeLabels));
  }
  return edges;
}

std::vector<std::uint64_t> sampleVertices(const std::vector<std::uint64_t>& ids) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> sample(kAdjacencyReads);
  for (auto& v : sample) v = ids[random() % ids.size()];
  return sample;
}

// ---- the store ----

struct GraphDb {
  std::unique_ptr<Registry> registry;
  std::shared_ptr<Service> service;
  std::vector<std::uint64_t> vertexIds;
  std::uint64_t edges = 0;
};

using GraphKey = std::pair<StorageLayout, std::uint64_t>;
std::map<GraphKey, std::unique_ptr<GraphDb>>& graphDbs() {
  static std::map<GraphKey, std::unique_ptr<GraphDb>> dbs;
  return dbs;
}

std::unique_ptr<GraphDb> buildGraph(StorageLayout layout, std::uint64_t n,
                                    const std::string& name) {
  auto db = std::make_unique<GraphDb>();
  const char* folder = layout == StorageLayout::kLayoutA ? "graph_a" : "graph";
  auto opened = korvane::bench::openBenchDatabase(scratch().path() / folder, kMapSize, name,
                                                  "storage bench", layout);
  db->registry = std::move(opened.registry);
  db->service = std::move(opened.service);
  GraphStore& graph = db->service->graph();

  db->vertexIds.reserve(n);
  for (std::uint64_t done = 0; done < n;) {
    Transaction txn = graph.beginWrite().value();
    for (int i = 0; i < kBatch && done < n; ++i, ++done) {
      auto id = graph.addVertex(txn, kVertexLabels[done % 4]);
      check(id.has_value(), "addVertex");
      check(
          graph
              .setProperty(txn, *id, "age", korvane::storage::PropertyValue::ofInteger(ageOf(done)))
              .has_value(),
          "setProperty");
      db->vertexIds.push_back(*id);
    }
    check(graph.commit(txn).has_value(), "commit");
  }
  const auto plan = planEdges(n);
  for (std::size_t done = 0; done < plan.size();) {
    Transaction txn = graph.beginWrite().value();
    for (int i = 0; i < kBatch && done < plan.size(); ++i, ++done) {
      const EdgePlan& e = plan[done];
      auto id =
          graph.addEdge(txn, db->vertexIds[e.out], db->vertexIds[e.in], kEdgeLabels[e.label], {});
      check(id.has_value(), "addEdge");
    }
    check(graph.commit(txn).has_value(), "commit");
  }
  db->edges = plan.size();
  return db;
}

GraphDb& graphDb(StorageLayout layout, std::uint64_t n) {
  auto& db = graphDbs()[{layout, n}];
  if (!db) db = buildGraph(layout, n, "read_" + std::to_string(n));
  return *db;
}

void BM_Insert(benchmark::State& state, StorageLayout layout) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto db = buildGraph(layout, n, "insert_" + std::to_string(n));
    state.PauseTiming();
    graphDbs()[{layout, n}] = std::move(db);  // the read benchmarks use it
    state.ResumeTiming();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * n * (1 + kEdgesPerVertex)));
}

void BM_Adjacency(benchmark::State& state, StorageLayout layout) {
  GraphDb& db = graphDb(layout, static_cast<std::uint64_t>(state.range(0)));
  GraphStore& graph = db.service->graph();
  const auto sample = sampleVertices(db.vertexIds);
  Transaction txn = graph.beginRead().value();
  // Map every sampled page once, so that both sides are measured warm.
  for (std::uint64_t v : sample) {
    auto links = graph.adjacency(txn, v, Direction::kOut, {});
    while ((*links)->next().value()) {
    }
  }
  std::size_t next = 0;
  std::int64_t edges = 0;
  for (auto _ : state) {
    auto links = graph.adjacency(txn, sample[next++ % sample.size()], Direction::kOut, {});
    check(links.has_value(), "adjacency");
    for (;;) {
      auto entry = (*links)->next();
      check(entry.has_value(), "adjacency next");
      if (!*entry) break;
      benchmark::DoNotOptimize((*entry)->neighbourId);
      ++edges;
    }
  }
  graph.abort(txn);
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsRate);
}

void BM_ScanLabel(benchmark::State& state) {
  GraphDb& db = graphDb(StorageLayout::kLayoutB, static_cast<std::uint64_t>(state.range(0)));
  GraphStore& graph = db.service->graph();
  Transaction txn = graph.beginRead().value();
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto scan = graph.verticesByLabel(txn, "place", nullptr);
    check(scan.has_value(), "verticesByLabel");
    for (;;) {
      auto id = (*scan)->next();
      check(id.has_value(), "scan next");
      if (!*id) break;
      benchmark::DoNotOptimize(**id);
      ++rows;
    }
  }
  graph.abort(txn);
  state.SetItemsProcessed(rows);
}

void BM_LabelPropertyScan(benchmark::State& state) {
  GraphDb& db = graphDb(StorageLayout::kLayoutB, static_cast<std::uint64_t>(state.range(0)));
  GraphStore& graph = db.service->graph();
  Transaction txn = graph.beginRead().value();
  std::int64_t rows = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    auto count = korvane::bench::scanLabelCountingAbove(graph, txn, "person", "age", kAgeThreshold);
    benchmark::DoNotOptimize(count.above);
    rows += count.rows;
    matched = count.above;
  }
  graph.abort(txn);
  state.SetItemsProcessed(rows);
  state.counters["matched"] = static_cast<double>(matched);
}

// ---- plain LMDB, the same rows ----

// The property id "age" gets in the store: the first vertex property key.
constexpr std::uint16_t kAgePropertyId = 1;

struct PlainDb {
  MDB_env* env = nullptr;
  MDB_dbi vertices = 0, properties = 0, edges = 0, links = 0;
  std::vector<std::uint64_t> vertexIds;
  ~PlainDb() {
    if (env) mdb_env_close(env);
  }
};

std::map<std::uint64_t, std::unique_ptr<PlainDb>>& plainDbs() {
  static std::map<std::uint64_t, std::unique_ptr<PlainDb>> dbs;
  return dbs;
}

std::unique_ptr<PlainDb> buildPlain(std::uint64_t n, const std::string& name) {
  using namespace korvane::storage::layout_b;
  auto db = std::make_unique<PlainDb>();
  db->env = openPlainEnv(scratch().path() / "plain" / name, kMapSize, 8, "storage bench");
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db->env, nullptr, 0, &txn);
  mdb_dbi_open(txn, "v", MDB_CREATE, &db->vertices);
  mdb_dbi_open(txn, "p", MDB_CREATE, &db->properties);
  mdb_dbi_open(txn, "e", MDB_CREATE, &db->edges);
  mdb_dbi_open(txn, "l", MDB_CREATE, &db->links);
  check(mdb_txn_commit(txn) == 0, "commit");

  db->vertexIds.reserve(n);
  for (std::uint64_t done = 0; done < n;) {
    mdb_txn_begin(db->env, nullptr, 0, &txn);
    for (int i = 0; i < kBatch && done < n; ++i, ++done) {
      std::uint64_t id = composeId(static_cast<std::uint32_t>(done % 4 + 1), done + 1).value();
      char key[8];
      korvane::storeBe<std::uint64_t>(key, id);
      MDB_val k = val(key, 8), v = val(nullptr, 0);
      check(mdb_put(txn, db->vertices, &k, &v, 0) == 0, "put vertex");
      const std::string propertyKey = propertyRowKey(id, kAgePropertyId);
      const std::string age =
          sortableValue(korvane::storage::PropertyValue::ofInteger(ageOf(done)));
      MDB_val pk = val(propertyKey.data(), propertyKey.size()), pv = val(age.data(), age.size());
      check(mdb_put(txn, db->properties, &pk, &pv, 0) == 0, "put property");
      db->vertexIds.push_back(id);
    }
    check(mdb_txn_commit(txn) == 0, "commit");
  }
  const auto plan = planEdges(n);
  for (std::size_t done = 0; done < plan.size();) {
    mdb_txn_begin(db->env, nullptr, 0, &txn);
    for (int i = 0; i < kBatch && done < plan.size(); ++i, ++done) {
      const EdgePlan& e = plan[done];
      const std::uint64_t out = db->vertexIds[e.out], in = db->vertexIds[e.in];
      const std::uint64_t edgeId = composeId(e.label + 1u, done + 1).value();
      char key[8];
      korvane::storeBe<std::uint64_t>(key, edgeId);
      const std::string ends = edgeRowValue(out, in);
      MDB_val k = val(key, 8), v = val(ends.data(), ends.size());
      check(mdb_put(txn, db->edges, &k, &v, 0) == 0, "put edge");
      for (const std::string& row :
           {linkRow(out, kLinkOut, in, edgeId), linkRow(in, kLinkIn, out, edgeId)}) {
        MDB_val lk = val(row.data(), row.size()), lv = val(nullptr, 0);
        check(mdb_put(txn, db->links, &lk, &lv, 0) == 0, "put link");
      }
    }
    check(mdb_txn_commit(txn) == 0, "commit");
  }
  return db;
}

PlainDb& plainDb(std::uint64_t n) {
  auto& db = plainDbs()[n];
  if (!db) db = buildPlain(n, "read_" + std::to_string(n));
  return *db;
}

void BM_PlainInsert(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto db = buildPlain(n, "insert_" + std::to_string(n));
    state.PauseTiming();
    plainDbs()[n] = std::move(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * n * (1 + kEdgesPerVertex)));
}

void BM_PlainAdjacency(benchmark::State& state) {
  PlainDb& db = plainDb(static_cast<std::uint64_t>(state.range(0)));
  const auto sample = sampleVertices(db.vertexIds);
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
  std::size_t next = 0;
  std::int64_t edges = 0;
  auto readOne = [&](std::uint64_t vertexId) {
    MDB_cursor* cursor = nullptr;
    mdb_cursor_open(txn, db.links, &cursor);
    char prefix[9];
    korvane::storeBe<std::uint64_t>(prefix, vertexId);
    prefix[8] = static_cast<char>(korvane::storage::layout_b::kLinkOut);
    MDB_val k = val(prefix, sizeof prefix), v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
         rc == 0 && k.mv_size == 25 && std::memcmp(k.mv_data, prefix, sizeof prefix) == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      benchmark::DoNotOptimize(korvane::loadBe64(static_cast<const char*>(k.mv_data) + 11));
      ++edges;
    }
    mdb_cursor_close(cursor);
  };
  for (std::uint64_t v : sample) readOne(v);  // warm, as for the store
  edges = 0;
  for (auto _ : state) readOne(sample[next++ % sample.size()]);
  mdb_txn_abort(txn);
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsRate);
}

void BM_PlainScanLabel(benchmark::State& state) {
  PlainDb& db = plainDb(static_cast<std::uint64_t>(state.range(0)));
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
  std::int64_t rows = 0;
  for (auto _ : state) {
    // "place" is the second label.
    eachVertexOfLabel(txn, db.vertices, 2, [&](const void* key) {
      benchmark::DoNotOptimize(key);
      ++rows;
    });
  }
  mdb_txn_abort(txn);
  state.SetItemsProcessed(rows);
}

// The raw floor of a filtered label scan: one cursor over the label's id range, one
// get of each vertex's property row, the integer decoded from its storage form in
// place (kind byte 3, then the value big-endian with its sign bit flipped).
void BM_PlainLabelPropertyScan(benchmark::State& state) {
  PlainDb& db = plainDb(static_cast<std::uint64_t>(state.range(0)));
  MDB_txn* txn = nullptr;
  mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
  std::int64_t rows = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    std::int64_t above = 0;
    // "person" is the first label.
    eachVertexOfLabel(txn, db.vertices, 1, [&](const void* key) {
      auto age = plainIntegerProperty(txn, db.properties, key, kAgePropertyId);
      if (age && *age > kAgeThreshold) ++above;
      ++rows;
    });
    benchmark::DoNotOptimize(above);
    matched = above;
  }
  mdb_txn_abort(txn);
  state.SetItemsProcessed(rows);
  state.counters["matched"] = static_cast<double>(matched);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(100000)->Arg(1000000); }

BENCHMARK_CAPTURE(BM_Insert, layout_b, StorageLayout::kLayoutB)
    ->Apply(sizes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Insert, layout_a, StorageLayout::kLayoutA)
    ->Apply(sizes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainInsert)
    ->Apply(sizes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Adjacency, layout_b, StorageLayout::kLayoutB)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Adjacency, layout_a, StorageLayout::kLayoutA)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAdjacency)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanLabel)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScanLabel)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelPropertyScan)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLabelPropertyScan)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
