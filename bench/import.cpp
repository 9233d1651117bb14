// Bulk loading a social graph from CSV files through the Layout B bulk loader, beside
// the floor of plain LMDB writing the same rows.
//
// The graph: 100,000 persons (id, firstName, lastName, birthday) and ~1.4M "knows"
// edges (creationDate), in the LDBC flat-CSV format ("|"-separated, with headers).
//   BulkLoad   - dataset-import's road: CSV parsing, the scratch id map, direct table
//                writes with appends, batches of 10,000 rows recorded in the
//                write-ahead log, the load's links sorted and appended at its end.
//   PlainFloor - the rows the loader writes (vertex rows, vertex property rows, edge
//                rows, edge property rows, two link rows per edge) put with bare LMDB
//                calls, from memory, in write transactions of 10,000 rows; the links
//                sorted in memory and appended (MDB_APPEND) in transactions of 1M.
// Both report the size of their link table ("link MB": its pages).
// Argument 1: both commit with LMDB's default durability (a sync per commit).
// Argument 0: both run with MDB_NOSYNC, which shows what the rows cost without the
// disk (a diagnostic only: the database never runs that way).
//
// Run: scripts/bench import

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/log.h"
#include "bench_support.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/registry.h"
#include "import/ldbc_dataset.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPersons = 100000;
constexpr int kKnowsPerPerson = 14;
constexpr std::uint64_t kBatch = 10000;
constexpr std::uint64_t kMapSize = 16ull << 30;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("import bench", ok, what); }

korvane::bench::Scratch& scratch() {
  static korvane::bench::Scratch s("import");
  return s;
}

struct Edge {
  std::uint32_t from, to;
  std::uint32_t date;
};

const std::vector<Edge>& plannedEdges() {
  static const std::vector<Edge> edges = [] {
    std::mt19937_64 random(11);
    std::vector<Edge> out;
    out.reserve(kPersons * kKnowsPerPerson);
    for (std::uint32_t p = 0; p < kPersons; ++p) {
      for (int k = 0; k < kKnowsPerPerson; ++k) {
        auto other = static_cast<std::uint32_t>(random() % kPersons);
        out.push_back({p, other, static_cast<std::uint32_t>(20100101 + random() % 100000)});
      }
    }
    return out;
  }();
  return edges;
}

// Writes the dataset once; external ids are spread out as real ones are.
const fs::path& datasetFolder() {
  static const fs::path folder = [] {
    fs::path path = scratch().path() / "social";
    fs::create_directories(path);
    std::ofstream persons(path / "person_0_0.csv");
    persons << "id|firstName|lastName|birthday\n";
    for (std::uint64_t p = 0; p < kPersons; ++p) {
      persons << 933 + p * 7 << "|First" << p % 5000 << "|Last" << p % 20000 << "|19" << 50 + p % 50
              << "-0" << 1 + p % 9 << "-1" << p % 10 << "\n";
    }
    std::ofstream knows(path / "person_knows_person_0_0.csv");
    knows << "Person.id|Person.id|creationDate\n";
    for (const Edge& e : plannedEdges()) {
      knows << 933 + std::uint64_t{e.from} * 7 << "|" << 933 + std::uint64_t{e.to} * 7 << "|"
            << e.date << "\n";
    }
    return path;
  }();
  return folder;
}

// The bytes of the pages of one table.
double tableBytes(MDB_env* env, MDB_dbi dbi) {
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0, "mdb_txn_begin");
  MDB_stat stat;
  check(mdb_stat(txn, dbi, &stat) == 0, "mdb_stat");
  mdb_txn_abort(txn);
  return static_cast<double>(stat.ms_branch_pages + stat.ms_leaf_pages + stat.ms_overflow_pages) *
         stat.ms_psize;
}

void BM_BulkLoad(benchmark::State& state) {
  korvane::log::setLevel(korvane::log::Level::kError);
  const fs::path& dataset = datasetFolder();
  double linkBytes = 0;
  int round = 0;
  double vertexSeconds = 0;
  double edgeSeconds = 0;
  for (auto _ : state) {
    const std::string data = (scratch().path() / ("data" + std::to_string(round++))).string();
    auto registry = korvane::storage::Registry::init(data, kMapSize, std::nullopt);
    check(registry.has_value(), "Registry::init");
    auto service = (*registry)->initDatabase("social");
    check(service.has_value(), "initDatabase");
    if (state.range(0) == 0) {
      auto& store = dynamic_cast<korvane::storage::layout_b::LayoutBStore&>((*service)->graph());
      check(mdb_env_set_flags(store.env(), MDB_NOSYNC, 1) == 0, "mdb_env_set_flags");
    }
    korvane::import::Loader loader;
    loader.service = service->get();
    loader.batchSize = kBatch;
    loader.bufferSize = 262144;
    loader.delimiter = '|';
    loader.silent = true;
    const std::int64_t start = korvane::monotonicNanos();
    std::int64_t verticesDone = 0;
    loader.progressCallback = [&](std::uint64_t records, std::uint64_t) {
      if (records == kPersons) verticesDone = korvane::monotonicNanos();
    };
    auto result = korvane::import::importLdbcDirectory(loader, dataset.string());
    const std::int64_t end = korvane::monotonicNanos();
    check(result.has_value() && result->errors == 0, "importLdbcDirectory");
    vertexSeconds += static_cast<double>(verticesDone - start) / 1e9;
    edgeSeconds += static_cast<double>(end - verticesDone) / 1e9;
    state.PauseTiming();
    {
      auto& store = dynamic_cast<korvane::storage::layout_b::LayoutBStore&>((*service)->graph());
      linkBytes = tableBytes(store.env(), store.dbi(korvane::storage::layout_b::Table::kLinks));
    }
    service->reset();
    (*registry)->deinit();
    fs::remove_all(data);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["vertices/s"] = kPersons / (vertexSeconds / n);
  state.counters["edges/s"] = static_cast<double>(plannedEdges().size()) / (edgeSeconds / n);
  state.counters["edges"] = static_cast<double>(plannedEdges().size());
  state.counters["link MB"] = linkBytes / 1e6;
}

MDB_val val(const void* data, std::size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

void BM_PlainFloor(benchmark::State& state) {
  using namespace korvane::storage::layout_b;
  const auto& edges = plannedEdges();
  double linkBytes = 0;
  int round = 0;
  double vertexSeconds = 0;
  double edgeSeconds = 0;
  for (auto _ : state) {
    fs::path folder = scratch().path() / ("plain" + std::to_string(round++));
    fs::create_directories(folder);
    MDB_env* env = nullptr;
    check(mdb_env_create(&env) == 0, "mdb_env_create");
    mdb_env_set_mapsize(env, kMapSize);
    mdb_env_set_maxdbs(env, 8);
    const unsigned flags = MDB_NOTLS | (state.range(0) == 0 ? MDB_NOSYNC : 0);
    check(mdb_env_open(env, folder.c_str(), flags, 0664) == 0, "mdb_env_open");
    MDB_txn* txn = nullptr;
    MDB_dbi v, vp, e, ep, l;
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, "v", MDB_CREATE, &v);
    mdb_dbi_open(txn, "vp", MDB_CREATE, &vp);
    mdb_dbi_open(txn, "e", MDB_CREATE, &e);
    mdb_dbi_open(txn, "ep", MDB_CREATE, &ep);
    mdb_dbi_open(txn, "l", MDB_CREATE, &l);
    check(mdb_txn_commit(txn) == 0, "commit");
    auto put = [&](MDB_dbi dbi, std::string_view key, std::string_view value) {
      MDB_val k = val(key.data(), key.size()), d = val(value.data(), value.size());
      check(mdb_put(txn, dbi, &k, &d, 0) == 0, "mdb_put");
    };
    const std::int64_t start = korvane::monotonicNanos();
    for (std::uint64_t done = 0; done < kPersons;) {
      mdb_txn_begin(env, nullptr, 0, &txn);
      for (std::uint64_t i = 0; i < kBatch && done < kPersons; ++i, ++done) {
        const std::uint64_t id = composeId(1, done + 1).value();
        put(v, u64Key(id), {});
        put(vp, propertyRowKey(id, 1),
            sortableValue(korvane::storage::PropertyValue::ofInteger(933 + done * 7)));
        for (std::uint16_t p = 2; p <= 4; ++p) {
          put(vp, propertyRowKey(id, p),
              sortableValue(korvane::storage::PropertyValue::ofString("Name12345")));
        }
      }
      check(mdb_txn_commit(txn) == 0, "commit");
    }
    const std::int64_t verticesDone = korvane::monotonicNanos();
    std::vector<std::string> links;
    links.reserve(2 * edges.size());
    for (std::size_t done = 0; done < edges.size();) {
      mdb_txn_begin(env, nullptr, 0, &txn);
      for (std::uint64_t i = 0; i < kBatch && done < edges.size(); ++i, ++done) {
        const Edge& edge = edges[done];
        const std::uint64_t out = composeId(1, edge.from + 1).value();
        const std::uint64_t in = composeId(1, edge.to + 1).value();
        const std::uint64_t edgeId = composeId(1, done + 1).value();
        put(e, u64Key(edgeId), edgeRowValue(out, in));
        put(ep, propertyRowKey(edgeId, 1),
            sortableValue(korvane::storage::PropertyValue::ofInteger(edge.date)));
        links.push_back(linkRow(out, kLinkOut, in, edgeId));
        links.push_back(linkRow(in, kLinkIn, out, edgeId));
      }
      check(mdb_txn_commit(txn) == 0, "commit");
    }
    std::sort(links.begin(), links.end());
    for (std::size_t done = 0; done < links.size();) {
      mdb_txn_begin(env, nullptr, 0, &txn);
      MDB_cursor* cursor = nullptr;
      check(mdb_cursor_open(txn, l, &cursor) == 0, "mdb_cursor_open");
      for (std::size_t i = 0; i < 1000000 && done < links.size(); ++i, ++done) {
        MDB_val k = val(links[done].data(), links[done].size()), d = val(nullptr, 0);
        check(mdb_cursor_put(cursor, &k, &d, MDB_APPEND) == 0, "mdb_cursor_put");
      }
      mdb_cursor_close(cursor);
      check(mdb_txn_commit(txn) == 0, "commit");
    }
    const std::int64_t end = korvane::monotonicNanos();
    vertexSeconds += static_cast<double>(verticesDone - start) / 1e9;
    edgeSeconds += static_cast<double>(end - verticesDone) / 1e9;
    state.PauseTiming();
    linkBytes = tableBytes(env, l);
    links = {};
    mdb_env_close(env);
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["vertices/s"] = kPersons / (vertexSeconds / n);
  state.counters["edges/s"] = static_cast<double>(edges.size()) / (edgeSeconds / n);
  state.counters["link MB"] = linkBytes / 1e6;
}

BENCHMARK(BM_BulkLoad)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFloor)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
