#include "access/in_process_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/database_name.h"
#include "server/net/listener.h"
#include "server/net/listener_sockets.h"
#include "server/server_start.h"

namespace korvane::access {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kLastErrorCapacity = 96;
constexpr std::chrono::milliseconds kPollStep = 10ms;

struct ServeState {
  storage::Registry* registry = nullptr;
  std::string database;
  std::string host;
  std::optional<std::string> socketPath;
  std::shared_ptr<const std::string> accessToken;
  std::uint16_t port = 0;
  std::shared_ptr<server::net::ServerFlags> flags = std::make_shared<server::net::ServerFlags>();
  std::atomic<bool> listening{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> ended{false};
  std::optional<StackThread> thread;
};

// Serialises starts and stops; a start holds it while it waits for the listener.
std::mutex gServeLock;
// Guards the published state for the short looks of serveRunning, which must not
// wait for a start to settle.
// Never destroyed: a server the host never stopped is left running at exit, not
// joined by a static destructor (which would wait for ever).
std::mutex gPublishedLock;
std::unique_ptr<ServeState>& gPublished = *new std::unique_ptr<ServeState>();

std::mutex gLastErrorLock;
char gLastError[kLastErrorCapacity + 1] = {};

void setLastError(std::string_view text) {
  std::lock_guard lock(gLastErrorLock);
  const std::size_t n = std::min(text.size(), kLastErrorCapacity);
  std::memcpy(gLastError, text.data(), n);
  gLastError[n] = '\0';
}

void publish(std::unique_ptr<ServeState> state) {
  std::lock_guard lock(gPublishedLock);
  gPublished = std::move(state);
}

std::unique_ptr<ServeState> unpublish() {
  std::lock_guard lock(gPublishedLock);
  return std::move(gPublished);
}

void stoppedWith(ServeState& state, Error error) {
  log::error(log_scope::kFfi, "korvanedb_serve: server stopped with ", errorName(error));
  setLastError(errorName(error));
  state.failed.store(true);
}

// What a server may not do here is refused before anything listens: a host that is
// not an IPv4 loopback address, a database that cannot be named, users that cannot
// be read (the server never runs open because of a failed check).
Result<bool> checkStart(const ServeState& state) {
  auto address = server::net::parseBindAddress(state.host);
  if (!address) {
    if (address.error() == Error::WindowsIpv4Only) {
      log::error("server", "Linux server currently binds IPv4 only; '", state.host,
                 "' is not an IPv4 address");
    }
    return fail(address.error());
  }
  if ((ntohl(address->s_addr) >> 24) != 127) {
    log::error(log_scope::kFfi, "korvanedb_serve: '", state.host,
               "' is not a loopback address; the in-process server serves this host only");
    return fail(Error::LoopbackOnly);
  }
  KORVANE_TRY_VOID(storage::checkDatabaseName(state.database));
  return server::databaseHasUsers(*state.registry, state.database);
}

void runGraphServerThread(ServeState& state) {
  auto hasUsers = checkStart(state);
  if (!hasUsers) {
    stoppedWith(state, hasUsers.error());
    state.ended.store(true);
    return;
  }
  server::net::GraphServerConfig config;
  config.registry = state.registry;
  config.defaultDatabase = state.database;
  config.bindAddress = state.host;
  config.port = state.port;
  config.socketPath = state.socketPath;
  config.connectionGrace = kServeConnectionGrace;
  config.flags = state.flags;
  config.stopOnSignals = false;
  config.inProcess = true;
  config.onListening = [&state](std::uint16_t) { state.listening.store(true); };
  config.flags->authRequired.store(*hasUsers || state.accessToken != nullptr);
  if (*hasUsers) {
    log::info(log_scope::kFfi, "korvanedb_serve: '", state.database, "' has users: login required");
  } else if (state.accessToken) {
    config.accessToken = state.accessToken;
    log::info(log_scope::kFfi, "korvanedb_serve: '", state.database,
              "' has no users: the access token is required");
  }
  // A failure to listen is logged by the listener and ends the server like a stop.
  (void)server::net::runGraphServer(config);
  state.ended.store(true);
}

}  // namespace

ServeCode serveEnvironment(storage::Registry* registry, std::string_view database,
                           std::string_view host, std::uint16_t port,
                           std::optional<std::string> socketPath,
                           std::chrono::milliseconds startWait,
                           std::shared_ptr<const std::string> accessToken) {
  if (registry == nullptr || port == 0) return ServeCode::kInvalidArguments;
  std::lock_guard serveLock(gServeLock);
  {
    std::lock_guard lock(gPublishedLock);
    if (gPublished) {
      return gPublished->registry == registry ? ServeCode::kRunningHere
                                              : ServeCode::kRunningElsewhere;
    }
  }
  setLastError("");
  std::unique_ptr<ServeState> state;
  try {
    state = std::make_unique<ServeState>();
    state->registry = registry;
    state->database = database;
    state->host = host;
    state->socketPath = std::move(socketPath);
    state->accessToken = std::move(accessToken);
    state->port = port;
  } catch (const std::bad_alloc&) {
    return ServeCode::kNotStarted;
  }
  ServeState* running = state.get();
  auto thread = StackThread::start(server::net::kAcceptThreadStack,
                                   [running] { runGraphServerThread(*running); });
  if (!thread) {
    setLastError(errorName(Error::ThreadSpawnFailed));
    return ServeCode::kNotStarted;
  }
  state->thread.emplace(std::move(*thread));

  const auto deadline = std::chrono::steady_clock::now() + startWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state->listening.load()) {
      log::info(log_scope::kFfi, "korvanedb_serve: listening on ", host, ":", port);
      publish(std::move(state));
      return ServeCode::kListening;
    }
    if (state->ended.load()) {
      state->thread->join();
      return ServeCode::kNotStarted;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // The thread runs on; a later stop ends it.
  setLastError(errorName(Error::StartTimeout));
  publish(std::move(state));
  return ServeCode::kStartTimeout;
}

StopOutcome stopServing(storage::Registry* registry) {
  if (registry == nullptr) return StopOutcome::kNoneRunning;
  std::lock_guard serveLock(gServeLock);
  {
    std::lock_guard lock(gPublishedLock);
    if (!gPublished || gPublished->registry != registry) return StopOutcome::kNoneRunning;
  }
  ServeState& state = *gPublished;
  // A server still starting sets its running flag when its listener begins, so the
  // flag is cleared until the thread has ended.
  while (!state.ended.load()) {
    server::net::stopGraphServer(*state.flags);
    std::this_thread::sleep_for(kPollStep);
  }
  state.thread->join();
  const bool clean = !state.failed.load() && state.flags->cleanShutdown.load();
  unpublish();
  log::info(log_scope::kFfi, "korvanedb_stop_serving: stopped (clean=", clean ? "true" : "false",
            ")");
  return clean ? StopOutcome::kClean : StopOutcome::kUnclean;
}

bool serveRunning(storage::Registry* registry) {
  if (registry == nullptr) return false;
  std::lock_guard lock(gPublishedLock);
  return gPublished && gPublished->registry == registry && gPublished->listening.load();
}

const char* serveLastError() { return gLastError; }

}  // namespace korvane::access
