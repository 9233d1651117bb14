#include "mcp/server.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "access/in_process_server.h"
#include "access/local_backend.h"
#include "access/remote_backend.h"
#include "base/dassert.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "base/token_file.h"
#include "cli/help.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"

namespace korvane::mcp {

namespace {

std::string orNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

// The folder as an absolute path: a relative one joined to the working folder, "." and
// ".." steps taken out as written (the folder may not exist yet).
std::string absoluteFolder(const std::string& folder) {
  std::error_code failed;
  const std::filesystem::path whole = std::filesystem::absolute(folder, failed);
  if (failed) return folder;
  std::string text = whole.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The index of one key: what it reports and registers.
void ensureVertexIndex(McpRun& run, std::string_view key) {
  const std::string& database = run.settings.database;
  auto state = run.engine->vertexIndexState(database, key);
  if (!state) return;
  if (state->registered) {
    log::info(log_scope::kMcp, "'", key, "' property index is active for database '", database,
              "'");
    return;
  }
  if (!state->unknown && state->vertices && *state->vertices > 0) {
    log::warn(log_scope::kMcp, "Notice: Memory database '", database, "' contains ",
              *state->vertices, " vertices but lacks an index on '", key,
              "'. To index pre-existing records, stop korvanedb-mcp and run 'korvanedb-admin "
              "create-index --data-dir ",
              run.settings.dataFolder, " --db ", database, " --key ", key, "'.");
    return;
  }
  if (auto registered = run.engine->registerVertexIndex(database, key); !registered) {
    log::warn(log_scope::kMcp, "Failed to auto-register '", key, "' property index: error.",
              errorName(registered.error()));
    return;
  }
  log::info(log_scope::kMcp, "Automatically registered '", key,
            "' property index for fresh memory database '", database, "'");
}

// Every local user may reach 127.0.0.1, and what is planted in the memory reaches the
// assistant: a database without accounts is served only to holders of the data
// folder's token file. Null while the database has accounts.
Result<std::shared_ptr<const std::string>> serveToken(McpRun& run) {
  const McpSettings& s = run.settings;
  storage::Registry& registry = run.engine->registry();
  auto token = access::serveAccessToken(registry, s.database);
  if (!token) {
    log::error(log_scope::kMcp, "--serve-port ", *s.servePort, ": the token file ",
               serveTokenPath(registry.dataFolder()), " cannot be used: error.",
               errorName(token.error()));
    return fail(token.error());
  }
  if (*token) {
    log::info(log_scope::kMcp, "--serve-port: '", s.database,
              "' has no accounts; clients log in as user 'token' with the token in ",
              serveTokenPath(registry.dataFolder()));
  }
  return token;
}

}  // namespace

void logStart(const McpRun& run, std::span<const std::string> args) {
  const McpSettings& s = run.settings;
  log::info(log_scope::kMcp, "KorvaneDB MCP Server starting... db_path=", s.dataFolder,
            " db_name=", s.database,
            " http_port=", s.httpPort ? std::to_string(*s.httpPort) : std::string("null"),
            " remote=", orNull(s.remote));
  if (log::enabled(log::Level::kDebug)) {
    log::debug(log_scope::kMcp, "raw args count=", args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      log::debug(log_scope::kMcp, "  args[", i, "]=", args[i]);
    }
  }
}

Result<void> refuseUnavailable(const McpRun& run) {
  const McpSettings& s = run.settings;
  if (s.remote && s.central) {
    log::error(log_scope::kMcp,
               "--central and --remote are mutually exclusive; use one or the other");
    return fail(Error::InvalidArgs);
  }
  if (s.remoteTokenFile && !s.remote) {
    log::error(log_scope::kMcp, "--remote-token-file is for --remote; there is no remote here");
    return fail(Error::InvalidArgs);
  }
  // Port 0 would listen on a port the system picks and nobody is told.
  if (s.servePort && *s.servePort == 0) {
    log::error(log_scope::kMcp, "--serve-port 0: error.", errorName(Error::InvalidPort),
               " (a port from 1 to 65535 is needed)");
    return fail(Error::InvalidPort);
  }
  return {};
}

void buildDocumentMemory(McpRun& run) {
  const McpSettings& s = run.settings;
  if (s.folders.empty() && s.memoryWords.empty()) return;
  run.documents = std::make_unique<RagMemory>();
  run.documents->folders = s.folders;
  run.documents->workspace = s.workspace.value_or("");
  run.documents->memoryWords = s.memoryWords;
  run.sources = std::make_unique<DataSources>();
  run.sources->documents = run.documents.get();
}

Result<void> openRemoteEngine(McpRun& run) {
  std::string token;
  if (run.settings.remoteTokenFile) {
    auto read = readTokenFile(*run.settings.remoteTokenFile);
    if (!read) {
      log::error(log_scope::kMcp, "--remote-token-file ", *run.settings.remoteTokenFile, ": error.",
                 errorName(read.error()));
      return fail(read.error());
    }
    token = std::move(*read);
  }
  access::RemoteLimits limits;
  limits.replyDeadline = run.settings.remoteTimeout;
  auto backend = access::RemoteBackend::open(*run.settings.remote, limits, std::move(token));
  if (!backend) return fail(backend.error());
  run.backend = std::move(*backend);
  return {};
}

Result<void> openLocalEngine(McpRun& run) {
  const McpSettings& s = run.settings;
  // The name becomes a folder: it is checked before any path is made of it.
  if (auto checked = storage::checkDatabaseName(s.database); !checked) {
    log::error(log_scope::kMcp, "--db ", s.database, ": error.", errorName(checked.error()));
    return fail(checked.error());
  }
  // A data file this program's LMDB cannot read is refused and left as it is; nothing
  // is ever deleted to make room for a new database.
  const std::string folder = s.dataFolder + "/" + s.database;
  auto form = access::inspectDataFile(folder);
  if (form && *form == access::DataFileForm::kOtherPageHeader) {
    log::error(log_scope::kMcp, "The database at ", folder,
               " was written by an LMDB with another page-header format, which this build "
               "cannot read; it was left unchanged");
    return fail(Error::StorageFormatUnsupported);
  }

  // A data folder that is a file would give a run whose every tool fails.
  if (struct stat st{}; ::stat(s.dataFolder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    log::error(log_scope::kMcp, "--data-dir ", s.dataFolder, " is not a folder: error.",
               errorName(Error::NotDir));
    return fail(Error::NotDir);
  }

  // Where the memory goes is said in full: a relative folder depends on where the host
  // started the program.
  const std::string whole = absoluteFolder(s.dataFolder);
  if (auto made = access::createFolders(s.dataFolder); !made) {
    log::error(log_scope::kMcp, "The data folder ", whole, " cannot be made: error.",
               errorName(made.error()),
               "; start with --data-dir <folder> to keep the memory in another folder");
    return fail(made.error());
  }
  auto engine = access::LocalEngine::open(s.dataFolder, kMemoryMapSize);
  if (!engine) {
    log::error("ffi", "Registry initialization failed: error.", errorName(engine.error()));
    log::error(log_scope::kMcp, "Failed to initialize KorvaneDB engine at ", s.dataFolder);
    return fail(Error::EngineInitFailed);
  }
  // The memory database is opened before anything is served: one that cannot be
  // opened ends the start, where a run over it would answer every tool as if the
  // memory were empty. Its files are left exactly as they were found.
  if (auto opened = (*engine)->registry().initDatabase(s.database); !opened) {
    log::error(log_scope::kMcp, "The memory database at ", folder, " cannot be opened: error.",
               errorName(opened.error()), "; it was left unchanged");
    return fail(opened.error());
  }
  run.engine = std::move(*engine);
  log::info(log_scope::kMcp, "KorvaneDB local engine initialized at ", whole);
  log::info(log_scope::kMcp, "Memory database '", s.database, "' is kept in ", whole, "/",
            s.database);
  run.backend = std::make_unique<access::LocalBackend>(run.engine->registry());
  return {};
}

void ensureMemoryIndexes(McpRun& run) {
  ensureVertexIndex(run, "type");
  // Every tool looks memories up by name; without this index each lookup scans.
  ensureVertexIndex(run, "name");
}

Result<void> startServePort(McpRun& run) {
  const McpSettings& s = run.settings;
  if (!s.servePort) return {};
  if (!run.engine) {
    log::warn(log_scope::kMcp, "--serve-port ", *s.servePort,
              " is not served: with --remote this process has no database of its own");
    return {};
  }
  KORVANE_DASSERT(*s.servePort != 0);
  auto token = serveToken(run);
  if (!token) return fail(token.error());
  const access::ServeCode code =
      access::serveEnvironment(&run.engine->registry(), s.database, "127.0.0.1", *s.servePort,
                               std::nullopt, access::kServeStartWait, std::move(*token));
  if (code != access::ServeCode::kListening) {
    log::error(log_scope::kMcp, "--serve-port ", *s.servePort, ": korvanedb_serve returned ",
               static_cast<int>(code));
    return {};
  }
  run.serving = std::make_unique<access::ServingScope>(&run.engine->registry());
  log::info(log_scope::kMcp, "Native protocol listening on 127.0.0.1:", *s.servePort,
            " for database '", s.database, "'");
  return {};
}

ToolContext toolContext(const McpRun& run) {
  ToolContext context{*run.backend, run.settings.database};
  context.central = run.central.get();
  context.sources = run.sources.get();
  context.replies = run.settings.replies;
  if (run.settings.remote) {
    context.remote = *run.settings.remote;
    context.remoteDeadline = run.settings.remoteTimeout;
  }
  return context;
}

Result<void> serveStandardInput(McpRun& run, LineInput& input, ReplyOutput& output) {
  const ToolContext context = toolContext(run);
  KORVANE_TRY_VOID(serveStdio(input, output, context));
  if (run.httpThread.joinable()) {
    log::info(log_scope::kMcp, "Stdin closed (EOF), HTTP server continues.");
    run.httpThread.join();
    return {};
  }
  log::info(log_scope::kMcp, "Stdin closed (EOF), exiting.");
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
  if (run.settings.remote) {
    if (auto opened = openRemoteEngine(run); !opened) return finish(opened.error());
  } else {
    if (auto opened = openLocalEngine(run); !opened) return finish(opened.error());
    ensureMemoryIndexes(run);
  }
  if (auto served = startServePort(run); !served) return finish(served.error());
  buildDocumentMemory(run);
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
