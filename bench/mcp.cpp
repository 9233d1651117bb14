// korvanedb-mcp's hot paths: JSON-RPC round trips over a pipe pair (ping and
// tools/list: the server's stdio loop on one side, one client on the other), the
// embedded query a tool sends for every lookup by name (korvanedb_query of
// g.V().has('name', x).id() at 10^3, 10^5 and 10^6 vertices, with the "name" index
// the server registers), and the JSON text of 10,000 vertices.
//
// Raw floors beside them: the same pipes with a thread that only echoes lines; the
// index lookup through the store alone; appending the finished text once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access/korvanedb.h"
#include "access/local_backend.h"
#include "access/local_engine.h"
#include "access/query_result.h"
#include "bench_support.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/service_index.h"
#include "mcp/stdio_transport.h"
#include "mcp/tool_context.h"

namespace {

using korvane::bench::checkOrExit;
using korvane::bench::Scratch;

// "n<i>": the name of memory i. (Built by appending: g++ 12 warns wrongly about
// "n" + std::to_string(i) in optimised builds.)
std::string memoryName(std::uint64_t i) {
  std::string name = "n";
  name += std::to_string(i);
  return name;
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// ---- round trips over a pipe pair ----

// Reads lines from a descriptor, for the client side.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::string next() {
    for (;;) {
      const std::size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(start_, end - start_);
        start_ = end + 1;
        if (start_ > 65536) {
          buffer_.erase(0, start_);
          start_ = 0;
        }
        return line;
      }
      char piece[65536];
      const ssize_t n = ::read(fd_, piece, sizeof piece);
      checkOrExit("mcp bench", n > 0, "read reply");
      buffer_.append(piece, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    checkOrExit("mcp bench", n > 0, "write request");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Pipes {
  int toServer[2];
  int toClient[2];
  Pipes() { checkOrExit("mcp bench", ::pipe(toServer) == 0 && ::pipe(toClient) == 0, "pipe"); }
};

// The server's stdio loop on its own thread, over a fresh memory database.
class StdioServer {
 public:
  StdioServer() : scratch_("mcp_stdio") {
    auto engine =
        korvane::access::LocalEngine::open((scratch_.path() / "data").string(), 1ull << 30);
    checkOrExit("mcp bench", engine.has_value(), "open engine");
    engine_ = std::move(*engine);
    backend_ = std::make_unique<korvane::access::LocalBackend>(engine_->registry());
    thread_ = std::thread([this] {
      korvane::mcp::ToolContext context{*backend_, "default"};
      korvane::mcp::FileLineInput input(pipes_.toServer[0]);
      korvane::mcp::FileReplyOutput output(pipes_.toClient[1]);
      (void)korvane::mcp::serveStdio(input, output, context);
      ::close(pipes_.toClient[1]);
    });
  }
  ~StdioServer() {
    ::close(pipes_.toServer[1]);
    thread_.join();
    ::close(pipes_.toServer[0]);
    ::close(pipes_.toClient[0]);
  }
  int requests() const { return pipes_.toServer[1]; }
  int replies() const { return pipes_.toClient[0]; }

 private:
  Scratch scratch_;
  std::unique_ptr<korvane::access::LocalEngine> engine_;
  std::unique_ptr<korvane::access::LocalBackend> backend_;
  Pipes pipes_;
  std::thread thread_;
};

// The floor: a thread that hands every line straight back. It lives to the end of
// the program (its pipes are never closed).
class EchoServer {
 public:
  EchoServer() {
    std::thread([this] {
      LineReader reader(pipes_.toServer[0]);
      for (;;) writeAll(pipes_.toClient[1], reader.next() + "\n");
    }).detach();
  }
  int requests() const { return pipes_.toServer[1]; }
  int replies() const { return pipes_.toClient[0]; }

 private:
  Pipes pipes_;
};

template <class Server>
void roundTrips(benchmark::State& state, Server& server, std::string_view request) {
  LineReader replies(server.replies());
  const std::string line = std::string(request) + "\n";
  std::size_t bytes = 0;
  for (auto _ : state) {
    writeAll(server.requests(), line);
    bytes += replies.next().size();
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["reply_bytes"] =
      static_cast<double>(bytes) / std::max<double>(1, state.iterations());
}

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

void BM_StdioPing(benchmark::State& state) {
  StdioServer server;
  roundTrips(state, server, kPing);
}
void BM_StdioToolsList(benchmark::State& state) {
  StdioServer server;
  roundTrips(state, server, kToolsList);
}
void BM_PipeEchoFloor(benchmark::State& state) {
  static EchoServer* echo = new EchoServer();  // lives to the end of the program
  roundTrips(state, *echo, kPing);
}

// ---- lookups by name ----

struct NamedGraph {
  std::unique_ptr<Scratch> scratch;
  std::unique_ptr<korvane::access::LocalEngine> engine;
  korvanedb_env* env = nullptr;
  std::shared_ptr<korvane::storage::Service> service;
};

// A memory database of `count` "Root" vertices named "n<i>" with a type and a short
// body, and the index on "name" the server registers, built once per size.
NamedGraph& namedGraph(std::int64_t count, bool indexed = true) {
  static std::map<std::pair<std::int64_t, bool>, NamedGraph> graphs;
  NamedGraph& graph = graphs[{count, indexed}];
  if (graph.engine) return graph;
  graph.scratch = std::make_unique<Scratch>("mcp_lookup");
  auto engine =
      korvane::access::LocalEngine::open((graph.scratch->path() / "data").string(), 16ull << 30);
  checkOrExit("mcp bench", engine.has_value(), "open engine");
  graph.engine = std::move(*engine);
  graph.env = graph.engine->env();
  if (indexed) {
    checkOrExit("mcp bench", graph.engine->registerVertexIndex("default", "name").has_value(),
                "register the name index");
  }
  auto service = graph.engine->registry().initDatabase("default");
  checkOrExit("mcp bench", service.has_value(), "open database");
  graph.service = *service;
  constexpr std::int64_t kBatch = 100'000;
  for (std::int64_t start = 0; start < count; start += kBatch) {
    auto access = graph.service->beginWriteAccess();
    checkOrExit("mcp bench", access.has_value(), "begin write");
    auto& store = access->graph();
    for (std::int64_t i = start; i < std::min(count, start + kBatch); ++i) {
      auto id = store.addVertex(access->txn(), "Root");
      checkOrExit("mcp bench", id.has_value(), "addVertex");
      const bool set = store
                           .setProperty(access->txn(), *id, "name",
                                        korvane::storage::PropertyValue::ofString(memoryName(i)))
                           .has_value() &&
                       store
                           .setProperty(access->txn(), *id, "type",
                                        korvane::storage::PropertyValue::ofString("Person"))
                           .has_value();
      checkOrExit("mcp bench", set, "setProperty");
    }
    checkOrExit("mcp bench", access->commit().has_value(), "commit");
  }
  return graph;
}

void BM_QueryByName(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  NamedGraph& graph = namedGraph(count, state.range(1) != 0);
  std::mt19937_64 random(7);
  std::vector<double> micros;
  for (auto _ : state) {
    const std::string query = "g.V().has('name', '" + memoryName(random() % count) + "').id()";
    const auto start = std::chrono::steady_clock::now();
    char* answer = korvanedb_query(graph.env, "default", query.c_str());
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    checkOrExit("mcp bench", answer != nullptr && answer[0] == '[' && answer[1] != ']', "query");
    korvanedb_free(answer);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

// The floor: the same lookup through the store's index alone.
void BM_StoreLookupFloor(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  NamedGraph& graph = namedGraph(count);
  std::mt19937_64 random(7);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto name = korvane::storage::PropertyValue::ofString(memoryName(random() % count));
    const auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    {
      auto access = graph.service->beginReadAccess();
      auto it =
          access->graph()
              .findVerticesByProperty(access->txn(), "name", korvane::storage::PredicateKind::kEq,
                                      name, nullptr, nullptr)
              .value();
      while (it->next().value()) ++found;
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    checkOrExit("mcp bench", found == 1, "store lookup");
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

// ---- the JSON text of results ----

korvane::values::GremlinValue tenThousandVertices() {
  std::vector<korvane::values::GremlinValue> items;
  for (int i = 0; i < 10'000; ++i) {
    korvane::values::Vertex vertex;
    vertex.id = 281474976710656ull + static_cast<std::uint64_t>(i);
    vertex.label = "Root";
    vertex.properties.insert(
        "name", korvane::values::GremlinValue::ofString("entity " + std::to_string(i)));
    vertex.properties.insert("type", korvane::values::GremlinValue::ofString("Person"));
    vertex.properties.insert("body", korvane::values::GremlinValue::ofString(
                                         "A short body with \"quotes\", a tab\tand ünïcödé."));
    vertex.properties.insert("access_count", korvane::values::GremlinValue::ofLong(i));
    vertex.properties.insert("score", korvane::values::GremlinValue::ofDouble(i * 0.125));
    items.emplace_back(std::move(vertex));
  }
  return korvane::values::GremlinValue::ofList(std::move(items));
}

void BM_EncodeQueryResult(benchmark::State& state) {
  const auto value = tenThousandVertices();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = korvane::access::queryResultText(value);
    checkOrExit("mcp bench", text.has_value(), "encode");
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

// Encoding into a string that grows as it goes, for comparison.
void BM_EncodeGrowing(benchmark::State& state) {
  const auto value = tenThousandVertices();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    korvane::JsonWriter writer(out);
    checkOrExit("mcp bench", korvane::access::encodeQueryResult(value, writer).has_value(),
                "encode");
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// The floor: copying the finished text once.
void BM_EncodeCopyFloor(benchmark::State& state) {
  std::string text;
  korvane::JsonWriter writer(text);
  (void)korvane::access::encodeQueryResult(tenThousandVertices(), writer);
  for (auto _ : state) {
    std::string out;
    out.append(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}

// Rates per second of wall time: the client waits for each reply.
BENCHMARK(BM_StdioPing)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_StdioToolsList)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PipeEchoFloor)->MinTime(2.0)->UseRealTime();
// With the "name" index the server registers (second argument 1), and without it,
// as before that index (a full scan per lookup: 10^5 vertices is enough to see it).
BENCHMARK(BM_QueryByName)
    ->Args({1'000, 1})
    ->Args({100'000, 1})
    ->Args({1'000'000, 1})
    ->Iterations(5'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryByName)
    ->Args({100'000, 0})
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreLookupFloor)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(5'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeQueryResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGrowing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
