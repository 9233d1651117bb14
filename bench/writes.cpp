// Durable writes through the graph server, as its clients make them: a server in this
// process on loopback TCP, TESK connections with paging on (as `tesk` and the library
// open them), a fresh database with its log. Every write is one request and one
// durable commit: g.addV('person').property('name', 'w<n>').property('age', <n>)
// .property('city', 'c<n % 50>').
//
//   single  - one client sending the insert back to back: median and mean per insert.
//             Beside it, in the same run and on the same disk: SQLite (python3's
//             sqlite3, journal_mode=WAL, synchronous=FULL) inserting the same row into a
//             table with the same three columns, one transaction per row; and the
//             floor, one bare LMDB put per commit with LMDB's sync.
//   clients - 64 clients (default), half over TESK and half over WebSocket as the
//             official drivers speak (GraphBinary eval), each sending the insert back
//             to back for a number of seconds: median and p99 latency per insert, for
//             all and for each road, and inserts per second.
//
// Figures go to standard output; nothing here fails a build.
//
// Run: scripts/bench writes [--inserts=500] [--clients=64] [--seconds=10]

#include <lmdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "bench_database.h"
#include "bench_support.h"
#include "plain_lmdb.h"
#include "server/ws/websocket_connection.h"
#include "tesk_bench_client.h"
#include "ws_bench_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int inserts = 500;
  int clients = 64;
  int seconds = 10;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string("--") + name + "=";
      return arg.starts_with(prefix) ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("inserts")) options.inserts = std::atoi(v);
    if (const char* v = value("clients")) options.clients = std::atoi(v);
    if (const char* v = value("seconds")) options.seconds = std::atoi(v);
  }
  return options;
}

std::string insertOf(std::uint64_t n) {
  return "g.addV('person').property('name', 'w" + std::to_string(n) + "').property('age', " +
         std::to_string(n % 100) + ").property('city', 'c" + std::to_string(n % 50) + "')";
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// SQLite's durable insert, one transaction per row, timed by python3 itself: the
// median and mean microseconds, or nothing when python3 cannot run it.
std::optional<std::pair<double, double>> sqliteInsert(const fs::path& folder, int inserts) {
  const fs::path script = folder / "sqlite_insert.py";
  {
    std::FILE* out = std::fopen(script.c_str(), "w");
    if (out == nullptr) return std::nullopt;
    std::fputs(
        "import sqlite3, sys, time, statistics\n"
        "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "db.execute('pragma journal_mode=WAL')\n"
        "db.execute('pragma synchronous=FULL')\n"
        "db.execute('create table person (id integer primary key, name text, age integer, "
        "city text)')\n"
        "times = []\n"
        "for n in range(int(sys.argv[2])):\n"
        "    start = time.perf_counter()\n"
        "    db.execute('begin')\n"
        "    db.execute('insert into person (name, age, city) values (?, ?, ?)', "
        "('w%d' % n, n % 100, 'c%d' % (n % 50)))\n"
        "    db.execute('commit')\n"
        "    times.append((time.perf_counter() - start) * 1e6)\n"
        "print(statistics.median(times), statistics.mean(times))\n",
        out);
    std::fclose(out);
  }
  const std::string command = "python3 " + script.string() + " " + (folder / "sqlite.db").string() +
                              " " + std::to_string(inserts);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  double median = 0, average = 0;
  const int read = std::fscanf(pipe, "%lf %lf", &median, &average);
  ::pclose(pipe);
  if (read != 2) return std::nullopt;
  return std::make_pair(median, average);
}

// The floor: one bare LMDB put per write transaction, committed with LMDB's sync.
std::pair<double, double> plainCommit(const fs::path& folder, int inserts) {
  MDB_env* env = korvane::bench::openPlainEnv(folder, 1ull << 30, 1, "writes bench");
  std::vector<double> times;
  for (int n = 0; n < inserts; ++n) {
    const auto start = Clock::now();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    MDB_dbi dbi = 0;
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    std::uint64_t key = n;
    const std::string value = "w" + std::to_string(n) + " c" + std::to_string(n % 50);
    MDB_val k = korvane::bench::val(&key, sizeof key);
    MDB_val v = korvane::bench::val(value.data(), value.size());
    mdb_put(txn, dbi, &k, &v, 0);
    korvane::bench::checkOrExit("writes bench", mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    times.push_back(micros(Clock::now() - start));
  }
  mdb_env_close(env);
  return {percentile(times, 0.5), mean(times)};
}

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  const Options options = parse(argc, argv);
  korvane::bench::Scratch scratch("writes");
  auto db = korvane::bench::openBenchDatabase(scratch.path() / "data", 4ull << 30, "local",
                                              "writes bench");
  korvane::server::net::GraphServerConfig config;
  config.handlers.webSocket = korvane::server::ws::serveWebSocketConnection;
  std::thread serverThread;
  const std::uint16_t port = korvane::bench::startServer(config, *db.registry, serverThread);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());

  // single
  {
    korvane::bench::TeskClient client(port);
    std::vector<double> times;
    for (int n = 0; n < options.inserts; ++n) {
      const auto start = Clock::now();
      client.query(insertOf(static_cast<std::uint64_t>(n)));
      times.push_back(micros(Clock::now() - start));
    }
    const double average = mean(times);
    std::printf("single durable insert over TESK: median %.0f us, mean %.0f us (%d inserts)\n",
                percentile(times, 0.5), average, options.inserts);
    if (auto sqlite = sqliteInsert(scratch.path(), options.inserts)) {
      std::printf("  SQLite (WAL, synchronous=FULL): median %.0f us, mean %.0f us\n", sqlite->first,
                  sqlite->second);
    } else {
      std::printf("  SQLite: python3's sqlite3 did not run\n");
    }
    const auto floor = plainCommit(scratch.path() / "plain", options.inserts);
    std::printf("  floor (bare LMDB put + sync): median %.0f us, mean %.0f us\n", floor.first,
                floor.second);
  }

  // clients
  {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> next{1'000'000};
    std::vector<std::vector<double>> perClient(static_cast<std::size_t>(options.clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const int teskClients = options.clients - options.clients / 2;
    for (int c = 0; c < options.clients; ++c) {
      threads.emplace_back([&, c] {
        auto& times = perClient[static_cast<std::size_t>(c)];
        auto run = [&](auto& client, auto send) {
          while (!stop.load(std::memory_order_relaxed)) {
            const auto sent = Clock::now();
            send(client, insertOf(next.fetch_add(1)));
            times.push_back(micros(Clock::now() - sent));
          }
        };
        if (c < teskClients) {
          korvane::bench::TeskClient client(port);
          run(client, [](auto& tesk, const std::string& q) { tesk.query(q); });
        } else {
          korvane::bench::WebSocketGremlinClient client(port, "local");
          run(client, [](auto& ws, const std::string& q) { ws.eval(q); });
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    stop.store(true);
    for (auto& thread : threads) thread.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all, tesk, ws;
    for (int c = 0; c < options.clients; ++c) {
      const auto& times = perClient[static_cast<std::size_t>(c)];
      all.insert(all.end(), times.begin(), times.end());
      auto& road = c < teskClients ? tesk : ws;
      road.insert(road.end(), times.begin(), times.end());
    }
    const std::size_t count = all.size();
    std::printf(
        "%d clients (%d TESK, %d WebSocket), inserts for %d s: p50 %.2f ms, p99 %.2f ms, "
        "%.0f inserts/s\n",
        options.clients, teskClients, options.clients - teskClients, options.seconds,
        percentile(all, 0.5) / 1000, percentile(all, 0.99) / 1000,
        static_cast<double>(count) / wall);
    std::printf("  TESK: p50 %.2f ms, p99 %.2f ms; WebSocket: p50 %.2f ms, p99 %.2f ms\n",
                percentile(tesk, 0.5) / 1000, percentile(tesk, 0.99) / 1000,
                percentile(ws, 0.5) / 1000, percentile(ws, 0.99) / 1000);
  }

  korvane::bench::stopServer(config, serverThread);
  return 0;
}
