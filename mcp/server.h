#pragma once
// korvanedb-mcp from start to end: resolve the settings, open the memory database
// (or refuse what this build cannot serve yet), then answer JSON-RPC lines on
// standard input until it ends.
//
// Each step of the start is a function of its own over one McpRun, so the steps of
// later features (the remote engine, the central server, the HTTP transport,
// document memory) slot in where their place in the sequence is.

#include <memory>
#include <span>
#include <string>

#include "access/backend.h"
#include "access/in_process_server.h"
#include "access/local_engine.h"
#include "base/error.h"
#include "base/posix.h"
#include "cli/io.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"
#include "mcp/environment.h"
#include "mcp/federation/client_tls_material.h"
#include "mcp/http/http_transport.h"
#include "mcp/settings.h"
#include "mcp/stdio_transport.h"
#include "mcp/tool_context.h"

namespace korvane::mcp {

// The default LMDB map size of the memory databases: 16 GiB of address space.
inline constexpr std::uint64_t kMemoryMapSize = 17'179'869'184;

// What one run builds at start-up and hands on unchanged until the process ends.
struct McpRun {
  // A run that ends early stops its HTTP transport first.
  ~McpRun();

  McpSettings settings;
  std::unique_ptr<access::LocalEngine> engine;
  std::unique_ptr<access::Backend> backend;
  std::unique_ptr<CentralEndpoint> central;
  std::unique_ptr<RagMemory> documents;
  std::unique_ptr<DataSources> sources;
  // Stops the in-process graph server (--serve-port) before the engine closes.
  std::unique_ptr<access::ServingScope> serving;
  // The certificate folder's TLS material (client_tls_material.h).
  federation::ClientTlsMaterial tlsMaterial;
  // --public: the server side of the HTTP transport's mutual TLS.
  std::shared_ptr<const tls::TlsServerContext> publicTls;
  // The HTTP transport's thread, its settings, its start and its stop flag (set by an
  // accepted POST /admin/shutdown).
  std::unique_ptr<http::HttpTransportOptions> http;
  http::HttpStartReport httpStart;
  std::atomic<bool> httpStop{false};
  StackThread httpThread;
};

// The start steps, in their order.
void logStart(const McpRun& run, std::span<const std::string> args);
// Refuses, with a named error and a log line, settings that cannot work together
// (--central with --remote) or at all (--serve-port 0: InvalidPort).
Result<void> refuseUnavailable(const McpRun& run);
// Loads the client TLS material from the certificate folder, when there is one.
void loadTlsMaterial(McpRun& run);
// Opens the embedded engine over the data folder, then the memory database, and
// builds the local backend. Refused with their error names, every file left as it
// was: a database name checkDatabaseName refuses, a data folder that is a file
// (NotDir), a data file of another LMDB page-header format, a memory database that
// cannot be opened (StorageCorrupt, AccessDenied ...).
Result<void> openLocalEngine(McpRun& run);
// With --remote: connects to the running engine and builds the remote backend
// instead; no database of this process is opened. With --remote-token-file it logs
// in with the token there (readTokenFile's errors, Unauthorized).
Result<void> openRemoteEngine(McpRun& run);
// The vertex indexes of a memory database ("type" and "name"): registered on a fresh
// database, reported on one that has them, a notice for one with vertices but none.
void ensureMemoryIndexes(McpRun& run);
// With chosen folders or memory words: the document memory's settings and the
// context that routes the document tools (none without either).
void buildDocumentMemory(McpRun& run);
// With --serve-port (and the local engine): serves the memory database over TESK on
// 127.0.0.1 from this process. While the database has no accounts, every client must
// log in with the data folder's access token (mcp_serve.token, token_file.h), made
// when there is none; a token file that cannot be used ends the run
// (TokenFileNotPrivate, ...). A server that does not start is logged; the run goes on
// without it.
Result<void> startServePort(McpRun& run);
// With --central: builds the central endpoint and tests the link (central_link.h).
Result<void> startCentral(McpRun& run);
// With --public: requires the own certificate and key and the CA bundle, and builds
// the HTTP transport's TLS side from them.
Result<void> preparePublicMode(McpRun& run);
// With an HTTP port: starts the HTTP transport on a thread of its own and waits until
// it listens (a failure to listen ends the run).
Result<void> startHttpTransport(McpRun& run);
// The context every tool call of the run starts from.
ToolContext toolContext(const McpRun& run);
// Answers standard input until it ends, then logs the end; with the HTTP transport
// running, waits for it to be stopped (POST /admin/shutdown).
Result<void> serveStandardInput(McpRun& run, LineInput& input, ReplyOutput& output);

// The program after its environment was read: `args` are the words after the
// program path (args[0] of `allArgs` is the program path, for the debug lines).
// Gives the exit status; an error name is printed as "error: <name>" (status 1).
int runMcpServer(cli::Io& io, std::span<const std::string> allArgs, const Environment& env,
                 LineInput& input, ReplyOutput& output);

// The whole process: reads the environment, ignores SIGPIPE (a closed standard
// output is a write error), runs the server on the process's streams.
int mcpMain(int argc, char** argv);

}  // namespace korvane::mcp
