// The start steps of korvanedb-mcp that reach other machines: the client TLS
// material, the link to a central server, public mode and the HTTP transport.

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/log_scopes.h"
#include "base/token_file.h"
#include "mcp/federation/central_link.h"
#include "mcp/server.h"

namespace korvane::mcp {
namespace {
// The HTTP thread's stack: room for deep JSON and a whole TLS session.
constexpr std::size_t kHttpThreadStack = 16u * 1024 * 1024;

std::string certFolderText(const McpRun& run) { return run.settings.certFolder.value_or(""); }

}  // namespace

// The flag goes up before the join, or the wait could go on for as long as the server runs. Both
// steps sit in the destructor body, before the members are destroyed, because the thread's options
// hold plain pointers to the backend, the central endpoint, the sources and the flags of this run.
McpRun::~McpRun() {
  httpStop.store(true);
  httpThread.join();
}

// Must run before startCentral and preparePublicMode, which read run.tlsMaterial. A folder that
// gives no identity is no error at this point; with --public, preparePublicMode ends the start
// over it.
void loadTlsMaterial(McpRun& run) {
  if (!run.settings.certFolder) return;
  federation::loadClientTlsMaterial(*run.settings.certFolder, run.tlsMaterial);
  if (run.tlsMaterial.identity) {
    log::info(log_scope::kMcp, "mTLS assets loaded from ", *run.settings.certFolder);
  }
}

Result<void> startCentral(McpRun& run) {
  if (!run.settings.central) return {};
  auto endpoint =
      federation::startCentralLink(*run.settings.central, run.tlsMaterial, certFolderText(run));
  if (!endpoint) return fail(endpoint.error());
  run.central = std::move(*endpoint);
  return {};
}

// Without --public, publicTls stays null and the HTTP transport gets no TLS context. With it, a
// missing identity, an empty CA bundle or assets that make no context end the start, while a key
// that others can read only brings a warning.
Result<void> preparePublicMode(McpRun& run) {
  if (!run.settings.publicMode) return {};
  const federation::ClientTlsMaterial& material = run.tlsMaterial;
  if (!material.identity) {
    log::error(log_scope::kMcp,
               "--public requires mTLS certificates to protect the federation port.");
    return fail(Error::PublicModeRequiresMtls);
  }
  const std::string folder = certFolderText(run);
  if (material.ca->empty()) {
    log::error(log_scope::kMcp, "--public: the CA bundle ", folder, "/", federation::kCaBundleFile,
               " holds no valid certificate; no peer could be let in");
    return fail(Error::CaBundleEmpty);
  }
  if (material.keyReadableByOthers) {
    log::warn(log_scope::kMcp, "private key file ", folder, "/", federation::kOwnKeyFile,
              " can be read by other users; make it private with chmod 600");
  }
  auto context = tls::TlsServerContext::create(*material.identity, &*material.ca);
  if (!context) {
    log::error(log_scope::kMcp, "--public: the mTLS assets in ", folder, " cannot be used: error.",
               errorName(context.error()));
    return fail(context.error());
  }
  run.publicTls = std::move(*context);
  log::info(log_scope::kMcp, "--public: mTLS enforced on 0.0.0.0");
  return {};
}

// The options take the pointers as they stand now, so the backend, the central endpoint, the
// document sources and publicTls must be built before this step; one built later would not reach
// the HTTP transport.
Result<void> startHttpTransport(McpRun& run) {
  if (!run.settings.httpPort) return {};
  auto options = std::make_unique<http::HttpTransportOptions>();
  options->backend = run.backend.get();
  options->database = run.settings.database;
  options->central = run.central.get();
  options->sources = run.sources.get();
  // Taking the reply limits and the remote from toolContext gives the HTTP transport the same
  // values as standard input gets.
  const ToolContext tools = toolContext(run);
  options->replies = tools.replies;
  options->remote = tools.remote;
  options->remoteDeadline = tools.remoteDeadline;
  options->stop = &run.httpStop;
  options->startReport = &run.httpStart;
  options->port = *run.settings.httpPort;
  options->isPublic = run.settings.publicMode;
  options->allowedOrigins = run.settings.httpOrigins;
  // POST /admin/shutdown takes a token made for this run, written beside the data.
  auto token = newBearerToken();
  if (!token) return fail(token.error());
  options->token = std::move(*token);
  options->tokenFolder = run.settings.dataFolder;
  if (run.settings.publicMode) options->tls = run.publicTls;
  // The options move into run before the thread starts, because serveHttp is given them by
  // reference through run.http. The lambda holds run itself by reference too, so run must stay
  // where it is until the join.
  run.http = std::move(options);
  auto thread = StackThread::start(kHttpThreadStack, [&run] { http::serveHttp(*run.http); });
  if (!thread) return fail(thread.error());
  run.httpThread = std::move(*thread);
  // A port that cannot be listened on ends the run, as any listener's would.
  while (!run.httpStart.listening.load() && !run.httpStart.failed.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The join comes first, so the thread has ended before its error name is read. A name that
  // errorFromName does not know becomes ListenFailed.
  if (run.httpStart.failed.load()) {
    run.httpThread.join();
    return fail(errorFromName(run.httpStart.error).value_or(Error::ListenFailed));
  }
  return {};
}

}  // namespace korvane::mcp
