// The engine access of korvanedb-mcp: a query of 10,000 rows and the memory_context
// tool (an entity with 20 neighbours: five statements, one of them a write) through
// the remote backend (TESK over loopback to the in-process graph server, on the same
// engine) beside the local backend, and korvanedb_query calls per second from the C
// entry.
//
// Raw floor beside them: one 28-byte TESK header there and back over a loopback TCP
// connection (a thread echoing it), the round trip every remote query adds.
// Target: the remote query within twice the local one plus that round trip.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "access/in_process_server.h"
#include "access/korvanedb.h"
#include "access/local_backend.h"
#include "access/local_engine.h"
#include "access/remote_backend.h"
#include "base/json_value.h"
#include "bench_support.h"
#include "engine/storage/property_value.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "mcp/memory/memory_context.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_context.h"
#include "tests/support/loopback.h"

namespace {

using korvane::bench::checkOrExit;
using korvane::bench::Scratch;

// This count sizes both the fill loop and the items figure in runRows, so items_per_second stays
// rows per second if it changes. The benchmark names still say 10k.
constexpr int kRows = 10'000;
const std::string kRowsQuery = "g.V().hasLabel('Row').valueMap()";

// One engine with 10,000 "Row" vertices of two properties each, served on loopback.
struct Served {
  // Members are destroyed in reverse order, which this order relies on: both backends go before
  // the engine whose registry they use, and the folder is removed last, once the engine that has
  // its data there is gone.
  Scratch scratch{"access"};
  std::unique_ptr<korvane::access::LocalEngine> engine;
  std::unique_ptr<korvane::access::RemoteBackend> remote;
  std::unique_ptr<korvane::access::LocalBackend> local;

  // The steps build on each other: the rows are committed, the local backend is made because
  // seedMemories writes through it, and the server listens before the remote backend connects. Any
  // failed step ends the program, so a finished Served has all three handles set.
  Served() {
    auto opened =
        korvane::access::LocalEngine::open((scratch.path() / "data").string(), 16ull << 30);
    checkOrExit("access bench", opened.has_value(), "open engine");
    engine = std::move(*opened);
    // The indexes korvanedb-mcp registers on its memory database at start-up.
    for (const char* key : {"name", "type"}) {
      checkOrExit("access bench", engine->registerVertexIndex("default", key).has_value(),
                  "register an index");
    }
    auto service = engine->registry().initDatabase("default");
    checkOrExit("access bench", service.has_value(), "open database");
    auto access = (*service)->beginWriteAccess();
    checkOrExit("access bench", access.has_value(), "begin write");
    // All rows go into one write transaction, 20,000 property writes in all. Row 42 gets the name
    // "row-42" and the rank 42.
    for (int i = 0; i < kRows; ++i) {
      auto id = access->graph().addVertex(access->txn(), "Row");
      checkOrExit("access bench", id.has_value(), "addVertex");
      // The && skips the rank when the name could not be set; either failure gives false and ends
      // the program below.
      const bool set =
          access->graph()
              .setProperty(access->txn(), *id, "name",
                           korvane::storage::PropertyValue::ofString("row-" + std::to_string(i)))
              .has_value() &&
          access->graph()
              .setProperty(access->txn(), *id, "rank", korvane::storage::PropertyValue::ofLong(i))
              .has_value();
      checkOrExit("access bench", set, "setProperty");
    }
    checkOrExit("access bench", access->commit().has_value(), "commit");

    local = std::make_unique<korvane::access::LocalBackend>(engine->registry());
    seedMemories();
    // The port is picked before the server listens on it, so listening can still fail; any code
    // other than kListening ends the program.
    const std::uint16_t port = korvane::testing::freeLoopbackPort();
    checkOrExit(
        "access bench",
        korvane::access::serveEnvironment(&engine->registry(), "default", "127.0.0.1", port,
                                          std::nullopt) == korvane::access::ServeCode::kListening,
        "serve");
    auto backend = korvane::access::RemoteBackend::open("tcp://127.0.0.1:" + std::to_string(port));
    checkOrExit("access bench", backend.has_value(), "connect");
    remote = std::move(*backend);
  }
  // "Ada" and 20 entities she knows, saved and related by the memory tools.
  void seedMemories() {
    // Seeding goes through the local backend because neither the server nor the remote backend
    // exists yet.
    const korvane::mcp::ToolContext context{*local, "default"};
    // Runs one tool call and accepts it only if the arguments parse, the call gives a reply that
    // holds a result, and that result is not marked as an error.
    auto call = [&](std::string_view tool, const std::string& arguments) {
      auto parsed = korvane::readJson(arguments, korvane::JsonReadRules{});
      checkOrExit("access bench", parsed.has_value(), "arguments");
      auto reply = korvane::mcp::callTool(context, tool, *parsed);
      checkOrExit("access bench", reply && *reply && !(*reply)->isError, "seed a memory");
    };
    call("memory_save", R"({"name":"Ada","type":"person","body":"wrote the first program"})");
    // Each friend is saved before the relation that names it. The name is pasted into the JSON
    // unescaped, which works because "friend-0" to "friend-19" hold no quotes or backslashes.
    for (int i = 0; i < 20; ++i) {
      const std::string name = "friend-" + std::to_string(i);
      call("memory_save", R"({"name":")" + name + R"(","type":"person","body":"a friend"})");
      call("memory_relate", R"({"source":"Ada","target":")" + name + R"(","relation":"knows"})");
    }
  }

  // The client goes first, so no connection of ours is open when the server stops. The registry is
  // still valid here, since the engine is destroyed only after this body ends.
  ~Served() {
    remote.reset();
    korvane::access::stopServing(&engine->registry());
  }
};

// Built on the first call and shared by every benchmark that uses the engine. Callers reach it
// before their timing loop, so the set-up is not measured.
Served& served() {
  static Served instance;
  return instance;
}

// Times whole queries on either backend. The json_bytes counter is the size of the last answer.
void runRows(benchmark::State& state, korvane::access::Backend& backend) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto rows = backend.query("default", kRowsQuery);
    // An empty JSON array "[]" is two characters long, so a size above 2 means that something was
    // returned.
    checkOrExit("access bench", rows.has_value() && rows->size() > 2, "query");
    bytes = rows->size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_LocalQuery10kRows(benchmark::State& state) { runRows(state, *served().local); }

void BM_RemoteQuery10kRows(benchmark::State& state) {
  // Both backends answer the same text; checked once, outside the timing.
  static const bool same = [] {
    return *served().local->query("default", kRowsQuery) ==
           *served().remote->query("default", kRowsQuery);
  }();
  checkOrExit("access bench", same, "remote and local answer alike");
  runRows(state, *served().remote);
}

// Items here are tool calls, not rows as in runRows. The tool's write is part of every iteration,
// and a reply of 100 bytes or fewer ends the program.
void runMemoryContext(benchmark::State& state, korvane::access::Backend& backend) {
  const korvane::mcp::ToolContext context{backend, "default"};
  for (auto _ : state) {
    auto reply = korvane::mcp::memory::memoryContext(context, "Ada");
    checkOrExit("access bench", reply.has_value() && reply->size() > 100, "memory_context");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LocalMemoryContext(benchmark::State& state) { runMemoryContext(state, *served().local); }

void BM_RemoteMemoryContext(benchmark::State& state) {
  // Runs the tool once on each backend, its write included, before the timed loop starts.
  static const bool same = [] {
    return *korvane::mcp::memory::memoryContext({*served().local, "default"}, "Ada") ==
           *korvane::mcp::memory::memoryContext({*served().remote, "default"}, "Ada");
  }();
  checkOrExit("access bench", same, "remote and local memory_context answer alike");
  runMemoryContext(state, *served().remote);
}

// This thread is the client and a second one echoes. The connection is set up once outside the
// loop, so an iteration holds only the sends and receives of one header.
void BM_LoopbackRoundTripFloor(benchmark::State& state) {
  // A TCP connection through the loopback, as the remote backend uses.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed address leaves the port at 0, so bind lets the kernel choose a free one and
  // getsockname reads back which it was.
  checkOrExit("access bench",
              ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(listener, 1) == 0 &&
                  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0,
              "listen");
  // One thread can connect and then accept, because the kernel completes the connection into the
  // listen queue before accept is called.
  const int client = korvane::testing::connectLoopback(ntohs(address.sin_port));
  const int server = ::accept(listener, nullptr, nullptr);
  checkOrExit("access bench", client >= 0 && server >= 0, "connect");
  std::thread echo([server] {
    char header[28];
    for (;;) {
      std::size_t got = 0;
      // TCP keeps no message boundaries: 28 bytes may arrive as 10 and then 18, so the loop
      // collects a full header before answering.
      while (got < sizeof header) {
        const ssize_t n = ::recv(server, header + got, sizeof header - got, 0);
        // Zero means the client has shut down, which is how the thread normally ends.
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would kill the process.
      if (::send(server, header, sizeof header, MSG_NOSIGNAL) != sizeof header) return;
    }
  });
  // The 23 bytes not listed are zero. Replies are read into this same buffer, and since the echo
  // returns what it got, every iteration sends the same header.
  char header[28] = {'T', 'E', 'S', 'K', 3};
  for (auto _ : state) {
    checkOrExit("access bench", ::send(client, header, sizeof header, 0) == sizeof header, "send");
    std::size_t got = 0;
    while (got < sizeof header) {
      const ssize_t n = ::recv(client, header + got, sizeof header - got, 0);
      checkOrExit("access bench", n > 0, "recv");
      got += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(client, SHUT_RDWR);
  // The shutdown above wakes the thread's blocked recv; without it this join would wait forever.
  // The sockets are closed only afterwards, while no thread uses them.
  echo.join();
  ::close(client);
  ::close(server);
  ::close(listener);
}

// korvanedb_query as a host calls it: a lookup that answers one row, over and over.
void BM_CQueryCalls(benchmark::State& state) {
  korvanedb_env* env = served().engine->env();
  for (auto _ : state) {
    char* answer = korvanedb_query(env, "default", "g.V().hasLabel('Row').limit(1).values('rank')");
    checkOrExit("access bench", answer != nullptr && answer[0] == '[', "korvanedb_query");
    // Each answer is released inside the loop, so the time per call includes the free.
    korvanedb_free(answer);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The shared instance is built on first use, so a filter that selects only the loopback floor
// never opens an engine.
BENCHMARK(BM_LocalQuery10kRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RemoteQuery10kRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LocalMemoryContext)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RemoteMemoryContext)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_LoopbackRoundTripFloor)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_CQueryCalls)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
