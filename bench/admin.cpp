// korvanedb-admin on a database of 100,000 vertices (a ring of "knows" edges, two
// properties each): stat, check and the NDJSON export, each a whole invocation as
// a user runs it, output discarded.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "admin/admin_main.h"
#include "bench_support.h"
#include "cli/io.h"
#include "engine/storage/registry.h"

namespace korvane::bench {
namespace {

// The ring has one edge per vertex, so this gives 100,000 vertices, 100,000 edges and 200,000
// properties.
constexpr std::uint32_t kVertices = 100'000;

// Drops all output and offers no input: it reports no terminal, and a read returns 0 bytes.
class NullIo final : public cli::Io {
 public:
  void writeOut(std::string_view) override {}
  void writeErr(std::string_view) override {}
  bool inputIsTerminal() override { return false; }
  std::size_t readInput(char*, std::size_t) override { return 0; }
};

// One folder, made on first use, holds both the database and the export's dump; it is removed at
// program exit.
Scratch& scratch() {
  static Scratch made("admin");
  return made;
}

// Builds the database on the first call and afterwards only returns its path. The registry and
// service are local to the lambda, so they are released before a command opens the folder itself.
const std::string& database() {
  static const std::string dataDir = [] {
    const std::string dir = (scratch().path() / "data").string();
    auto registry = storage::Registry::init(dir, 0, std::nullopt);
    checkOrExit("admin", registry.has_value(), "Registry::init");
    auto service = (*registry)->initDatabase("g");
    checkOrExit("admin", service.has_value(), "initDatabase");
    auto access = (*service)->beginWriteAccess();
    checkOrExit("admin", access.has_value(), "beginWriteAccess");
    auto& graph = access->graph();
    std::vector<std::uint64_t> ids;
    ids.reserve(kVertices);
    // Vertex 7 is named "p7" and has age 7. Its id is kept because the edges are added in a second
    // pass, when every target exists.
    for (std::uint32_t i = 0; i < kVertices; ++i) {
      auto id = graph.addVertex(access->txn(), "person");
      checkOrExit("admin", id.has_value(), "addVertex");
      ids.push_back(*id);
      checkOrExit("admin",
                  graph
                      .setProperty(access->txn(), *id, "name",
                                   storage::PropertyValue::ofString("p" + std::to_string(i)))
                      .has_value(),
                  "setProperty");
      checkOrExit("admin",
                  graph.setProperty(access->txn(), *id, "age", storage::PropertyValue::ofLong(i))
                      .has_value(),
                  "setProperty");
    }
    // Each vertex points to the next, and the modulo closes the ring: index 99,999 links to
    // (99,999 + 1) % 100,000 = 0.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      checkOrExit(
          "admin",
          graph.addEdge(access->txn(), ids[i], ids[(i + 1) % ids.size()], "knows", {}).has_value(),
          "addEdge");
    }
    checkOrExit("admin", access->commit().has_value(), "commit");
    return dir;
  }();
  return dataDir;
}

// Adds the options shared by all commands, giving for example "stat --data-dir <dir> -d g". The
// call to database() here also does the fill before the timing starts. The command name must come
// first in args, as the failure message prints it.
void runCommand(benchmark::State& state, std::vector<std::string> args) {
  args.insert(args.end(), {"--data-dir", database(), "-d", "g"});
  admin::AdminEnvironment env;
  NullIo io;
  for (auto _ : state) {
    int status = admin::adminMain(io, args, env);
    checkOrExit("admin", status == 0, args.front().c_str());
  }
}

void BM_Stat(benchmark::State& state) { runCommand(state, {"stat"}); }
void BM_Check(benchmark::State& state) { runCommand(state, {"check"}); }
// Every iteration exports to the same path, so from the second one on the file already exists.
// NullIo could not answer a question, and --yes is passed.
void BM_Export(benchmark::State& state) {
  runCommand(state, {"export", "--yes", "-o", (scratch().path() / "dump.ndjson").string()});
}

BENCHMARK(BM_Stat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::bench

BENCHMARK_MAIN();
