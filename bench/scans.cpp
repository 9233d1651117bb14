// Traversals over a generated social graph through the engine, each beside the raw
// LMDB walk that reads the same rows (the floor no engine can beat).
//
// The graph: N vertices (nine in ten "person", the rest "company"), each with an
// integer "age" (0..79), and 14·N edges: twelve random "knows" and two random
// "likes" out of every vertex. Layout B, one database; the plain LMDB copy holds the
// vertex, property and link rows of the same graph with the store's own key forms.
//
//   OneHopCount      g.V(x).out('knows').count()                 (id walk)
//   OneHopCountBatch the same from 64 start vertices in one query
//   TwoHopDistinct   g.V(x).out('knows').out('knows').dedup().count()
//   AgeFilterCount   g.V().hasLabel('person').has('age', gt(30)).count()   unindexed
//   AgeFilterIndexed the same with an index on "age"
//   AgeEquals*       g.V().hasLabel('person').has('age', 31).count(), without and with it
//   PersonAgeEquals* g.V().has('person', 'age', 31).count(), without and with it
//   AgeAbove*        g.V().has('age', gt(30)).count(), without and with it
//   TopTenByAge      g.V().hasLabel('person').order().by('age').limit(10)
//   TopTenByAgeDesc* g.V().hasLabel('person').order().by('age', desc).limit(10)
//                    .values('age'), without and with the index; the LayoutA variant
//                    on a Layout A database of the same vertices, indexed, no edges
//   GroupCountByAge  g.V().hasLabel('person').groupCount().by('age')
//   LabelCount       g.V().hasLabel('person').count()
// The Floor* variants walk the same rows with bare cursors and gets;
// FloorAgeFilterCursorPass reads the age rows with a second cursor moving forward
// beside the ids, the one pass a filtered scan needs; FloorIndex* count the rows of a
// property index table (the store's index row form) that an indexed count reads.
// FloorTopTenCursorPass keeps the ten oldest in a bounded heap over that pass,
// FloorIndexTopTenFromEnd walks the person rows of the age index from their end and
// takes ten (FloorIndexTopTenFromEndLayoutA the same over Layout A's index rows,
// which hold every label, looking up each row's label row), and
// FloorGroupCountCursorPass counts the ages over the pass.
//
// Run: build with -DKORVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   korvane_bench_scans --benchmark_min_time=1s

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/byte_order.h"
#include "bench_support.h"
#include "engine/storage/layout_a/layout_a_format.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/registry.h"
#include "plain_lmdb.h"
#include "support/script_runner.h"

namespace {

namespace fs = std::filesystem;
using korvane::storage::GraphStore;
using korvane::storage::PropertyValue;
using korvane::storage::Registry;
using korvane::storage::StorageLayout;
using korvane::storage::Transaction;
namespace la = korvane::storage::layout_a;
namespace lb = korvane::storage::layout_b;
using korvane::bench::eachVertexOfLabel;
using korvane::bench::openPlainEnv;
using korvane::bench::plainIntegerProperty;
using korvane::bench::val;

constexpr std::uint64_t kVertices = 100000;
constexpr int kKnowsPerVertex = 12;
constexpr int kLikesPerVertex = 2;
constexpr int kBatch = 20000;
constexpr std::uint64_t kMapSize = 16ull << 30;
constexpr std::int64_t kAgeThreshold = 30;
constexpr int kStarts = 64;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("scans bench", ok, what); }

korvane::bench::Scratch& scratch() {
  static korvane::bench::Scratch s("scans");
  return s;
}

std::int64_t ageOf(std::uint64_t i) { return static_cast<std::int64_t>((i * 2654435761u) % 80); }
bool isPerson(std::uint64_t i) { return i % 10 != 0; }

struct EdgePlan {
  std::uint32_t out, in;
  bool knows;
};

std::vector<EdgePlan> planEdges() {
  std::mt19937_64 random(42);
  std::vector<EdgePlan> edges;
  edges.reserve(kVertices * (kKnowsPerVertex + kLikesPerVertex));
  for (std::uint32_t v = 0; v < kVertices; ++v) {
    for (int i = 0; i < kKnowsPerVertex + kLikesPerVertex; ++i) {
      edges.push_back({v, static_cast<std::uint32_t>(random() % kVertices), i < kKnowsPerVertex});
    }
  }
  return edges;
}

// ---- the engine's database ----

struct Engine {
  std::unique_ptr<Registry> registry;
  std::unique_ptr<korvane::testing::ScriptSession> session;
  std::vector<std::uint64_t> ids;
  std::unique_ptr<korvane::testing::ScriptSession> indexed;
};

void buildGraph(Registry& registry, const std::string& name, std::vector<std::uint64_t>* ids,
                bool indexAge, bool withEdges = true) {
  auto service = registry.initDatabase(name);
  check(service.has_value(), "initDatabase");
  GraphStore& graph = (*service)->graph();
  std::vector<std::uint64_t> made;
  for (std::uint64_t done = 0; done < kVertices;) {
    Transaction txn = graph.beginWrite().value();
    for (int i = 0; i < kBatch && done < kVertices; ++i, ++done) {
      auto id = graph.addVertex(txn, isPerson(done) ? "person" : "company");
      check(id.has_value(), "addVertex");
      check(graph.setProperty(txn, *id, "age", PropertyValue::ofInteger(ageOf(done))).has_value(),
            "setProperty");
      made.push_back(*id);
    }
    check(graph.commit(txn).has_value(), "commit");
  }
  const auto plan = withEdges ? planEdges() : std::vector<EdgePlan>();
  for (std::size_t done = 0; done < plan.size();) {
    Transaction txn = graph.beginWrite().value();
    for (int i = 0; i < kBatch && done < plan.size(); ++i, ++done) {
      const EdgePlan& e = plan[done];
      check(
          graph.addEdge(txn, made[e.out], made[e.in], e.knows ? "knows" : "likes", {}).has_value(),
          "addEdge");
    }
    check(graph.commit(txn).has_value(), "commit");
  }
  if (indexAge) {
    Transaction txn = graph.beginWrite().value();
    check(graph.registerIndex(txn, "vertex", "", "age").has_value(), "registerIndex");
    check(graph.commit(txn).has_value(), "commit");
  }
  if (ids) *ids = std::move(made);
}

Engine& engine() {
  static std::unique_ptr<Engine> e = [] {
    auto out = std::make_unique<Engine>();
    auto registry = Registry::init((scratch().path() / "data").string(), kMapSize, std::nullopt);
    check(registry.has_value(), "Registry::init");
    out->registry = std::move(*registry);
    out->registry->newDatabaseLayout = StorageLayout::kLayoutB;
    buildGraph(*out->registry, "social", &out->ids, false);
    buildGraph(*out->registry, "social_indexed", nullptr, true);
    out->session = std::make_unique<korvane::testing::ScriptSession>(*out->registry, "social");
    out->indexed =
        std::make_unique<korvane::testing::ScriptSession>(*out->registry, "social_indexed");
    return out;
  }();
  return *e;
}

// The same vertices, indexed on age, in a Layout A database (made on first use).
korvane::testing::ScriptSession& layoutAIndexed() {
  static std::unique_ptr<korvane::testing::ScriptSession> session = [] {
    Registry& registry = *engine().registry;
    registry.newDatabaseLayout = StorageLayout::kLayoutA;
    buildGraph(registry, "social_indexed_a", nullptr, true, false);
    registry.newDatabaseLayout = StorageLayout::kLayoutB;
    return std::make_unique<korvane::testing::ScriptSession>(registry, "social_indexed_a");
  }();
  return *session;
}

std::vector<std::uint64_t> starts(const std::vector<std::uint64_t>& ids) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> out(kStarts);
  for (auto& v : out) v = ids[random() % ids.size()];
  return out;
}

std::int64_t runCount(korvane::testing::ScriptSession& session, const std::string& script) {
  auto result = session.run(script);
  check(result.has_value() && result->size() == 1, script.c_str());
  return (*result)[0].asLong();
}

// Runs a counting script every iteration; its count is shown under `counter`.
void countEach(benchmark::State& state, korvane::testing::ScriptSession& session,
               const std::string& script, const char* counter) {
  std::int64_t n = 0;
  for (auto _ : state) n = runCount(session, script);
  state.counters[counter] = static_cast<double>(n);
}

// ---- plain LMDB with the same rows ----

constexpr std::uint16_t kAgePropertyId = 1;
constexpr std::uint32_t kPersonLabel = 1;
constexpr std::uint32_t kCompanyLabel = 2;
constexpr std::uint16_t kKnowsLabel = 1;

struct Plain {
  MDB_env* env = nullptr;
  MDB_dbi vertices = 0, properties = 0, links = 0, index = 0;
  // Layout A's property index rows and vertex label rows of the same vertices.
  MDB_dbi indexA = 0, labelsA = 0;
  std::vector<std::uint64_t> ids;
  ~Plain() {
    if (env) mdb_env_close(env);
  }
};

Plain& plain() {
  static std::unique_ptr<Plain> p = [] {
    auto db = std::make_unique<Plain>();
    db->env = openPlainEnv(scratch().path() / "plain", kMapSize, 6, "scans bench");
    MDB_txn* txn = nullptr;
    mdb_txn_begin(db->env, nullptr, 0, &txn);
    mdb_dbi_open(txn, "v", MDB_CREATE, &db->vertices);
    mdb_dbi_open(txn, "p", MDB_CREATE, &db->properties);
    mdb_dbi_open(txn, "l", MDB_CREATE, &db->links);
    mdb_dbi_open(txn, "i", MDB_CREATE, &db->index);
    mdb_dbi_open(txn, "ai", MDB_CREATE, &db->indexA);
    mdb_dbi_open(txn, "al", MDB_CREATE, &db->labelsA);
    check(mdb_txn_commit(txn) == 0, "commit");
    std::uint64_t counters[3] = {0, 0, 0};
    for (std::uint64_t done = 0; done < kVertices;) {
      mdb_txn_begin(db->env, nullptr, 0, &txn);
      for (int i = 0; i < kBatch && done < kVertices; ++i, ++done) {
        const std::uint32_t label = isPerson(done) ? kPersonLabel : kCompanyLabel;
        const std::uint64_t id = lb::composeId(label, ++counters[label]).value();
        char key[8];
        korvane::storeBe<std::uint64_t>(key, id);
        MDB_val k = val(key, 8), v = val(nullptr, 0);
        check(mdb_put(txn, db->vertices, &k, &v, 0) == 0, "put vertex");
        const std::string pk = lb::propertyRowKey(id, kAgePropertyId);
        const std::string age = lb::sortableValue(PropertyValue::ofInteger(ageOf(done)));
        MDB_val pkv = val(pk.data(), pk.size()), pv = val(age.data(), age.size());
        check(mdb_put(txn, db->properties, &pkv, &pv, 0) == 0, "put property");
        std::array<std::uint8_t, lb::kIndexRowCapacity> row;
        const std::size_t length = lb::buildIndexRow(
            label, kAgePropertyId, PropertyValue::ofInteger(ageOf(done)), lb::counterOf(id), row);
        MDB_val ik = val(row.data(), length), iv = val(nullptr, 0);
        check(mdb_put(txn, db->index, &ik, &iv, 0) == 0, "put index row");
        std::string rowA = la::indexRowPrefix("age").value();
        rowA += la::encodeIndexValue(PropertyValue::ofInteger(ageOf(done)));
        korvane::appendBe64(rowA, done + 1);
        const std::string labelRowA = la::labelIndexKey(label, done + 1);
        MDB_val ak = val(rowA.data(), rowA.size()), lk = val(labelRowA.data(), labelRowA.size());
        check(mdb_put(txn, db->indexA, &ak, &iv, 0) == 0, "put Layout A index row");
        check(mdb_put(txn, db->labelsA, &lk, &iv, 0) == 0, "put Layout A label row");
        db->ids.push_back(id);
      }
      check(mdb_txn_commit(txn) == 0, "commit");
    }
    const auto plan = planEdges();
    std::uint64_t edgeCounters[3] = {0, 0, 0};
    for (std::size_t done = 0; done < plan.size();) {
      mdb_txn_begin(db->env, nullptr, 0, &txn);
      for (int i = 0; i < kBatch && done < plan.size(); ++i, ++done) {
        const EdgePlan& e = plan[done];
        const std::uint32_t label = e.knows ? 1 : 2;
        const std::uint64_t edgeId = lb::composeId(label, ++edgeCounters[label]).value();
        const std::uint64_t out = db->ids[e.out], in = db->ids[e.in];
        for (const std::string& row : {lb::linkRow(out, lb::kLinkOut, in, edgeId),
                                       lb::linkRow(in, lb::kLinkIn, out, edgeId)}) {
          MDB_val k = val(row.data(), row.size()), v = val(nullptr, 0);
          check(mdb_put(txn, db->links, &k, &v, 0) == 0, "put link");
        }
      }
      check(mdb_txn_commit(txn) == 0, "commit");
    }
    return db;
  }();
  return *p;
}

// Calls `fn` with the out-neighbour of every "knows" link of `vertex`.
template <class Fn>
void knowsOf(MDB_txn* txn, MDB_dbi links, std::uint64_t vertex, Fn&& fn) {
  MDB_cursor* cursor = nullptr;
  mdb_cursor_open(txn, links, &cursor);
  char prefix[11];
  korvane::storeBe<std::uint64_t>(prefix, vertex);
  prefix[8] = static_cast<char>(lb::kLinkOut);
  korvane::storeBe<std::uint16_t>(prefix + 9, kKnowsLabel);
  MDB_val k = val(prefix, sizeof prefix), v;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
       rc == 0 && k.mv_size == 25 && std::memcmp(k.mv_data, prefix, sizeof prefix) == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    fn(korvane::loadBe64(static_cast<const char*>(k.mv_data) + 11));
  }
  mdb_cursor_close(cursor);
}

struct PlainRead {
  explicit PlainRead(Plain& db) : db(db) { mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn); }
  ~PlainRead() { mdb_txn_abort(txn); }
  // The engine looks up a traversal's start vertex: so does the floor.
  void lookUpVertex(std::uint64_t id) {
    char key[8];
    korvane::storeBe<std::uint64_t>(key, id);
    MDB_val k = val(key, 8), v;
    check(mdb_get(txn, db.vertices, &k, &v) == 0, "get vertex");
  }
  Plain& db;
  MDB_txn* txn = nullptr;
};

// ---- the benchmarks ----

void BM_OneHopCount(benchmark::State& state) {
  Engine& e = engine();
  const auto from = starts(e.ids);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        runCount(*e.session,
                 "g.V(" + std::to_string(from[next++ % from.size()]) + ").out('knows').count()"));
  }
}

void BM_FloorOneHopCount(benchmark::State& state) {
  PlainRead read(plain());
  const auto from = starts(read.db.ids);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::uint64_t start = from[next++ % from.size()];
    read.lookUpVertex(start);
    std::int64_t n = 0;
    knowsOf(read.txn, read.db.links, start, [&](std::uint64_t) { ++n; });
    benchmark::DoNotOptimize(n);
  }
}

// The same walk from 64 vertices in one query: the per-query cost (parse, compile,
// transaction) spread out, so what is left is the walk itself.
void BM_OneHopCountBatch(benchmark::State& state) {
  Engine& e = engine();
  std::string script = "g.V(";
  for (std::size_t i = 0; i < kStarts; ++i) {
    script += (i ? ", " : "") + std::to_string(starts(e.ids)[i]);
  }
  script += ").out('knows').count()";
  for (auto _ : state) benchmark::DoNotOptimize(runCount(*e.session, script));
}

// The same 64 walks through the GraphStore interface (getVertex, outNeighbors): what
// the store itself costs above the floor.
void BM_StoreOneHopCountBatch(benchmark::State& state) {
  Engine& e = engine();
  auto service = e.registry->initDatabase("social");
  check(service.has_value(), "initDatabase");
  GraphStore& graph = (*service)->graph();
  Transaction txn = graph.beginRead().value();
  const auto from = starts(e.ids);
  for (auto _ : state) {
    std::int64_t n = 0;
    for (std::uint64_t start : from) {
      check(graph.getVertex(txn, start).has_value(), "getVertex");
      auto neighbours = graph.outNeighbors(txn, start, "knows");
      check(neighbours.has_value(), "outNeighbors");
      while ((*neighbours)->next().value()) ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  graph.abort(txn);
}

void BM_FloorOneHopCountBatch(benchmark::State& state) {
  PlainRead read(plain());
  const auto from = starts(read.db.ids);
  for (auto _ : state) {
    std::int64_t n = 0;
    for (std::uint64_t start : from) {
      read.lookUpVertex(start);
      knowsOf(read.txn, read.db.links, start, [&](std::uint64_t) { ++n; });
    }
    benchmark::DoNotOptimize(n);
  }
}

void BM_TwoHopDistinct(benchmark::State& state) {
  Engine& e = engine();
  const auto from = starts(e.ids);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        runCount(*e.session, "g.V(" + std::to_string(from[next++ % from.size()]) +
                                 ").out('knows').out('knows').dedup().count()"));
  }
}

void BM_FloorTwoHopDistinct(benchmark::State& state) {
  PlainRead read(plain());
  const auto from = starts(read.db.ids);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::uint64_t start = from[next++ % from.size()];
    read.lookUpVertex(start);
    std::unordered_set<std::uint64_t> seen;
    knowsOf(read.txn, read.db.links, start, [&](std::uint64_t first) {
      knowsOf(read.txn, read.db.links, first, [&](std::uint64_t second) { seen.insert(second); });
    });
    benchmark::DoNotOptimize(seen.size());
  }
}

void BM_AgeFilterCount(benchmark::State& state) {
  countEach(state, *engine().session, "g.V().hasLabel('person').has('age', gt(30)).count()",
            "matched");
}

void BM_AgeFilterIndexed(benchmark::State& state) {
  countEach(state, *engine().indexed, "g.V().hasLabel('person').has('age', gt(30)).count()",
            "matched");
}

// A selective condition (one age in eighty), without and with the index.
void BM_AgeEqualsCount(benchmark::State& state) {
  countEach(state, *engine().session, "g.V().hasLabel('person').has('age', 31).count()", "matched");
}

void BM_AgeEqualsIndexed(benchmark::State& state) {
  countEach(state, *engine().indexed, "g.V().hasLabel('person').has('age', 31).count()", "matched");
}

// One cursor over the person id range, one get of each age row, decoded in place.
void BM_FloorAgeFilterCount(benchmark::State& state) {
  PlainRead read(plain());
  std::int64_t matched = 0;
  for (auto _ : state) {
    std::int64_t above = 0;
    eachVertexOfLabel(read.txn, read.db.vertices, kPersonLabel, [&](const void* key) {
      auto age = plainIntegerProperty(read.txn, read.db.properties, key, kAgePropertyId);
      if (age && *age > kAgeThreshold) ++above;
    });
    matched = above;
  }
  state.counters["matched"] = static_cast<double>(matched);
}

// Calls `fn(age)` for every person's age stored as an integer (kind byte 3, then the
// value big-endian with its sign bit flipped).
template <class Fn>
void eachPersonAge(PlainRead& read, Fn&& fn) {
  korvane::bench::eachPropertyOfLabel(
      read.txn, read.db.vertices, read.db.properties, kPersonLabel, kAgePropertyId,
      [&](std::string_view v) {
        if (v.size() == 9 && static_cast<unsigned char>(v[0]) == 3) {
          fn(static_cast<std::int64_t>(korvane::loadBe64(v.data() + 1) ^ (std::uint64_t{1} << 63)));
        }
      });
}

// The single cursor pass: the person ids from one cursor, their age rows from a
// second cursor that only moves forward beside it (the rows are keyed by vertex id).
void BM_FloorAgeFilterCursorPass(benchmark::State& state) {
  PlainRead read(plain());
  std::int64_t matched = 0;
  for (auto _ : state) {
    std::int64_t above = 0;
    eachPersonAge(read, [&](std::int64_t age) {
      if (age > kAgeThreshold) ++above;
    });
    matched = above;
  }
  state.counters["matched"] = static_cast<double>(matched);
}

// The exact forms an index answers: a label with an equality, and a range over
// every label.
void BM_PersonAgeEqualsCount(benchmark::State& state) {
  countEach(state, *engine().session, "g.V().has('person', 'age', 31).count()", "matched");
}

void BM_PersonAgeEqualsIndexed(benchmark::State& state) {
  countEach(state, *engine().indexed, "g.V().has('person', 'age', 31).count()", "matched");
}

void BM_AgeAboveCount(benchmark::State& state) {
  countEach(state, *engine().session, "g.V().has('age', gt(30)).count()", "matched");
}

void BM_AgeAboveIndexed(benchmark::State& state) {
  countEach(state, *engine().indexed, "g.V().has('age', gt(30)).count()", "matched");
}

// Counts the index rows of `label`'s age section from the form of `from` on:
// `accept` gets each row's order against that form and answers 1 (count it), 0 (pass
// over it) or -1 (stop).
template <class Accept>
std::int64_t countIndexRows(PlainRead& read, std::uint32_t label, std::int64_t from,
                            Accept&& accept) {
  std::array<std::uint8_t, lb::kIndexRowCapacity> start;
  const std::size_t length = lb::buildIndexRow(static_cast<std::uint16_t>(label), kAgePropertyId,
                                               PropertyValue::ofInteger(from), 0, start);
  MDB_cursor* cursor = nullptr;
  mdb_cursor_open(read.txn, read.db.index, &cursor);
  MDB_val k = val(start.data(), length - 6), v;
  std::int64_t rows = 0;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
       rc == 0 && k.mv_size == length && std::memcmp(k.mv_data, start.data(), 4) == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    const std::string_view form(static_cast<const char*>(k.mv_data) + 4, length - 10);
    const std::string_view bound(reinterpret_cast<const char*>(start.data()) + 4, length - 10);
    const int verdict = accept(form.compare(bound));
    if (verdict < 0) break;
    rows += verdict;
  }
  mdb_cursor_close(cursor);
  return rows;
}

void BM_FloorIndexEqualsCount(benchmark::State& state) {
  PlainRead read(plain());
  std::int64_t matched = 0;
  for (auto _ : state) {
    matched = countIndexRows(read, kPersonLabel, 31, [](int order) { return order == 0 ? 1 : -1; });
  }
  state.counters["matched"] = static_cast<double>(matched);
}

void BM_FloorIndexRangeCount(benchmark::State& state) {
  PlainRead read(plain());
  std::int64_t matched = 0;
  for (auto _ : state) {
    std::int64_t rows = 0;
    for (std::uint32_t label : {kPersonLabel, kCompanyLabel}) {
      // Rows of the bound itself come first and are passed over.
      rows += countIndexRows(read, label, 30, [](int order) { return order > 0 ? 1 : 0; });
    }
    matched = rows;
  }
  state.counters["matched"] = static_cast<double>(matched);
}

void BM_TopTenByAge(benchmark::State& state) {
  Engine& e = engine();
  for (auto _ : state) {
    auto result = e.session->run("g.V().hasLabel('person').order().by('age').limit(10)");
    check(result.has_value() && result->size() == 10, "top ten");
  }
}

const std::string kTopTenDesc =
    "g.V().hasLabel('person').order().by('age', desc).limit(10).values('age')";

void topTen(benchmark::State& state, korvane::testing::ScriptSession& session) {
  std::int64_t first = 0;
  for (auto _ : state) {
    auto result = session.run(kTopTenDesc);
    check(result.has_value() && result->size() == 10, "top ten desc");
    first = (*result)[0].asLong();
  }
  state.counters["oldest"] = static_cast<double>(first);
}

void BM_TopTenByAgeDesc(benchmark::State& state) { topTen(state, *engine().session); }
void BM_TopTenByAgeDescIndexed(benchmark::State& state) { topTen(state, *engine().indexed); }
void BM_TopTenByAgeDescIndexedLayoutA(benchmark::State& state) { topTen(state, layoutAIndexed()); }

void BM_FloorTopTenCursorPass(benchmark::State& state) {
  PlainRead read(plain());
  std::int64_t first = 0;
  for (auto _ : state) {
    // A min-heap of the ten largest: its front is the smallest kept.
    std::vector<std::int64_t> kept;
    eachPersonAge(read, [&](std::int64_t age) {
      if (kept.size() < 10) {
        kept.push_back(age);
        std::push_heap(kept.begin(), kept.end(), std::greater<>());
      } else if (age > kept.front()) {
        std::pop_heap(kept.begin(), kept.end(), std::greater<>());
        kept.back() = age;
        std::push_heap(kept.begin(), kept.end(), std::greater<>());
      }
    });
    std::sort_heap(kept.begin(), kept.end(), std::greater<>());
    first = kept.front();
  }
  state.counters["oldest"] = static_cast<double>(first);
}

void BM_FloorIndexTopTenFromEnd(benchmark::State& state) {
  PlainRead read(plain());
  std::int64_t taken = 0;
  for (auto _ : state) {
    // The first row past the person section, then back from there.
    char after[4];
    korvane::storeBe<std::uint16_t>(after, static_cast<std::uint16_t>(kPersonLabel));
    korvane::storeBe<std::uint16_t>(after + 2, kAgePropertyId + 1);
    MDB_cursor* cursor = nullptr;
    mdb_cursor_open(read.txn, read.db.index, &cursor);
    MDB_val k = val(after, sizeof after), v;
    int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
    rc = rc == 0 ? mdb_cursor_get(cursor, &k, &v, MDB_PREV)
                 : mdb_cursor_get(cursor, &k, &v, MDB_LAST);
    std::int64_t rows = 0;
    std::uint64_t ids = 0;
    for (; rc == 0 && rows < 10 && std::memcmp(k.mv_data, after, 2) == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_PREV)) {
      ids ^= korvane::loadBe64(static_cast<const char*>(k.mv_data) + k.mv_size - 8);
      ++rows;
    }
    mdb_cursor_close(cursor);
    benchmark::DoNotOptimize(ids);
    taken = rows;
  }
  state.counters["taken"] = static_cast<double>(taken);
}

void BM_FloorIndexTopTenFromEndLayoutA(benchmark::State& state) {
  PlainRead read(plain());
  const std::string prefix = la::indexRowPrefix("age").value();
  const std::string after = prefix + static_cast<char>(la::kNumberIndexKind + 1);
  std::int64_t taken = 0;
  for (auto _ : state) {
    MDB_cursor* cursor = nullptr;
    mdb_cursor_open(read.txn, read.db.indexA, &cursor);
    MDB_val k = val(after.data(), after.size()), v;
    int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
    rc = rc == 0 ? mdb_cursor_get(cursor, &k, &v, MDB_PREV)
                 : mdb_cursor_get(cursor, &k, &v, MDB_LAST);
    std::int64_t rows = 0;
    std::uint64_t ids = 0;
    for (; rc == 0 && rows < 10 && k.mv_size > prefix.size() &&
           std::memcmp(k.mv_data, prefix.data(), prefix.size()) == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_PREV)) {
      const std::uint64_t id =
          korvane::loadBe64(static_cast<const char*>(k.mv_data) + k.mv_size - 8);
      const std::string labelRow = la::labelIndexKey(kPersonLabel, id);
      MDB_val lk = val(labelRow.data(), labelRow.size()), lv;
      if (mdb_get(read.txn, read.db.labelsA, &lk, &lv) != 0) continue;
      ids ^= id;
      ++rows;
    }
    mdb_cursor_close(cursor);
    benchmark::DoNotOptimize(ids);
    taken = rows;
  }
  state.counters["taken"] = static_cast<double>(taken);
}

void BM_GroupCountByAge(benchmark::State& state) {
  Engine& e = engine();
  std::size_t groups = 0;
  for (auto _ : state) {
    auto result = e.session->run("g.V().hasLabel('person').groupCount().by('age')");
    check(result.has_value() && result->size() == 1, "group count");
    groups = (*result)[0].get<korvane::values::ValueKind::kMap>().size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_FloorGroupCountCursorPass(benchmark::State& state) {
  PlainRead read(plain());
  std::size_t groups = 0;
  for (auto _ : state) {
    std::unordered_map<std::int64_t, std::int64_t> counts;
    eachPersonAge(read, [&](std::int64_t age) { ++counts[age]; });
    groups = counts.size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_LabelCount(benchmark::State& state) {
  countEach(state, *engine().session, "g.V().hasLabel('person').count()", "counted");
}

void BM_FloorLabelCount(benchmark::State& state) {
  PlainRead read(plain());
  for (auto _ : state) {
    std::int64_t rows = 0;
    eachVertexOfLabel(read.txn, read.db.vertices, kPersonLabel, [&](const void*) { ++rows; });
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_OneHopCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOneHopCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneHopCountBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreOneHopCountBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOneHopCountBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoHopDistinct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorTwoHopDistinct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgeFilterCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeFilterIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorAgeFilterCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorAgeFilterCursorPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeEqualsCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeEqualsIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersonAgeEqualsCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersonAgeEqualsIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorIndexEqualsCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeAboveCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeAboveIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorIndexRangeCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopTenByAge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopTenByAgeDesc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopTenByAgeDescIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopTenByAgeDescIndexedLayoutA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorTopTenCursorPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorIndexTopTenFromEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorIndexTopTenFromEndLayoutA)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupCountByAge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorGroupCountCursorPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLabelCount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
