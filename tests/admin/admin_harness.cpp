/*
 * Calls adminMain inside the test process with its console held in memory, its variables taken
 * from the options and its log captured, then hands back status, output, errors and log as plain
 * strings. Graphs are built straight through the storage registry, while dumps go back through
 * runAdmin, so comparing two dumps also exercises the export command. makeGraph and dumpOf report
 * failure by throwing std::runtime_error, so a broken setup stops the calling test.
 */
#include "admin/admin_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "admin/admin_main.h"
#include "cli/io.h"
#include "engine/storage/registry.h"
#include "exchange/ndjson_export.h"
#include "support/log_capture.h"

namespace korvane::admin {

AdminRun runAdmin(const std::vector<std::string>& args, const RunOptions& options) {
  cli::StringIo io;
  io.input = options.input;
  io.terminal = options.terminal;
  AdminEnvironment env;
  auto variables = options.environment;
  // This lookup sees only the pairs given in the options and does not consult the process
  // environment. When a name is repeated, the first pair wins.
  env.getEnv = [variables](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : variables) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
  // Never the machine's real server.
  env.defaultSocketPath = "/nonexistent/korvanedb-admin-test.sock";
  AdminRun run;
  {
    testing::LogCapture capture(log::Style::kPlain, log::Level::kInfo);
    run.status = adminMain(io, args, env);
    for (const auto& line : capture.lines()) run.log += line + "\n";
  }
  run.out = io.out;
  run.err = io.err;
  return run;
}

void makeGraph(const std::string& dataDir, const std::string& name, storage::StorageLayout layout,
               std::uint32_t vertices) {
  auto registry = storage::Registry::init(dataDir, 0, std::nullopt);
  if (!registry) throw std::runtime_error("registry");
  (*registry)->newDatabaseLayout = layout;
  auto service = (*registry)->initDatabase(name);
  if (!service) throw std::runtime_error(std::string(errorName(service.error())));
  {
    auto access = (*service)->beginWriteAccess();
    if (!access) throw std::runtime_error("write access");
    auto& graph = access->graph();
    std::vector<std::uint64_t> ids;
    for (std::uint32_t i = 0; i < vertices; ++i) {
      auto id = graph.addVertex(access->txn(), "person");
      if (!id) throw std::runtime_error(std::string(errorName(id.error())));
      ids.push_back(*id);
      if (!graph.setProperty(access->txn(), *id, "name",
                             storage::PropertyValue::ofString("p" + std::to_string(i))) ||
          !graph.setProperty(access->txn(), *id, "age", storage::PropertyValue::ofLong(i))) {
        throw std::runtime_error("property");
      }
    }
    // The modulo closes the ring: three vertices give 0->1, 1->2 and 2->0, and two give 0->1 and
    // 1->0. A single vertex would link to itself, so it gets no edge.
    if (ids.size() >= 2) {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!graph.addEdge(access->txn(), ids[i], ids[(i + 1) % ids.size()], "knows", {})) {
          throw std::runtime_error("edge");
        }
      }
    }
    if (!access->commit()) throw std::runtime_error("commit");
  }
  // The write access has already ended with its block. The service reference goes next, before the
  // registry it came from is shut down.
  service->reset();
  (*registry)->deinit();
}

std::string dumpOf(const std::string& dataDir, const std::string& name) {
  const std::string file = dataDir + "/" + name + ".dump.ndjson";
  auto run = runAdmin({"export", "--data-dir", dataDir, "-d", name, "-o", file, "--yes"});
  if (run.status != 0) throw std::runtime_error("export failed: " + run.log + run.err);
  std::string text = readFile(file);
  ::unlink(file.c_str());
  return text;
}

std::string readFile(const std::string& path) {
  // Binary mode keeps CR LF and control bytes as stored. A file that cannot be opened reads as an
  // empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace korvane::admin
