// Durable commits: small write transactions, each committed on its own, from 1 and 8
// writer threads.
//
//   Commit/layout_b, Commit/layout_a - one vertex with one property per commit,
//     through the database's Service (the write lock, the log record synced before
//     LMDB commits, LMDB's own sync), as a server runs a small writing query.
//   PlainCommit - the floor: one put per commit with bare LMDB calls (one write lock
//     of LMDB's own, LMDB's sync and nothing else).
// Writers of one database take turns, so 8 writers measure the cost of waiting for
// the lock as well; the figure is commits per second of wall time (items_per_second).
//
// Run: scripts/bench commits

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bench_database.h"
#include "bench_support.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/service.h"
#include "plain_lmdb.h"

namespace {

using korvane::storage::PropertyValue;
using korvane::storage::StorageLayout;

constexpr std::uint64_t kMapSize = 1ull << 30;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("commits bench", ok, what); }

korvane::bench::Scratch& scratch() {
  static korvane::bench::Scratch s("commits");
  return s;
}

korvane::bench::BenchDatabase& database(StorageLayout layout) {
  static std::once_flag once[2];
  static korvane::bench::BenchDatabase dbs[2];
  const int which = layout == StorageLayout::kLayoutA ? 0 : 1;
  std::call_once(once[which], [&] {
    dbs[which] =
        korvane::bench::openBenchDatabase(scratch().path() / (which == 0 ? "layout_a" : "layout_b"),
                                          kMapSize, "commits", "commits bench", layout);
  });
  return dbs[which];
}

void Commit(benchmark::State& state, StorageLayout layout) {
  korvane::storage::Service& service = *database(layout).service;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto access = service.beginWriteAccess();
    check(access.has_value(), "beginWriteAccess");
    auto id = access->graph().addVertex(access->txn(), "commit");
    check(id.has_value(), "addVertex");
    check(access->graph()
              .setProperty(access->txn(), *id, "n", PropertyValue::ofInteger(++n))
              .has_value(),
          "setProperty");
    check(access->commit().has_value(), "commit");
  }
  state.SetItemsProcessed(state.iterations());
}

MDB_env* plainEnv() {
  static MDB_env* env =
      korvane::bench::openPlainEnv(scratch().path() / "plain", kMapSize, 4, "commits bench");
  return env;
}

void PlainCommit(benchmark::State& state) {
  MDB_env* env = plainEnv();
  static std::atomic<std::uint64_t> next{0};
  for (auto _ : state) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env, nullptr, 0, &txn) == 0, "mdb_txn_begin");
    MDB_dbi dbi;
    check(mdb_dbi_open(txn, nullptr, 0, &dbi) == 0, "mdb_dbi_open");
    const std::uint64_t key = next.fetch_add(1);
    const std::int64_t value = static_cast<std::int64_t>(key);
    MDB_val k = korvane::bench::val(&key, sizeof key);
    MDB_val v = korvane::bench::val(&value, sizeof value);
    check(mdb_put(txn, dbi, &k, &v, 0) == 0, "mdb_put");
    check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Commit, layout_b, StorageLayout::kLayoutB)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(Commit, layout_a, StorageLayout::kLayoutA)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(PlainCommit)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
