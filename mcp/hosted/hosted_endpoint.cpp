#include "mcp/hosted/hosted_endpoint.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "access/endpoint_stopper.h"
#include "access/last_errors.h"
#include "access/local_backend.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/text_escape.h"
#include "engine/storage/database_name.h"
#include "mcp/data_sources.h"
#include "mcp/http/http_transport.h"

namespace korvane::mcp::hosted {
namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kStartPollStep = 10ms;

struct EndpointState {
  explicit EndpointState(storage::Registry& registry)
      : writing(registry, /*readOnly=*/false, /*observe=*/true),
        source(registry, /*readOnly=*/true, /*observe=*/true) {}

  storage::Registry* owner = nullptr;
  // The tools' backend, and the data-source tools' read-only one.
  access::LocalBackend writing;
  access::LocalBackend source;
  RagMemory documents;
  DataSources sources;
  std::atomic<bool> stop{false};
  http::HttpStartReport start;
  http::HttpTransportOptions options;
  std::thread thread;
};

// Serialises starts and stops; a start holds it while it waits for the transport.
std::mutex gEndpointLock;
// Guards the published state for hostedEndpointRunning, which must not wait for a
// start to settle. A plain pointer: an endpoint the host never stopped is left
// running at exit, not destroyed under its own thread.
std::mutex gPublishedLock;
EndpointState* gPublished = nullptr;

std::mutex gWorkspaceLock;
std::string gWorkspace;

std::string workspaceSetting() {
  std::lock_guard lock(gWorkspaceLock);
  return gWorkspace;
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::unique_ptr<EndpointState> buildState(storage::Registry& registry, std::string_view database,
                                          std::string_view sources, std::string_view folders,
                                          std::uint16_t port, std::string_view token) {
  auto state = std::make_unique<EndpointState>(registry);
  state->owner = &registry;
  state->documents.folders = splitEntryLines(folders);
  state->documents.workspace = workspaceSetting();
  // Assistants are told whose memory this is; without a workspace it is the database.
  if (state->documents.workspace.empty()) state->documents.workspace = database;
  state->sources.names = splitEntryLines(sources);
  state->sources.sourceBackend = &state->source;
  state->sources.documents = &state->documents;
  state->sources.desktopHost = true;

  http::HttpTransportOptions& options = state->options;
  options.backend = &state->writing;
  options.database = database;
  options.stop = &state->stop;
  options.token = token;
  options.sources = &state->sources;
  options.startReport = &state->start;
  options.port = port;
  options.guarded = true;
  return state;
}

// Ends a state that was never published: asks its thread to stop and waits for it.
void endUnpublished(EndpointState& state) {
  state.stop.store(true);
  if (state.thread.joinable()) state.thread.join();
}

bool stopEndpoint(storage::Registry* registry) { return stopHostedEndpoint(registry); }

}  // namespace

std::vector<std::string> splitEntryLines(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && isTrimmed(line.front())) line.remove_prefix(1);
    while (!line.empty() && isTrimmed(line.back())) line.remove_suffix(1);
    if (!line.empty()) entries.emplace_back(line);
  }
  return entries;
}

EndpointCode startHostedEndpoint(storage::Registry* registry, std::string_view database,
                                 std::string_view sources, std::string_view folders,
                                 std::uint16_t port, std::string_view token,
                                 std::chrono::milliseconds startWait) {
  if (registry == nullptr || port == 0) return EndpointCode::kInvalidArguments;
  // A peer sends the token in a header, which drops spaces at its ends and cannot
  // carry control bytes: a token of such bytes (or too short to guess slowly) would be
  // one that nobody holds, or one of blanks that anybody could send.
  const bool visible = std::all_of(token.begin(), token.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (token.size() < kMinEndpointToken || !visible) {
    log::error(log_scope::kFfi, "korvanedb_mcp_start: token refused: error.",
               errorName(Error::EndpointTokenRefused), " (", kMinEndpointToken,
               " or more visible ASCII characters are needed)");
    access::setEndpointLastError(errorName(Error::EndpointTokenRefused));
    return EndpointCode::kInvalidArguments;
  }
  // The tools make a folder of the name: it is checked as every database name is.
  if (auto checked = storage::checkDatabaseName(database); !checked) {
    log::error(log_scope::kFfi,
               "korvanedb_mcp_start: database name refused: ", errorName(checked.error()));
    access::setEndpointLastError(errorName(checked.error()));
    return EndpointCode::kInvalidArguments;
  }
  std::lock_guard lock(gEndpointLock);
  {
    std::lock_guard published(gPublishedLock);
    if (gPublished != nullptr) {
      return gPublished->owner == registry ? EndpointCode::kRunningHere
                                           : EndpointCode::kRunningElsewhere;
    }
  }
  access::setEndpointLastError("");
  // korvanedb_close of the owner stops the endpoint first.
  access::setEndpointStopper(&stopEndpoint);

  std::unique_ptr<EndpointState> state;
  try {
    state = buildState(*registry, database, sources, folders, port, token);
    EndpointState* running = state.get();
    state->thread = std::thread([running] { http::serveHttp(running->options); });
  } catch (const std::bad_alloc&) {
    return EndpointCode::kNotStarted;
  } catch (const std::system_error&) {
    return EndpointCode::kNotStarted;
  }

  const auto until = std::chrono::steady_clock::now() + startWait;
  for (;;) {
    if (state->start.listening.load()) {
      std::lock_guard published(gPublishedLock);
      gPublished = state.release();
      log::info(log_scope::kFfi, "korvanedb_mcp_start: listening on 127.0.0.1:", port);
      return EndpointCode::kStarted;
    }
    if (state->start.failed.load()) {
      endUnpublished(*state);
      access::setEndpointLastError(state->start.error);
      return EndpointCode::kNotStarted;
    }
    if (std::chrono::steady_clock::now() >= until) {
      endUnpublished(*state);
      // The transport may have come up (or failed) while it was being stopped.
      access::setEndpointLastError(state->start.failed.load() ? state->start.error
                                                              : "StartTimeout");
      return EndpointCode::kNotStarted;
    }
    std::this_thread::sleep_for(kStartPollStep);
  }
}

bool stopHostedEndpoint(storage::Registry* registry) {
  if (registry == nullptr) return false;
  std::lock_guard lock(gEndpointLock);
  EndpointState* state = nullptr;
  {
    std::lock_guard published(gPublishedLock);
    if (gPublished == nullptr || gPublished->owner != registry) return false;
    state = gPublished;
  }
  state->stop.store(true);
  state->thread.join();
  {
    std::lock_guard published(gPublishedLock);
    gPublished = nullptr;
  }
  delete state;
  return true;
}

bool hostedEndpointRunning(storage::Registry* registry) {
  if (registry == nullptr) return false;
  std::lock_guard published(gPublishedLock);
  return gPublished != nullptr && gPublished->owner == registry &&
         gPublished->start.listening.load();
}

void setHostedWorkspace(std::string_view workspace) {
  const std::string_view kept = utf8Prefix(workspace, kWorkspaceCapacity);
  std::lock_guard lock(gWorkspaceLock);
  gWorkspace.assign(kept);
}

}  // namespace korvane::mcp::hosted
