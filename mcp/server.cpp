#include "mcp/server.h"

#include <signal.h>

#include "access/local_backend.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "cli/help.h"
#include "engine/storage/database_name.h"

namespace korvane::mcp {

namespace {

constexpr std::string_view kScope = "mcp";

std::string orNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

// The run refuses a feature whose part of the system is not built yet: one line
// saying so, and NotImplemented.
Result<void> notAvailable(std::string_view what) {
  log::error(kScope, what, " is not available in this build yet");
  return fail(Error::NotImplemented);
}

// The index of one key: what it reports and registers.
void ensureVertexIndex(McpRun& run, std::string_view key) {
  const std::string& database = run.settings.database;
  auto state = run.engine->vertexIndexState(database, key);
  if (!state) return;
  if (state->registered) {
    log::info(kScope, "'", key, "' property index is active for database '", database, "'");
    return;
  }
  if (!state->unknown && state->vertices && *state->vertices > 0) {
    log::warn(kScope, "Notice: Memory database '", database, "' contains ", *state->vertices,
              " vertices but lacks an index on '", key,
              "'. To index pre-existing records, stop korvanedb-mcp and run 'korvanedb-admin "
              "create-index --data-dir ",
              run.settings.dataFolder, " --db ", database, " --key ", key, "'.");
    return;
  }
  if (auto registered = run.engine->registerVertexIndex(database, key); !registered) {
    log::warn(kScope, "Failed to auto-register '", key, "' property index: error.",
              errorName(registered.error()));
    return;
  }
  log::info(kScope, "Automatically registered '", key,
            "' property index for fresh memory database '", database, "'");
}

}  // namespace

void logStart(const McpRun& run, std::span<const std::string> args) {
  const McpSettings& s = run.settings;
  log::info(kScope, "KorvaneDB MCP Server starting... db_path=", s.dataFolder,
            " db_name=", s.database,
            " http_port=", s.httpPort ? std::to_string(*s.httpPort) : std::string("null"),
            " remote=", orNull(s.remote));
  if (log::enabled(log::Level::kDebug)) {
    log::debug(kScope, "raw args count=", args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      log::debug(kScope, "  args[", i, "]=", args[i]);
    }
  }
}

Result<void> refuseUnavailable(const McpRun& run) {
  const McpSettings& s = run.settings;
  if (s.remote) {
    if (s.remote->size() < 6 || !s.remote->starts_with("tcp://")) {
      log::error(kScope,
                 "UDS remote connections are not supported on Windows; use tcp://host:port");
      return fail(Error::UnsupportedPlatform);
    }
    if (s.central) {
      log::error(kScope, "--central and --remote are mutually exclusive; use one or the other");
      return fail(Error::InvalidArgs);
    }
    return notAvailable("--remote (a running engine over TESK)");
  }
  if (!s.folders.empty() || !s.memoryWords.empty()) {
    return notAvailable("Document memory (--rag-folder, --rag-light-folder, --rag-memory)");
  }
  if (s.servePort) {
    if (*s.servePort == 0) {
      // The in-process server refuses port 0 with its code 2.
      log::error(kScope, "--serve-port 0: korvanedb_serve returned 2");
      return fail(Error::ServeFailed);
    }
    return notAvailable("--serve-port (the in-process graph server)");
  }
  return {};
}

Result<void> openLocalEngine(McpRun& run) {
  const McpSettings& s = run.settings;
  // The name becomes a folder: it is checked before any path is made of it.
  if (auto checked = storage::checkDatabaseName(s.database); !checked) {
    log::error(kScope, "--db ", s.database, ": error.", errorName(checked.error()));
    return fail(checked.error());
  }
  // A data file this program's LMDB cannot read is refused and left as it is; nothing
  // is ever deleted to make room for a new database.
  const std::string folder = s.dataFolder + "/" + s.database;
  auto form = access::inspectDataFile(folder);
  if (form && *form == access::DataFileForm::kOtherPageHeader) {
    log::error(kScope, "The database at ", folder,
               " was written by an LMDB with another page-header format, which this build "
               "cannot read; it was left unchanged");
    return fail(Error::StorageFormatUnsupported);
  }

  auto engine = access::LocalEngine::open(s.dataFolder, kMemoryMapSize);
  if (!engine) {
    log::error("ffi", "Registry initialization failed: error.", errorName(engine.error()));
    log::error(kScope, "Failed to initialize KorvaneDB engine at ", s.dataFolder);
    return fail(Error::EngineInitFailed);
  }
  run.engine = std::move(*engine);
  log::info(kScope, "KorvaneDB local engine initialized at ", s.dataFolder);
  run.backend = std::make_unique<access::LocalBackend>(run.engine->registry());
  return {};
}

void ensureMemoryIndexes(McpRun& run) {
  ensureVertexIndex(run, "type");
  // Every tool looks memories up by name; without this index each lookup scans.
  ensureVertexIndex(run, "name");
}

Result<void> serveStandardInput(McpRun& run, LineInput& input, ReplyOutput& output) {
  ToolContext context{*run.backend, run.settings.database};
  context.central = run.central.get();
  context.sources = run.sources.get();
  KORVANE_TRY_VOID(serveStdio(input, output, context));
  if (run.httpThread.joinable()) {
    log::info(kScope, "Stdin closed (EOF), HTTP server continues.");
    run.httpThread.join();
    return {};
  }
  log::info(kScope, "Stdin closed (EOF), exiting.");
  return {};
}

int runMcpServer(cli::Io& io, std::span<const std::string> allArgs, const Environment& env,
                 LineInput& input, ReplyOutput& output) {
  McpRun run;
  const std::span<const std::string> args = allArgs.empty() ? allArgs : allArgs.subspan(1);
  auto settings = resolveSettings(io, args, env);
  auto finish = [&](Error error) {
    io.writeErr(strCat("error: ", errorName(error), "\n"));
    return cli::kExitFailure;
  };
  if (!settings) {
    if (settings.error().error) return finish(*settings.error().error);
    return settings.error().status;
  }
  run.settings = std::move(*settings);
  log::setLevel(run.settings.logLevel);

  logStart(run, allArgs);
  loadTlsMaterial(run);
  if (auto refused = refuseUnavailable(run); !refused) return finish(refused.error());
  // What reaches other machines is checked before the database is opened, so a
  // refused start makes nothing.
  if (auto linked = startCentral(run); !linked) return finish(linked.error());
  if (auto prepared = preparePublicMode(run); !prepared) return finish(prepared.error());
  if (auto opened = openLocalEngine(run); !opened) return finish(opened.error());
  ensureMemoryIndexes(run);
  if (auto started = startHttpTransport(run); !started) return finish(started.error());
  if (auto served = serveStandardInput(run, input, output); !served) {
    return finish(served.error());
  }
  return cli::kExitOk;
}

int mcpMain(int argc, char** argv) {
  log::setStyle(log::Style::kPlain);
  log::setLevel(log::Level::kInfo);
  cli::Io& io = cli::processIo();
  auto env = Environment::ofProcess();
  if (!env) {
    io.writeErr(
        strCat("error: failed to parse environment variables: ", errorName(env.error()), "\n"));
    return cli::kExitFailure;
  }
  // Output nobody reads any more is a write error to end on, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  FileLineInput input(0);
  FileReplyOutput output(1);
  return runMcpServer(io, args, *env, input, output);
}

}  // namespace korvane::mcp
