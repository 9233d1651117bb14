// The memory tools through the tool handler in-process (callTool, arguments parsed
// once beforehand): memory_save of a new entity, memory_context and memory_search at
// 10^3, 10^5 and 10^6 memories; memory_hottest at 10^5; a 2 MiB body written and read
// back. Each memory is a "Root" vertex as memory_save leaves it (name, type, a one-piece
// body, access statistics), made through the store so large sizes load in seconds.
//
// memory_save_batch of 100 entities at 10^3 memories, as one commit and text by text.
//
// Raw floor beside them: the lookup by name every tool starts with, as the Gremlin
// text the tools send (g.V().has('name', x).id()) straight to the Backend.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "base/base64.h"
#include "base/json_value.h"
#include "bench_support.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_context.h"

namespace {

using korvane::bench::checkOrExit;
using korvane::bench::Scratch;
using korvane::storage::PropertyValue;

constexpr std::int64_t kNow = 1'700'000'000;

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

struct MemoryGraph {
  std::unique_ptr<Scratch> scratch;
  std::unique_ptr<korvane::access::LocalEngine> engine;
  std::unique_ptr<korvane::access::LocalBackend> backend;
  std::unique_ptr<korvane::mcp::ToolContext> context;
  std::int64_t saved = 0;
};

// `count` memories named "m<i>", with the "type" and "name" indexes the program
// registers; built once per size.
MemoryGraph& memoryGraph(std::int64_t count) {
  static std::map<std::int64_t, MemoryGraph> graphs;
  MemoryGraph& graph = graphs[count];
  if (graph.engine) return graph;
  graph.scratch = std::make_unique<Scratch>("mcp_memory");
  auto engine =
      korvane::access::LocalEngine::open((graph.scratch->path() / "data").string(), 32ull << 30);
  checkOrExit("mcp memory bench", engine.has_value(), "open engine");
  graph.engine = std::move(*engine);
  for (const char* key : {"type", "name"}) {
    checkOrExit("mcp memory bench", graph.engine->registerVertexIndex("default", key).has_value(),
                "register an index");
  }
  auto service = graph.engine->registry().initDatabase("default");
  checkOrExit("mcp memory bench", service.has_value(), "open database");
  constexpr std::int64_t kBatch = 100'000;
  const char* types[] = {"Person", "Project", "Fact", "Place"};
  for (std::int64_t start = 0; start < count; start += kBatch) {
    auto access = (*service)->beginWriteAccess();
    checkOrExit("mcp memory bench", access.has_value(), "begin write");
    auto& store = access->graph();
    for (std::int64_t i = start; i < std::min(count, start + kBatch); ++i) {
      auto id = store.addVertex(access->txn(), "Root");
      checkOrExit("mcp memory bench", id.has_value(), "addVertex");
      std::string name = "m";
      name += std::to_string(i);
      const std::pair<const char*, PropertyValue> properties[] = {
          {"name", PropertyValue::ofString(std::move(name))},
          {"type", PropertyValue::ofString(types[i % 4])},
          {"body", PropertyValue::ofString(korvane::base64Encode(
                       "Memory " + std::to_string(i) + ": a short note an assistant kept."))},
          {"chunk_count", PropertyValue::ofLong(1)},
          {"access_count", PropertyValue::ofLong(1 + i % 17)},
          {"last_accessed", PropertyValue::ofLong(kNow - i % 86'400)},
      };
      for (const auto& [key, value] : properties) {
        checkOrExit("mcp memory bench",
                    store.setProperty(access->txn(), *id, key, value).has_value(), "setProperty");
      }
    }
    checkOrExit("mcp memory bench", access->commit().has_value(), "commit");
  }
  graph.backend = std::make_unique<korvane::access::LocalBackend>(graph.engine->registry());
  graph.context = std::make_unique<korvane::mcp::ToolContext>(
      korvane::mcp::ToolContext{*graph.backend, "default"});
  graph.context->wallNanos = [] { return kNow * 1'000'000'000; };
  return graph;
}

korvane::JsonValue arguments(const std::string& text) {
  auto parsed = korvane::readJson(text, {});
  checkOrExit("mcp memory bench", parsed.has_value(), "parse arguments");
  return std::move(*parsed);
}

// Times one tool call per iteration; `next` gives the arguments of the next call.
template <typename Next>
void timeTool(benchmark::State& state, MemoryGraph& graph, std::string_view tool, Next next) {
  std::vector<double> micros;
  for (auto _ : state) {
    const korvane::JsonValue args = next();
    const auto start = std::chrono::steady_clock::now();
    auto reply = korvane::mcp::callTool(*graph.context, tool, args);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    checkOrExit("mcp memory bench", reply.has_value() && reply->has_value() && !(*reply)->isError,
                std::string(tool).c_str());
    benchmark::DoNotOptimize((*reply)->text.data());
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

void BM_MemorySave(benchmark::State& state) {
  MemoryGraph& graph = memoryGraph(state.range(0));
  timeTool(state, graph, "memory_save", [&] {
    return arguments(R"({"name":"new )" + std::to_string(graph.saved++) +
                     R"(","type":"Fact","body":"Saved during the benchmark."})");
  });
}

void BM_MemoryContext(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  MemoryGraph& graph = memoryGraph(count);
  std::mt19937_64 random(7);
  timeTool(state, graph, "memory_context",
           [&] { return arguments(R"({"name":"m)" + std::to_string(random() % count) + R"("})"); });
}

// A text that names a handful of memories ("m12345" matches m12345 and m123450..).
void BM_MemorySearch(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  MemoryGraph& graph = memoryGraph(count);
  std::mt19937_64 random(11);
  timeTool(state, graph, "memory_search", [&] {
    return arguments(R"({"query":"m)" + std::to_string(count / 10 + random() % (count / 10)) +
                     R"("})");
  });
}

void BM_MemoryHottest(benchmark::State& state) {
  MemoryGraph& graph = memoryGraph(state.range(0));
  timeTool(state, graph, "memory_hottest", [] { return arguments("{}"); });
}

// Hands every text to the engine's backend but holds no write transaction, so that
// each text of a tool commits on its own: the road of a backend that cannot hold one.
class TextByTextBackend final : public korvane::access::Backend {
 public:
  explicit TextByTextBackend(korvane::access::Backend& inner) : inner_(inner) {}
  korvane::Result<std::string> query(std::string_view database, std::string_view gremlin) override {
    return inner_.query(database, gremlin);
  }
  korvane::Result<void> execute(std::string_view database, std::string_view gremlin) override {
    return inner_.execute(database, gremlin);
  }

 private:
  korvane::access::Backend& inner_;
};

// memory_save_batch of 100 new entities (a short body each) at 1,000 memories.
// Argument 1: the batch as one write transaction and one durable commit, as the
// local backend runs it; argument 0: the same tool with every text committed on its
// own (100 commits and more).
void BM_MemorySaveBatch(benchmark::State& state) {
  MemoryGraph& graph = memoryGraph(1'000);
  TextByTextBackend textByText(*graph.backend);
  korvane::mcp::ToolContext apart = korvane::mcp::throughBackend(*graph.context, textByText);
  const korvane::mcp::ToolContext& context = state.range(0) == 1 ? *graph.context : apart;
  std::vector<double> millis;
  for (auto _ : state) {
    std::string entities;
    for (int i = 0; i < 100; ++i) {
      entities += std::string(i ? "," : "") + R"({"name":"batch )" + std::to_string(graph.saved++) +
                  R"(","type":"Fact","body":"Saved in a batch during the benchmark."})";
    }
    const korvane::JsonValue args = arguments(R"({"entities":[)" + entities + "]}");
    const auto start = std::chrono::steady_clock::now();
    auto reply = korvane::mcp::callTool(context, "memory_save_batch", args);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    checkOrExit("mcp memory bench", reply.has_value() && reply->has_value() && !(*reply)->isError,
                "memory_save_batch");
    state.SetIterationTime(elapsed.count());
    millis.push_back(elapsed.count() * 1e3);
  }
  state.counters["median_ms"] = median(std::move(millis));
}

// A 2 MiB body saved, then read back whole by memory_context.
void BM_Rope2MiB(benchmark::State& state) {
  MemoryGraph& graph = memoryGraph(1'000);
  std::string body(2u << 20, 'x');
  for (std::size_t i = 0; i < body.size(); i += 61) body[i] = static_cast<char>('a' + i % 26);
  const korvane::JsonValue save =
      arguments(R"({"name":"rope","type":"Doc","body":")" + body + "\"}");
  const korvane::JsonValue read = arguments(R"({"name":"rope"})");
  std::vector<double> writeMs;
  std::vector<double> readMs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto saved = korvane::mcp::callTool(*graph.context, "memory_save", save);
    const auto written = std::chrono::steady_clock::now();
    auto context = korvane::mcp::callTool(*graph.context, "memory_context", read);
    const auto end = std::chrono::steady_clock::now();
    checkOrExit("mcp memory bench", saved && *saved && !(*saved)->isError, "save rope");
    checkOrExit("mcp memory bench",
                context && *context && (*context)->text.find(body) != std::string::npos,
                "read rope back");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    writeMs.push_back(std::chrono::duration<double, std::milli>(written - start).count());
    readMs.push_back(std::chrono::duration<double, std::milli>(end - written).count());
  }
  state.counters["write_ms"] = median(std::move(writeMs));
  state.counters["read_ms"] = median(std::move(readMs));
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * 2 * state.iterations());
}

// The floor: the lookup by name every tool starts with, straight to the Backend.
void BM_NameLookupFloor(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  MemoryGraph& graph = memoryGraph(count);
  std::mt19937_64 random(7);
  std::vector<double> micros;
  for (auto _ : state) {
    const std::string query = "g.V().has('name', 'm" + std::to_string(random() % count) + "').id()";
    const auto start = std::chrono::steady_clock::now();
    auto answer = graph.backend->query("default", query);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    checkOrExit("mcp memory bench", answer.has_value() && answer->size() > 2, "lookup");
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

// The engine's share of memory_search and memory_hottest: their Gremlin texts straight
// to the Backend, with no reading of the rows.
void timeQuery(benchmark::State& state, MemoryGraph& graph, const std::string& query) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = graph.backend->query("default", query);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    checkOrExit("mcp memory bench", answer.has_value(), "query");
    benchmark::DoNotOptimize(answer->data());
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

void BM_SearchQueryOnly(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  MemoryGraph& graph = memoryGraph(count);
  timeQuery(state, graph,
            korvane::mcp::memory::nameSearchQueries("M" + std::to_string(count / 10 + 7)).front());
}

// The search as it ran before it ignored case: a case-exact test on every Root the
// label scan reads, where the search above reads the name index.
void BM_SearchQueryLabelScan(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  MemoryGraph& graph = memoryGraph(count);
  timeQuery(state, graph,
            "g.V().hasLabel('Root').has('name', containing('m" + std::to_string(count / 10 + 7) +
                "')).valueMap()");
}

void BM_HottestQueryOnly(benchmark::State& state) {
  MemoryGraph& graph = memoryGraph(state.range(0));
  timeQuery(state, graph,
            "g.V().hasLabel('Root').valueMap('name', 'type', 'access_count', 'last_accessed')");
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MemorySave)->Apply(sizes)->Iterations(2'000);
BENCHMARK(BM_MemoryContext)->Apply(sizes)->Iterations(2'000);
BENCHMARK(BM_MemorySearch)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_NameLookupFloor)->Apply(sizes)->Iterations(2'000);
BENCHMARK(BM_SearchQueryOnly)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_SearchQueryLabelScan)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_HottestQueryOnly)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_MemoryHottest)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_MemorySaveBatch)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_Rope2MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
