/*
 * Runs the graph server on a thread of the host process and reports how its start and stop went. A
 * start builds a state object, hands it to the thread, and polls its atomic flags until the server
 * listens, ends or runs out of time. A server that listens or is merely late is published as the
 * process's one server, and stays so until a stop has joined its thread. Where both locks are
 * needed, the serve lock is taken before the published lock.
 */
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
#include "base/token_file.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"
#include "server/net/listener.h"
#include "server/net/listener_sockets.h"
#include "server/server_start.h"

namespace korvane::access {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kLastErrorCapacity = 96;
constexpr std::chrono::milliseconds kPollStep = 10ms;

// One server run, shared by the starting thread and the server thread, which holds a plain
// reference to it. It must therefore not be destroyed before the thread is joined. The server
// thread writes the three atomics; starts, stops and status calls read them.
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
// One byte beyond the capacity, so a text cut to 96 bytes still has room for its NUL.
char gLastError[kLastErrorCapacity + 1] = {};

void setLastError(std::string_view text) {
  std::lock_guard lock(gLastErrorLock);
  const std::size_t n = std::min(text.size(), kLastErrorCapacity);
  std::memcpy(gLastError, text.data(), n);
  gLastError[n] = '\0';
}

// Called with gServeLock held and only after runningCode found nothing published, so no live
// server's state is replaced.
void publish(std::unique_ptr<ServeState> state) {
  std::lock_guard lock(gPublishedLock);
  gPublished = std::move(state);
}

// Leaves gPublished null. The caller must have joined the thread first, because dropping the
// returned state destroys what the thread refers to.
std::unique_ptr<ServeState> unpublish() {
  std::lock_guard lock(gPublishedLock);
  return std::move(gPublished);
}

// For failures found before the listener runs. The `failed` flag makes a later stop of a published
// server report kUnclean.
void stoppedWith(ServeState& state, Error error) {
  log::error(log_scope::kFfi, "korvanedb_serve: server stopped with ", errorName(error));
  setLastError(errorName(error));
  state.failed.store(true);
}

// A host that is not an IPv4 loopback address, or a database that cannot be named.
Result<void> checkPlace(std::string_view host, std::string_view database) {
  auto address = server::net::parseBindAddress(host);
  if (!address) {
    if (address.error() == Error::WindowsIpv4Only) {
      log::error("server", "Linux server currently binds IPv4 only; '", host,
                 "' is not an IPv4 address");
    }
    return fail(address.error());
  }
  if ((ntohl(address->s_addr) >> 24) != 127) {
    log::error(log_scope::kFfi, "korvanedb_serve: '", host,
               "' is not a loopback address; the in-process server serves this host only");
    return fail(Error::LoopbackOnly);
  }
  return storage::checkDatabaseName(database);
}

// What a server may not do here is refused before anything listens: checkPlace's
// refusals and users that cannot be read (the server never runs open because of a
// failed check).
Result<bool> checkStart(const ServeState& state) {
  // Checked here as well as in serveGuarded, because serveEnvironment can be called directly. On
  // success the result says whether the database has users.
  KORVANE_TRY_VOID(checkPlace(state.host, state.database));
  return server::databaseHasUsers(*state.registry, state.database);
}

// Nothing when no server is published. A server that ended by itself still counts as running until
// stopServing removes it.
std::optional<ServeCode> runningCode(const storage::Registry* registry) {
  std::lock_guard lock(gPublishedLock);
  if (!gPublished) return std::nullopt;
  return gPublished->registry == registry ? ServeCode::kRunningHere : ServeCode::kRunningElsewhere;
}

// Body of the server thread. Each way out sets `ended` last, since the waiting start and
// stopServing both depend on it.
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
  // Capturing the state by reference holds because it outlives the thread. The start loop waits
  // for this flag.
  config.onListening = [&state](std::uint16_t) { state.listening.store(true); };
  // Set before the listener runs, so the login rule already holds for the first connection. Users
  // take precedence: when there are some, the token is not passed on.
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
  // Looked at under gServeLock, so two starts at the same time cannot both find the place free.
  if (auto running = runningCode(registry)) return *running;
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
  // The thread gets the object's address, which stays the same when the owning pointer is moved
  // into gPublished.
  auto thread = StackThread::start(server::net::kAcceptThreadStack,
                                   [running] { runGraphServerThread(*running); });
  if (!thread) {
    setLastError(errorName(Error::ThreadSpawnFailed));
    return ServeCode::kNotStarted;
  }
  state->thread.emplace(std::move(*thread));

  const auto deadline = std::chrono::steady_clock::now() + startWait;
  // Looks every 10 ms, about 1000 times at most for the default 10 s. A wait of zero skips the
  // loop and reports a timeout at once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (state->listening.load()) {
      log::info(log_scope::kFfi, "korvanedb_serve: listening on ", host, ":", port);
      publish(std::move(state));
      return ServeCode::kListening;
    }
    if (state->ended.load()) {
      // Joined before returning, because the return destroys the state the thread was given.
      state->thread->join();
      return ServeCode::kNotStarted;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // The thread runs on; a later stop ends it.
  setLastError(errorName(Error::StartTimeout));
  // Published although late, since the thread still uses the state and stopServing must be able to
  // find it.
  publish(std::move(state));
  return ServeCode::kStartTimeout;
}

Result<std::shared_ptr<const std::string>> serveAccessToken(storage::Registry& registry,
                                                            std::string_view database) {
  KORVANE_TRY_VOID(storage::checkDatabaseName(database));
  auto hasUsers = server::databaseHasUsers(registry, database);
  if (!hasUsers) return fail(hasUsers.error());
  // A null token is a success here and means that users log in themselves; no token file is made.
  if (*hasUsers) return std::shared_ptr<const std::string>();
  auto token = loadOrMakeTokenFile(serveTokenPath(registry.dataFolder()));
  if (!token) return fail(token.error());
  return std::make_shared<const std::string>(std::move(*token));
}

ServeCode serveGuarded(storage::Registry* registry, std::string_view database,
                       std::string_view host, std::uint16_t port,
                       std::optional<std::string> socketPath) {
  if (registry == nullptr || port == 0) return ServeCode::kInvalidArguments;
  // An early look without gServeLock, which spares a running server's caller the token work.
  // serveEnvironment takes that lock itself and looks again, so it must not be held here.
  if (auto running = runningCode(registry)) return *running;
  // The place is checked before the token, so a refused start leaves no token file.
  auto token = [&]() -> Result<std::shared_ptr<const std::string>> {
    KORVANE_TRY_VOID(checkPlace(host, database));
    return serveAccessToken(*registry, database);
  }();
  if (!token) {
    log::error(log_scope::kFfi, "korvanedb_serve: not started: error.", errorName(token.error()));
    setLastError(errorName(token.error()));
    return ServeCode::kNotStarted;
  }
  if (*token) {
    log::info(log_scope::kFfi, "korvanedb_serve: '", database,
              "' has no users; clients log in as user 'token' with the token in ",
              serveTokenPath(registry->dataFolder()));
  }
  return serveEnvironment(registry, database, host, port, std::move(socketPath), kServeStartWait,
                          std::move(*token));
}

StopOutcome stopServing(storage::Registry* registry) {
  if (registry == nullptr) return StopOutcome::kNoneRunning;
  std::lock_guard serveLock(gServeLock);
  {
    std::lock_guard lock(gPublishedLock);
    if (!gPublished || gPublished->registry != registry) return StopOutcome::kNoneRunning;
  }
  // Read without gPublishedLock, which was released so that serveRunning need not wait for the
  // stop. gServeLock, still held, keeps the pointer from changing, as only its holders publish or
  // unpublish.
  ServeState& state = *gPublished;
  // A server still starting sets its running flag when its listener begins, so the
  // flag is cleared until the thread has ended.
  while (!state.ended.load()) {
    // Repeated on every pass, because a single request could come before the listener sets its
    // running flag and be lost.
    server::net::stopGraphServer(*state.flags);
    std::this_thread::sleep_for(kPollStep);
  }
  state.thread->join();
  // Read before unpublish, which destroys the state and leaves the reference dangling.
  const bool clean = !state.failed.load() && state.flags->cleanShutdown.load();
  unpublish();
  log::info(log_scope::kFfi, "korvanedb_stop_serving: stopped (clean=", clean ? "true" : "false",
            ")");
  return clean ? StopOutcome::kClean : StopOutcome::kUnclean;
}

bool serveRunning(storage::Registry* registry) {
  if (registry == nullptr) return false;
  std::lock_guard lock(gPublishedLock);
  // False for a server published after a timeout, until its listener reports in.
  return gPublished && gPublished->registry == registry && gPublished->listening.load();
}

const char* serveLastError() { return gLastError; }

}  // namespace korvane::access
