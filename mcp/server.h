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
#include "cli/io.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"
#include "mcp/environment.h"
#include "mcp/settings.h"
#include "mcp/stdio_transport.h"
#include "mcp/tool_context.h"

namespace korvane::mcp {

// The default LMDB map size of the memory databases: 16 GiB of address space.
inline constexpr std::uint64_t kMemoryMapSize = 17'179'869'184;

// What one run builds at start-up and hands on unchanged until the process ends.
struct McpRun {
  McpSettings settings;
  std::unique_ptr<access::LocalEngine> engine;
  std::unique_ptr<access::Backend> backend;
  std::unique_ptr<CentralEndpoint> central;
  std::unique_ptr<RagMemory> documents;
  std::unique_ptr<DataSources> sources;
  // Stops the in-process graph server (--serve-port) before the engine closes.
  std::unique_ptr<access::ServingScope> serving;
};

// The start steps, in their order.
void logStart(const McpRun& run, std::span<const std::string> args);
// Refuses, with a named error and a log line, what needs a part of the system this
// build does not have yet; validates those settings first as their Parts say.
Result<void> refuseUnavailable(const McpRun& run);
// Opens the embedded engine over the data folder and builds the local backend.
Result<void> openLocalEngine(McpRun& run);
// With --remote: connects to the running engine and builds the remote backend
// instead; no database of this process is opened.
Result<void> openRemoteEngine(McpRun& run);
// The vertex indexes of a memory database ("type" and "name"): registered on a fresh
// database, reported on one that has them, a notice for one with vertices but none.
void ensureMemoryIndexes(McpRun& run);
// With --serve-port (and the local engine): serves the memory database over TESK on
// 127.0.0.1 from this process. A server that does not start is logged; the run goes
// on without it.
void startServePort(McpRun& run);
// Answers standard input until it ends, then logs the end.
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
