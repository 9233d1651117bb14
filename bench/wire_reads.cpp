// Reads over the wire: the server's read workloads, each through the graph server in
// this process over loopback TCP, beside raw floors measured in the same run.
//
// Every workload runs three ways:
//   *Paged     a plain TESK connection, paging on: how tesk, korvanedb-admin, the
//              remote backend and the library's client ask;
//   *Unpaged   a TESK connection after mcp_hello (paging off), as the MCP server asks;
//   *WebSocket GraphBinary eval requests over WebSocket, as the official drivers ask.
//
// The graph: 100,000 "person" vertices, each with an integer "age" (18..79, indexed),
// the same number under "rank" (not indexed), a "city" text (one of 100) and 14
// random "knows" out-edges (1.4 million edges); Layout B. The plain LMDB copy holds
// the vertex rows, the property rows and the age index rows in the store's key forms.
//
//   TopTenIndexed      g.V().hasLabel('person').order().by('age', desc).limit(10)
//                      .values('age')
//   TopTenIndexedRange the same cut by range(0, 10)
//   TopTenVertices     g.V().hasLabel('person').order().by('age', desc).limit(10)
//   TopTenUnindexed    g.V().hasLabel('person').order().by('rank', desc).limit(10)
//                      .values('rank')
//   GroupCountByCity   g.V().hasLabel('person').groupCount().by('city')
//   Lookup             g.V(id) from 1, 8 and 64 clients, ids from a fixed sample
// The floors:
//   FloorRoundTrip            a query-sized frame to a loopback echo thread and a
//                             28-byte frame back (1, 8 and 64 clients): the wire alone
//   FloorIndexTopTen          the ten highest person rows of the age index, from its end
//   FloorTopTenCursorPass     the ten highest ranks kept in a heap over one cursor pass
//                             (the person ids, their rank rows from a second cursor)
//   FloorGroupCountCursorPass the cities counted over the same kind of pass
//   FloorLookup               per lookup a read transaction renewed and the vertex row
//                             read (1, 8 and 64 threads)
// A workload over the wire compares with its floor plus the round trip.
//
// Run: build with -DKORVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   korvane_bench_wire_reads --benchmark_min_time=1s

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/byte_order.h"
#include "base/log.h"
#include "bench_database.h"
#include "bench_support.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "plain_lmdb.h"
#include "server/net/listener.h"
#include "server/ws/websocket_connection.h"
#include "tesk_bench_client.h"
#include "ws_bench_client.h"

namespace {

namespace lb = korvane::storage::layout_b;
using korvane::bench::val;
using korvane::storage::PropertyValue;

constexpr std::uint64_t kPersons = 100000;
constexpr int kKnowsPerPerson = 14;
constexpr int kCities = 100;
constexpr std::size_t kSample = 4096;
constexpr std::uint64_t kMapSize = 16ull << 30;
const std::string kDatabase = "local";

void check(bool ok, const char* what) { korvane::bench::checkOrExit("wire reads bench", ok, what); }

std::int64_t ageOf(std::mt19937_64& random) {
  return 18 + static_cast<std::int64_t>(random() % 62);
}
std::string cityOf(std::mt19937_64& random) { return "city" + std::to_string(random() % kCities); }

// ---- the engine's database and the server on it ----

struct World {
  korvane::bench::Scratch scratch{"wire_reads"};
  korvane::bench::BenchDatabase db;
  std::vector<std::uint64_t> sample;
  korvane::server::net::GraphServerConfig config;
  std::thread serverThread;
  std::uint16_t port = 0;
  ~World() { korvane::bench::stopServer(config, serverThread); }
};

World& world() {
  static std::unique_ptr<World> w = [] {
    auto out = std::make_unique<World>();
    out->db = korvane::bench::openBenchDatabase(out->scratch.path() / "data", kMapSize, kDatabase,
                                                "wire reads bench",
                                                korvane::storage::StorageLayout::kLayoutB);
    korvane::storage::GraphStore& graph = out->db.service->graph();
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> ids;
    auto txn = graph.beginWrite();
    check(txn.has_value(), "beginWrite");
    for (std::uint64_t i = 0; i < kPersons; ++i) {
      auto id = graph.addVertex(*txn, "person");
      check(id.has_value(), "addVertex");
      const std::int64_t age = ageOf(random);
      check(graph.setProperty(*txn, *id, "age", PropertyValue::ofInteger(age)).has_value(), "age");
      check(
          graph.setProperty(*txn, *id, "city", PropertyValue::ofString(cityOf(random))).has_value(),
          "city");
      check(graph.setProperty(*txn, *id, "rank", PropertyValue::ofInteger(age)).has_value(),
            "rank");
      ids.push_back(*id);
    }
    for (std::uint64_t i = 0; i < kPersons; ++i) {
      for (int e = 0; e < kKnowsPerPerson; ++e) {
        check(graph.addEdge(*txn, ids[i], ids[random() % kPersons], "knows", {}).has_value(),
              "addEdge");
      }
    }
    check(graph.registerIndex(*txn, "vertex", "", "age").has_value(), "registerIndex");
    check(graph.commit(*txn).has_value(), "commit");
    for (std::size_t i = 0; i < kSample; ++i) out->sample.push_back(ids[random() % ids.size()]);
    out->config.handlers.webSocket = korvane::server::ws::serveWebSocketConnection;
    out->port = korvane::bench::startServer(out->config, *out->db.registry, out->serverThread);
    return out;
  }();
  return *w;
}

// ---- plain LMDB with the same rows ----

constexpr std::uint32_t kPersonLabel = 1;
constexpr std::uint16_t kAgeProperty = 1;
constexpr std::uint16_t kCityProperty = 2;
constexpr std::uint16_t kRankProperty = 3;

struct Plain {
  MDB_env* env = nullptr;
  MDB_dbi vertices = 0, properties = 0, index = 0;
  std::vector<std::uint64_t> sample;
  ~Plain() {
    if (env) mdb_env_close(env);
  }
};

Plain& plain() {
  static std::unique_ptr<Plain> p = [] {
    auto db = std::make_unique<Plain>();
    db->env = korvane::bench::openPlainEnv(world().scratch.path() / "plain", kMapSize, 4,
                                           "wire reads bench");
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(db->env, nullptr, 0, &txn) == 0, "begin");
    mdb_dbi_open(txn, "v", MDB_CREATE, &db->vertices);
    mdb_dbi_open(txn, "p", MDB_CREATE, &db->properties);
    mdb_dbi_open(txn, "i", MDB_CREATE, &db->index);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> ids;
    auto put = [&](MDB_dbi table, std::string_view key, std::string_view value) {
      MDB_val k = val(key.data(), key.size()), v = val(value.data(), value.size());
      check(mdb_put(txn, table, &k, &v, 0) == 0, "put");
    };
    for (std::uint64_t i = 0; i < kPersons; ++i) {
      const std::uint64_t id = lb::composeId(kPersonLabel, i + 1).value();
      char key[8];
      korvane::storeBe<std::uint64_t>(key, id);
      put(db->vertices, std::string_view(key, 8), "");
      const PropertyValue age = PropertyValue::ofInteger(ageOf(random));
      const PropertyValue city = PropertyValue::ofString(cityOf(random));
      put(db->properties, lb::propertyRowKey(id, kAgeProperty), lb::sortableValue(age));
      put(db->properties, lb::propertyRowKey(id, kCityProperty), lb::sortableValue(city));
      put(db->properties, lb::propertyRowKey(id, kRankProperty), lb::sortableValue(age));
      std::array<std::uint8_t, lb::kIndexRowCapacity> row;
      const std::size_t length =
          lb::buildIndexRow(kPersonLabel, kAgeProperty, age, lb::counterOf(id), row);
      put(db->index, std::string_view(reinterpret_cast<const char*>(row.data()), length), "");
      ids.push_back(id);
    }
    // The engine's graph drew its edges next; the sample comes after them.
    for (std::uint64_t i = 0; i < kPersons * kKnowsPerPerson; ++i) random();
    check(mdb_txn_commit(txn) == 0, "commit");
    for (std::size_t i = 0; i < kSample; ++i) db->sample.push_back(ids[random() % ids.size()]);
    return db;
  }();
  return *p;
}

struct PlainRead {
  PlainRead() : db(plain()) { mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn); }
  ~PlainRead() { mdb_txn_abort(txn); }
  Plain& db;
  MDB_txn* txn = nullptr;
};

// Calls `fn(value)` with the stored value of property `propertyId` of every person.
template <class Fn>
void eachPersonValue(PlainRead& read, std::uint16_t propertyId, Fn&& fn) {
  korvane::bench::eachPropertyOfLabel(read.txn, read.db.vertices, read.db.properties, kPersonLabel,
                                      propertyId, fn);
}

// An integer's stored form: kind byte 3, then the value big-endian, sign bit flipped.
std::int64_t storedInteger(std::string_view value) {
  return static_cast<std::int64_t>(korvane::loadBe64(value.data() + 1) ^ (std::uint64_t{1} << 63));
}

// ---- the loopback echo behind the round-trip floor ----

class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0, "bind");
    check(::listen(listener_, 128) == 0, "listen");
    check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "getsockname");
    port_ = ntohs(address.sin_port);
    std::thread([this] { acceptLoop(); }).detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Each connection on a thread of its own, as the graph server serves them: a frame
  // header and its payload in, a bare header out.
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::thread([fd] {
        char header[28];
        std::string payload;
        for (;;) {
          if (!readAll(fd, header, sizeof header)) break;
          payload.resize(korvane::loadBe32(header + 24));
          if (!readAll(fd, payload.data(), payload.size())) break;
          header[5] = 6;
          std::memset(header + 22, 0, 6);
          if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != sizeof header) break;
        }
        ::close(fd);
      }).detach();
    }
  }
  static bool readAll(int fd, char* into, std::size_t count) {
    while (count > 0) {
      const ssize_t n = ::recv(fd, into, count, 0);
      if (n <= 0) return false;
      into += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
};

EchoServer& echo() {
  static EchoServer server;
  return server;
}

// ---- the workloads ----

const std::string kTopTenIndexed =
    "g.V().hasLabel('person').order().by('age', desc).limit(10).values('age')";
const std::string kTopTenIndexedRange =
    "g.V().hasLabel('person').order().by('age', desc).range(0, 10).values('age')";
const std::string kTopTenVertices = "g.V().hasLabel('person').order().by('age', desc).limit(10)";
const std::string kTopTenUnindexed =
    "g.V().hasLabel('person').order().by('rank', desc).limit(10).values('rank')";
const std::string kGroupCountByCity = "g.V().hasLabel('person').groupCount().by('city')";

enum class Way { kPaged, kUnpaged };

void runTesk(benchmark::State& state, Way way, const std::string& script, int results) {
  korvane::bench::TeskClient client(world().port);
  if (way == Way::kUnpaged) client.mcpHello();
  for (auto _ : state) {
    const int got = client.query(script);
    if (got != results || client.paused()) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
}

void runWebSocket(benchmark::State& state, const std::string& script) {
  korvane::bench::WebSocketGremlinClient client(world().port, kDatabase);
  for (auto _ : state) benchmark::DoNotOptimize(client.eval(script));
}

std::string lookupOf(std::uint64_t id) { return "g.V(" + std::to_string(id) + ")"; }

#define KORVANE_WIRE_WORKLOAD(Name, script, results)                                               \
  void BM_##Name##Paged(benchmark::State& state) { runTesk(state, Way::kPaged, script, results); } \
  void BM_##Name##Unpaged(benchmark::State& state) {                                               \
    runTesk(state, Way::kUnpaged, script, results);                                                \
  }                                                                                                \
  void BM_##Name##WebSocket(benchmark::State& state) { runWebSocket(state, script); }              \
  BENCHMARK(BM_##Name##Paged)->Unit(benchmark::kMicrosecond);                                      \
  BENCHMARK(BM_##Name##Unpaged)->Unit(benchmark::kMicrosecond);                                    \
  BENCHMARK(BM_##Name##WebSocket)->Unit(benchmark::kMicrosecond);

KORVANE_WIRE_WORKLOAD(TopTenIndexed, kTopTenIndexed, 10)
KORVANE_WIRE_WORKLOAD(TopTenIndexedRange, kTopTenIndexedRange, 10)
KORVANE_WIRE_WORKLOAD(TopTenVertices, kTopTenVertices, 10)
KORVANE_WIRE_WORKLOAD(TopTenUnindexed, kTopTenUnindexed, 10)
KORVANE_WIRE_WORKLOAD(GroupCountByCity, kGroupCountByCity, 1)

void BM_LookupPaged(benchmark::State& state) {
  World& w = world();
  korvane::bench::TeskClient client(w.port);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    if (client.query(lookupOf(w.sample[next++ % kSample])) != 1) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LookupWebSocket(benchmark::State& state) {
  World& w = world();
  korvane::bench::WebSocketGremlinClient client(w.port, kDatabase);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) benchmark::DoNotOptimize(client.eval(lookupOf(w.sample[next++ % kSample])));
  state.SetItemsProcessed(state.iterations());
}

#define KORVANE_CLIENTS ->Threads(1)->Threads(8)->Threads(64)->UseRealTime()
BENCHMARK(BM_LookupPaged) KORVANE_CLIENTS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupWebSocket) KORVANE_CLIENTS->Unit(benchmark::kMicrosecond);

// ---- the floors ----

void BM_FloorRoundTrip(benchmark::State& state) {
  const int fd = korvane::bench::connectLoopback(echo().port());
  std::string frame("TESK\x03\x00", 6);
  frame.append(18, '\0');
  const std::string script = lookupOf(world().sample[0]);
  korvane::appendBe32(frame, static_cast<std::uint32_t>(script.size()));
  frame += script;
  char reply[28];
  for (auto _ : state) {
    check(
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()),
        "send");
    std::size_t got = 0;
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      check(n > 0, "recv");
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorRoundTrip) KORVANE_CLIENTS->Unit(benchmark::kMicrosecond);

void BM_FloorIndexTopTen(benchmark::State& state) {
  PlainRead read;
  std::int64_t oldest = 0;
  for (auto _ : state) {
    // The first row past the person rows of the age index, then back from there.
    char after[4];
    korvane::storeBe<std::uint16_t>(after, static_cast<std::uint16_t>(kPersonLabel));
    korvane::storeBe<std::uint16_t>(after + 2, kAgeProperty + 1);
    MDB_cursor* cursor = nullptr;
    mdb_cursor_open(read.txn, read.db.index, &cursor);
    MDB_val k = val(after, sizeof after), v;
    int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
    rc = rc == 0 ? mdb_cursor_get(cursor, &k, &v, MDB_PREV)
                 : mdb_cursor_get(cursor, &k, &v, MDB_LAST);
    std::uint64_t ids = 0;
    int rows = 0;
    for (; rc == 0 && rows < 10 && std::memcmp(k.mv_data, after, 2) == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_PREV)) {
      ids ^= korvane::loadBe64(static_cast<const char*>(k.mv_data) + k.mv_size - 8);
      if (rows++ == 0)
        oldest = storedInteger(std::string_view(static_cast<const char*>(k.mv_data) + 4, 9));
    }
    mdb_cursor_close(cursor);
    benchmark::DoNotOptimize(ids);
  }
  state.counters["oldest"] = static_cast<double>(oldest);
}
BENCHMARK(BM_FloorIndexTopTen)->Unit(benchmark::kMicrosecond);

void BM_FloorTopTenCursorPass(benchmark::State& state) {
  PlainRead read;
  std::int64_t oldest = 0;
  for (auto _ : state) {
    // A min-heap of the ten largest: its front is the smallest kept.
    std::vector<std::int64_t> kept;
    eachPersonValue(read, kRankProperty, [&](std::string_view value) {
      const std::int64_t rank = storedInteger(value);
      if (kept.size() < 10) {
        kept.push_back(rank);
        std::push_heap(kept.begin(), kept.end(), std::greater<>());
      } else if (rank > kept.front()) {
        std::pop_heap(kept.begin(), kept.end(), std::greater<>());
        kept.back() = rank;
        std::push_heap(kept.begin(), kept.end(), std::greater<>());
      }
    });
    std::sort_heap(kept.begin(), kept.end(), std::greater<>());
    oldest = kept.front();
  }
  state.counters["oldest"] = static_cast<double>(oldest);
}
BENCHMARK(BM_FloorTopTenCursorPass)->Unit(benchmark::kMicrosecond);

void BM_FloorGroupCountCursorPass(benchmark::State& state) {
  PlainRead read;
  std::size_t groups = 0;
  for (auto _ : state) {
    // The stored forms are the keys: they live as long as the transaction.
    std::unordered_map<std::string_view, std::int64_t> counts;
    eachPersonValue(read, kCityProperty, [&](std::string_view value) { ++counts[value]; });
    groups = counts.size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_FloorGroupCountCursorPass)->Unit(benchmark::kMicrosecond);

void BM_FloorLookup(benchmark::State& state) {
  Plain& db = plain();
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn) == 0, "begin");
  mdb_txn_reset(txn);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    check(mdb_txn_renew(txn) == 0, "renew");
    char key[8];
    korvane::storeBe<std::uint64_t>(key, db.sample[next++ % kSample]);
    MDB_val k = val(key, 8), v;
    check(mdb_get(txn, db.vertices, &k, &v) == 0, "get vertex");
    mdb_txn_reset(txn);
  }
  mdb_txn_abort(txn);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorLookup) KORVANE_CLIENTS->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The graph, its copy and the answers are made and checked before anything is
  // timed.
  World& w = world();
  plain();
  {
    korvane::bench::TeskClient client(w.port);
    for (const std::string* script :
         {&kTopTenIndexed, &kTopTenIndexedRange, &kTopTenVertices, &kTopTenUnindexed}) {
      check(client.query(*script) == 10 && !client.paused(), script->c_str());
    }
    check(client.query(kGroupCountByCity) == 1, "group count answer");
    check(client.query(lookupOf(w.sample[0])) == 1, "lookup answer");
    korvane::bench::WebSocketGremlinClient ws(w.port, kDatabase);
    check(ws.eval(kTopTenIndexed) > 0, "WebSocket answer");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
