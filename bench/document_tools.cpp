// The document tools in-process (the tool functions with a parsed arguments object):
// rag_search at 10,000 concepts and 50,000 sections (a query of words every section
// holds, and one of words few hold; each once the rows are kept, as the first and
// second call after a write, and with a write before every call), rag_submit_concepts
// of a 30-section document, rag_forget_document among 100,000 relation edges and
// rag_list_documents over 2,000 files. Graphs are made through the store so they load
// in seconds; each median is printed as median_us.
//
// Raw floors beside them: the engine's plain read of every Section row's searched
// fields (what a search that scores every section cannot go below), the read of every
// relation edge (what forgetting reads to clean assertions), and a stat of every file
// of the listed folder.

#include "mcp/documents/document_tools.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "base/json_value.h"
#include "bench_support.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "mcp/data_sources.h"
#include "mcp/documents/document_hash.h"
#include "mcp/documents/rag_tool_context.h"
#include "mcp/tool_context.h"

namespace {

using korvane::JsonValue;
using korvane::bench::checkOrExit;
using korvane::bench::Scratch;
using korvane::mcp::RagMemory;
using korvane::mcp::ToolReply;
using korvane::mcp::documents::RagToolContext;
using korvane::storage::PropertyEntry;
using korvane::storage::PropertyValue;

// Builds graphs straight through the store, then calls the document tools on them as plain
// functions and times the calls by hand. documentGraph fills a Graph in one write transaction and
// puts a backend and a tool context on top of it; run makes one tool call and insists that it
// succeeded. timed, or a benchmark's own loop where untimed preparation comes first, hands seconds
// to the library and keeps microseconds for the median. The graphs are function-local statics,
// built at first use and shared by the benchmarks that ask for them, so what one benchmark writes
// stays for the next.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kWho = "document tools bench";

// Takes the samples by value because nth_element reorders them. An even count gives the upper of
// the two middle values: {4, 1, 3, 2} has size 4, so index 2 is taken, which is 3. No samples give
// 0.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Parses the JSON once, outside the timed part, so a tool call is measured with its arguments
// already parsed. Text that does not parse ends the run here instead of being timed as a failing
// call.
JsonValue arguments(const std::string& text) {
  auto parsed = korvane::readJson(text, {});
  checkOrExit(kWho, parsed.has_value(), "parse arguments");
  return std::move(*parsed);
}

PropertyValue text(std::string value) { return PropertyValue::ofString(std::move(value)); }
PropertyValue number(std::int64_t value) { return PropertyValue::ofLong(value); }

// Each of the first four members is built from the one before it. Members are destroyed in reverse
// order, so the context and backend go before the engine, and the scratch directory goes last,
// once nothing uses the files in it. Keep this order when adding members.
struct Graph {
  std::unique_ptr<Scratch> scratch;
  std::unique_ptr<korvane::access::LocalEngine> engine;
  std::unique_ptr<korvane::access::LocalBackend> backend;
  std::unique_ptr<korvane::mcp::ToolContext> context;
  RagMemory memory;
  std::string folder;
};

// A graph of `concepts` Concepts, `sections` Sections over sections/100 Documents
// (each Section mentions one concept) and `relations` rag_related edges asserted by
// documents other than the ones a benchmark reads.
std::unique_ptr<Graph> documentGraph(std::int64_t concepts, std::int64_t sections,
                                     std::int64_t relations) {
  auto graph = std::make_unique<Graph>();
  graph->scratch = std::make_unique<Scratch>("document_tools");
  auto engine =
      korvane::access::LocalEngine::open((graph->scratch->path() / "data").string(), 32ull << 30);
  checkOrExit(kWho, engine.has_value(), "open engine");
  graph->engine = std::move(*engine);
  auto service = graph->engine->registry().initDatabase("default");
  checkOrExit(kWho, service.has_value(), "open database");
  // One write transaction covers all vertices and edges of the graph, and its commit comes before
  // the backend is made, so the tools meet the finished graph.
  auto access = (*service)->beginWriteAccess();
  checkOrExit(kWho, access.has_value(), "begin write");
  auto& store = access->graph();
  // Adds one vertex with its properties and returns its id, which the edges below need as their
  // end points.
  auto vertex = [&](std::string_view label, std::vector<std::pair<const char*, PropertyValue>> p) {
    auto id = store.addVertex(access->txn(), label);
    checkOrExit(kWho, id.has_value(), "addVertex");
    for (auto& [key, value] : p) {
      checkOrExit(kWho, store.setProperty(access->txn(), *id, key, value).has_value(), "set");
    }
    return *id;
  };
  // Position i holds the store id of the vertex "Topic i". The loops below work with topic numbers
  // and translate them to ids through this list.
  std::vector<std::uint64_t> conceptIds;
  for (std::int64_t i = 0; i < concepts; ++i) {
    const std::string n = std::to_string(i);
    // The key is the lower-case form of the name, and the alias list has a bar at both ends:
    // concept 7 gets "topic 7", "Topic 7" and "|t7|".
    conceptIds.push_back(vertex("Concept", {{"ckey", text("topic " + n)},
                                            {"cname", text("Topic " + n)},
                                            {"aliases", text("|t" + n + "|")},
                                            {"ckind", text("topic")}}));
  }
  // Lives outside the loop because a pid is computed only at every hundredth section and then
  // shared by the 99 that follow.
  std::string pid;
  for (std::int64_t i = 0; i < sections; ++i) {
    // Starts a new document at sections 0, 100, 200 and so on, so 50,000 sections make 500
    // documents, and 250 would make three with the last half full. The Document is added before
    // its sections, which refer to it by an equal pid property; no edge joins them.
    if (i % 100 == 0) {
      const std::string path = "/docs/d" + std::to_string(i / 100) + ".md";
      pid = korvane::mcp::documents::documentPid(path);
      vertex("Document", {{"pid", text(pid)}, {"dpath", text(path)}, {"status", text("complete")}});
    }
    // The max keeps the remainder defined when the graph has no concepts. With 10,000 concepts,
    // sections 4242, 14242, 24242, 34242 and 44242 all speak of topic 4242, so each topic has five
    // sections among 50,000.
    const std::string k = std::to_string(i % std::max<std::int64_t>(concepts, 1));
    // sidx restarts in each document: section 250 is number 50 of document d2. Facts and questions
    // are lists in one string, with a bar before, between and after the entries.
    const auto id =
        vertex("Section",
               {{"pid", text(pid)},
                {"sidx", number(i % 100)},
                {"start", number(0)},
                {"end", number(500)},
                {"stitle", text("Section " + std::to_string(i))},
                {"summary", text("Notes on topic " + k + " and how the graph engine keeps it")},
                {"facts", text("|Topic " + k + " is stored in the graph|A second fact of section " +
                               std::to_string(i) + "|")},
                {"questions", text("|How is topic " + k + " stored?|Who reads it?|")}});
    // Without concepts conceptIds is empty, and both the remainder and the index would be invalid.
    if (concepts > 0) {
      checkOrExit(
          kWho,
          store.addEdge(access->txn(), id, conceptIds[i % concepts], "mentions", {}).has_value(),
          "addEdge");
    }
  }
  // The concepts test ends the loop at once for zero concepts, where the remainder would be
  // undefined, and for one, where an edge could only lead back to its own start.
  for (std::int64_t i = 0; i < relations && concepts > 1; ++i) {
    const std::uint64_t from = conceptIds[i % concepts];
    // The distance between the two ends is 1 + i / concepts, so each pass over the concepts
    // reaches one further. With 10,000 concepts, relation 0 joins 0 to 1, relation 10,000 joins 0
    // to 2, and relation 99,999 joins 9999 to 9. No pair repeats, and no edge loops, until the
    // distance reaches the number of concepts.
    const std::uint64_t to = conceptIds[(i + 1 + i / concepts) % concepts];
    // rpair is made of the store ids of the two ends, not of the topic numbers. rassert names a
    // different document path for each relation, in the same bar-delimited form as the other
    // lists.
    const std::vector<PropertyEntry> properties = {
        {"rtype", text("uses")},
        {"rpair", text(std::to_string(from) + ">" + std::to_string(to))},
        {"rassert", text("|" + korvane::mcp::documents::documentPid("/other/" + std::to_string(i)) +
                         ":uses|")}};
    checkOrExit(kWho, store.addEdge(access->txn(), from, to, "rag_related", properties).has_value(),
                "addEdge");
  }
  checkOrExit(kWho, access->commit().has_value(), "commit");
  graph->backend = std::make_unique<korvane::access::LocalBackend>(graph->engine->registry());
  graph->context = std::make_unique<korvane::mcp::ToolContext>(
      korvane::mcp::ToolContext{*graph->backend, "default"});
  // A fixed clock gives every tool call the same time in every run. The product is 1.7e18
  // nanoseconds, which still fits a signed 64-bit integer.
  graph->context->wallNanos = [] { return kNow * 1'000'000'000; };
  graph->folder = (graph->scratch->path() / "docs").string();
  // The directory has to exist before canonical is called, which throws for a missing path. The
  // canonical form has no symbolic links left, and the same string serves as the permitted folder
  // and as the prefix of the paths the benchmarks build.
  std::filesystem::create_directories(graph->folder);
  graph->folder = std::filesystem::canonical(graph->folder).string();
  graph->memory.folders = {graph->folder};
  return graph;
}

using Tool = korvane::Result<ToolReply> (*)(RagToolContext&);

// Makes a new RagToolContext for each call around the graph's lasting context and memory. A call
// can fail in two ways: with no reply, where the message comes from context.detail, or with a
// reply marked isError, where the reply's own text is the message.
ToolReply run(Graph& graph, Tool tool, const JsonValue& args) {
  RagToolContext context{*graph.context, graph.memory, args, {}, {}};
  auto reply = tool(context);
  checkOrExit(kWho, reply.has_value() && !reply->isError,
              reply ? reply->text.c_str() : context.detail.c_str());
  return std::move(*reply);
}

// Times only body; storing the sample and computing the median fall outside the two clock reads.
// The library takes seconds and the counter takes microseconds, so 0.0025 s is also kept as 2500.
// It relies on UseManualTime at the registration, without which the library would ignore the time
// set here.
template <typename Body>
void timed(benchmark::State& state, Body body) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

// Shared by all search benchmarks and the two Section floors. Being a static, it costs nothing in
// a run whose filter leaves them out, and the build falls before the first timed iteration since
// callers fetch it ahead of their loop.
Graph& searchGraph() {
  static std::unique_ptr<Graph> graph = documentGraph(10'000, 50'000, 10'000);
  return *graph;
}

void BM_RagSearch(benchmark::State& state) {
  Graph& graph = searchGraph();
  const JsonValue args = arguments(R"({"query":"how is topic 4242 stored"})");
  // An untimed first call, so that the timed ones find the rows already kept.
  run(graph, korvane::mcp::documents::ragSearch, args);
  timed(state,
        [&] { benchmark::DoNotOptimize(run(graph, korvane::mcp::documents::ragSearch, args)); });
}

// A query whose words few concepts and sections hold.
void BM_RagSearchSelective(benchmark::State& state) {
  Graph& graph = searchGraph();
  // No generated text holds "zephyr", and 4242 as a whole number stands only in concept 4242 and
  // the five sections about it.
  const JsonValue args = arguments(R"({"query":"zephyr 4242"})");
  run(graph, korvane::mcp::documents::ragSearch, args);
  timed(state,
        [&] { benchmark::DoNotOptimize(run(graph, korvane::mcp::documents::ragSearch, args)); });
}

// The first call after a write (the iteration time) and, with `second`, the call after
// it (second_median_us). Where the rows kept before the write served calls, the first
// reads every row and keeps it and the second reads none; with a write before every
// call, the calls read the rows holding a word.
void searchAfterWrite(benchmark::State& state, const char* query, bool second) {
  Graph& graph = searchGraph();
  const JsonValue args = arguments(query);
  std::vector<double> micros;
  std::vector<double> secondMicros;
  std::int64_t writes = 0;
  // Returns seconds and leaves it to the caller whether they count as the iteration time or only
  // go into the second median.
  auto timedSearch = [&] {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run(graph, korvane::mcp::documents::ragSearch, args));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    // Changes one property on a single Document, before the clock starts. The growing number gives
    // each write of the loop a new value, so none merely repeats what is already stored.
    auto written =
        graph.backend->query("default", "g.V().hasLabel('Document').limit(1).property('touched', " +
                                            std::to_string(++writes) + ")");
    // The query can come back with a value that is itself an error report, recognised by how its
    // text starts, so has_value alone does not prove that the write took place.
    checkOrExit(kWho, written.has_value() && !written->starts_with("[\"ERROR"), "write");
    // Only this first search becomes the iteration time. The second, if wanted, must follow it
    // directly with no write between, and shows up only in its own counter.
    const double seconds = timedSearch();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
    if (second) secondMicros.push_back(timedSearch() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
  if (second) state.counters["second_median_us"] = median(std::move(secondMicros));
}

void BM_RagSearchAfterWrite(benchmark::State& state) {
  searchAfterWrite(state, R"({"query":"how is topic 4242 stored"})", true);
}

void BM_RagSearchSelectiveAfterWrite(benchmark::State& state) {
  searchAfterWrite(state, R"({"query":"zephyr 4242"})", true);
}

// Passing false leaves one search between two writes, so no call ever follows another without a
// write before it.
void BM_RagSearchWriteBeforeEach(benchmark::State& state) {
  searchAfterWrite(state, R"({"query":"how is topic 4242 stored"})", false);
}

void BM_RagSearchSelectiveWriteBeforeEach(benchmark::State& state) {
  searchAfterWrite(state, R"({"query":"zephyr 4242"})", false);
}

// The engine's walk over every Section with the search's filter, matching none.
void BM_FloorSectionFilter(benchmark::State& state) {
  Graph& graph = searchGraph();
  timed(state, [&] {
    auto rows = graph.backend->query(
        "default",
        "g.V().hasLabel('Section').filter(values('summary', 'facts', 'questions').toLower().is("
        "containing('zephyr'))).count()");
    checkOrExit(kWho, rows.has_value(), "floor");
    benchmark::DoNotOptimize(rows->data());
  });
}

// The reply carries five fields of all 50,000 sections, so the time covers building that result as
// well as reading the rows.
void BM_FloorSectionRead(benchmark::State& state) {
  Graph& graph = searchGraph();
  timed(state, [&] {
    auto rows = graph.backend->query(
        "default",
        "g.V().hasLabel('Section').elementMap('pid', 'sidx', 'summary', 'facts', 'questions')");
    checkOrExit(kWho, rows.has_value(), "floor");
    benchmark::DoNotOptimize(rows->data());
  });
}

// Binary mode keeps the bytes as given, so a hash taken of the string also fits the file. The
// stream closes on return, before any tool opens the file.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void BM_RagSubmit30Sections(benchmark::State& state) {
  // A graph of its own, because submitting adds to it and would change what the search benchmarks
  // measure.
  static std::unique_ptr<Graph> graph = documentGraph(10'000, 0, 0);
  std::string document;
  // Each part is one heading and four plain lines, meant to be one section each, to match indexes
  // 0 to 29 in the submission below.
  for (int i = 0; i < 30; ++i) {
    document += "# Part " + std::to_string(i) + "\n";
    for (int line = 0; line < 4; ++line) document += "Plain words of this part of the text.\n";
  }
  const std::string path = graph->folder + "/thirty.md";
  writeFile(path, document);
  const std::string quotedPath = "\"" + path + "\"";
  std::string sections;
  for (int i = 0; i < 30; ++i) {
    if (i > 0) sections += ",";
    // Every section names three concepts: one that the graph already has (Topic 0, 7, 14 up to
    // 203), one found in no other section, and one that all thirty share. The first is given as an
    // object with a kind, the others as bare strings.
    sections += "{\"index\":" + std::to_string(i) + ",\"summary\":\"Part " + std::to_string(i) +
                "\",\"concepts\":[{\"name\":\"Topic " + std::to_string(i * 7) +
                "\",\"kind\":\"topic\"},\"New idea " + std::to_string(i) +
                "\",\"Shared idea\"],\"questions\":[\"What is part " + std::to_string(i) +
                "?\",\"Why?\"]}";
  }
  // The hash is taken of the same string that was written to the file, so it describes exactly the
  // content the sections were read from.
  const JsonValue submit = arguments(
      "{\"path\":" + quotedPath + ",\"hash\":\"" + korvane::mcp::documents::textHash(document) +
      "\",\"extractor\":\"bench\",\"sections\":[" + sections +
      "],\"relations\":[{\"from\":\"Shared idea\",\"to\":\"Topic 1\",\"type\":\"uses\"}]}");
  // Each iteration begins the same unchanged file, which the iteration before left complete; hence
  // force.
  const JsonValue begin = arguments("{\"path\":" + quotedPath + ",\"force\":true}");
  const JsonValue read = arguments("{\"path\":" + quotedPath + ",\"count\":20}");
  // The two reads together cover the document: the first asks for 20 sections, the second starts
  // at 20 and takes the remaining ten.
  const JsonValue readRest = arguments("{\"path\":" + quotedPath + ",\"from\":20,\"count\":20}");
  std::vector<double> micros;
  for (auto _ : state) {
    // Begin and both reads repeat the steps that come before a submission, and stay outside the
    // clock.
    run(*graph, korvane::mcp::documents::ragBeginDocument, begin);
    run(*graph, korvane::mcp::documents::ragReadSections, read);
    run(*graph, korvane::mcp::documents::ragReadSections, readRest);
    const auto start = std::chrono::steady_clock::now();
    ToolReply reply = run(*graph, korvane::mcp::documents::ragSubmitConcepts, submit);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    // Any other status would mean that the submission did not finish the document, and the sample
    // would stand for less work than intended.
    checkOrExit(kWho, reply.text.starts_with("{\"status\":\"complete\""), reply.text.c_str());
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

// 100,000 relations over 10,000 concepts give each concept ten outgoing edges. There are no
// sections, so the relation edges make up the bulk of the graph.
Graph& forgetGraph() {
  static std::unique_ptr<Graph> graph = documentGraph(10'000, 0, 100'000);
  return *graph;
}

void BM_RagForgetAmong100kRelations(benchmark::State& state) {
  Graph& graph = forgetGraph();
  const std::string document = "# One\n" + std::string(200, 'w') + "\n";
  const std::string path = graph.folder + "/forget.md";
  writeFile(path, document);
  const std::string quotedPath = "\"" + path + "\"";
  const JsonValue begin = arguments("{\"path\":" + quotedPath + ",\"force\":true}");
  const JsonValue read = arguments("{\"path\":" + quotedPath + "}");
  // The generated graph already joins Topic 1 to Topic 2 on behalf of another document, while
  // "Only here" and its edge to Topic 3 come from this one alone. Forgetting thus meets both a
  // pair that others assert and one that nobody else does.
  const JsonValue submit = arguments(
      "{\"path\":" + quotedPath + ",\"hash\":\"" + korvane::mcp::documents::textHash(document) +
      "\",\"extractor\":\"bench\",\"sections\":[{\"index\":0,\"summary\":\"s\",\"concepts\":["
      "\"Topic 1\",\"Only here\"]}],\"relations\":[{\"from\":\"Topic 1\",\"to\":\"Topic 2\"},"
      "{\"from\":\"Only here\",\"to\":\"Topic 3\"}]}");
  const JsonValue forget = arguments("{\"path\":" + quotedPath + "}");
  std::vector<double> micros;
  for (auto _ : state) {
    // Forgetting undoes the submission, so each iteration has to put the document back first.
    // These three calls are not timed.
    run(graph, korvane::mcp::documents::ragBeginDocument, begin);
    run(graph, korvane::mcp::documents::ragReadSections, read);
    run(graph, korvane::mcp::documents::ragSubmitConcepts, submit);
    const auto start = std::chrono::steady_clock::now();
    ToolReply reply = run(graph, korvane::mcp::documents::ragForgetDocument, forget);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(reply.text.data());
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = median(std::move(micros));
}

void BM_FloorRelationRead(benchmark::State& state) {
  Graph& graph = forgetGraph();
  timed(state, [&] {
    auto rows = graph.backend->query("default", "g.E().hasLabel('rag_related').elementMap()");
    checkOrExit(kWho, rows.has_value(), "floor");
    benchmark::DoNotOptimize(rows->data());
  });
}

Graph& listGraph() {
  static std::unique_ptr<Graph> graph = [] {
    auto made = documentGraph(0, 0, 0);
    for (int i = 0; i < 2'000; ++i) {
      // One hundred files to a folder: note250.md lies in f2, and 2,000 files fill f0 to f19.
      const std::string folder = made->folder + "/f" + std::to_string(i / 100);
      std::filesystem::create_directories(folder);
      writeFile(folder + "/note" + std::to_string(i) + ".md", "# Note\nA short note.\n");
    }
    // Half of them were read: their Documents carry the size and time the listing compares.
    for (int i = 0; i < 2'000; i += 2) {
      // The path must be built just as in the loop above, since pid, dpath and the stat call all
      // depend on it.
      const std::string path =
          made->folder + "/f" + std::to_string(i / 100) + "/note" + std::to_string(i) + ".md";
      struct stat info{};
      checkOrExit(kWho, ::stat(path.c_str(), &info) == 0, "stat");
      // Size and modification time are taken from the file after it was written and are put in
      // without quotes, as numbers. The time is cut to whole seconds.
      const std::string statement = "g.addV('Document').property('pid', '" +
                                    korvane::mcp::documents::documentPid(path) +
                                    "').property('dpath', '" + path +
                                    "').property('dname', 'n').property('status', "
                                    "'complete').property('schema', 2).property('size', " +
                                    std::to_string(info.st_size) + ").property('modified', " +
                                    std::to_string(info.st_mtim.tv_sec) + ")";
      checkOrExit(kWho, made->backend->query("default", statement).has_value(), "add document");
    }
    return made;
  }();
  return *graph;
}

void BM_RagList2000Files(benchmark::State& state) {
  Graph& graph = listGraph();
  const JsonValue none = JsonValue::object();
  timed(state, [&] {
    ToolReply reply = run(graph, korvane::mcp::documents::ragListDocuments, none);
    benchmark::DoNotOptimize(reply.text.data());
  });
}

void BM_FloorStat2000Files(benchmark::State& state) {
  Graph& graph = listGraph();
  timed(state, [&] {
    // The walk also visits the twenty folders, but only regular files count. The total must be
    // exactly 2,000, so a file added to this folder by another benchmark would end the run.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(graph.folder)) {
      struct stat info{};
      if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++files;
    }
    checkOrExit(kWho, files == 2'000, "file count");
  });
}

// All registrations use manual time because the bodies report their own. The iteration count is
// fixed, so the untimed writes and preparation cannot multiply while the library searches for a
// count. Fifteen samples give the eighth smallest as the median.
BENCHMARK(BM_RagSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_RagSearchSelective)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_RagSearchAfterWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_RagSearchSelectiveAfterWrite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_RagSearchWriteBeforeEach)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_RagSearchSelectiveWriteBeforeEach)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_FloorSectionFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FloorSectionRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
// With ten samples the median is the sixth smallest, the upper of the two in the middle.
BENCHMARK(BM_RagSubmit30Sections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RagForgetAmong100kRelations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_FloorRelationRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RagList2000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FloorStat2000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
