#include "server/net/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/log_scopes.h"
#include "base/login_throttle.h"
#include "base/str_cat.h"
#include "server/commands.h"
#include "server/net/connection_sniff.h"
#include "server/net/input_budget.h"
#include "server/net/listener_sockets.h"
#include "server/net/local_socket.h"
#include "server/net/tls_stream.h"

namespace korvane::server::net {
namespace {
// The longest WebSocket request head the fallback reads before it answers.
constexpr std::size_t kMaxUpgradeHead = 64 * 1024;
// A JSON line may be as long as the document service's buffer.
constexpr std::size_t kMaxJsonLine = 64u * 1024 * 1024;

// The listener that signals stop; null while none runs.
std::atomic<ServerFlags*> gRegisteredServer{nullptr};
static_assert(std::atomic<ServerFlags*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void handleStopSignal(int) {
  if (ServerFlags* flags = gRegisteredServer.load()) flags->running.store(false);
}

std::string formatAddress(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string formatMode(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 0777));
  return text;
}

// Every connection thread holds this, so it lives until the last of them ends.
struct ListenerShared {
  std::shared_ptr<ServerFlags> flags;
  ConnectionHandlers handlers;
  ConnectionLimits limits;
  // TLS on the TCP port; null: plain.
  std::shared_ptr<const tls::TlsServerContext> tls;
  // Peers on the loopback address and on the local socket.
  tesk::TeskServerContext trusted;
  // Other peers. While the server runs without authentication (no users yet), they
  // start unauthenticated all the same: an open server answers only local clients.
  tesk::TeskServerContext remote;
  std::atomic<bool> remoteAuthRequired{true};
  // Failed logins of every connection, by peer.
  LoginThrottle loginThrottle;
  // What all connections together hold of input not yet answered.
  std::unique_ptr<InputBudget> inputBudget;
  // Connections held before their first message and connections being served.
  std::atomic<std::size_t> open{0};

  std::mutex mutex;
  std::condition_variable changed;  // a connection ended, or a stop was requested
  std::unordered_set<int> openSockets;
  std::size_t active = 0;
  bool stopping = false;

  void wakeListener() {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }

  // Registers a connection about to be served; false once the server is stopping.
  bool admit(int fd) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    openSockets.insert(fd);
    ++active;
    return true;
  }

  // Closes under the lock, so a stop never shuts down a reused descriptor number.
  void release(int fd) {
    std::lock_guard lock(mutex);
    openSockets.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    --active;
    open.fetch_sub(1);
    changed.notify_all();
  }
};

// Reads a TLS connection's first plaintext bytes, after its handshake: at least
// the four that choose the protocol, up to the whole first message when it is
// short. False when the peer closed, failed, broke a framing rule or missed the
// deadline.
bool readFirstMessage(net::ByteStream& stream, ReadyConnection& ready, SteadyTime deadline) {
  std::string buffer(kReceiveChunk, '\0');
  for (;;) {
    const FirstMessage status = firstMessageStatus(ready.received);
    if (status == FirstMessage::kViolation) return false;
    if (status == FirstMessage::kComplete) {
      ready.complete = true;
      break;
    }
    if (ready.received.size() >= kSniffLength) {
      // The handler reads the rest by the same deadline.
      ready.complete = false;
      break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto n = stream.readWithin(buffer, left);
    if (!n || *n == 0) return false;
    ready.received.append(buffer.data(), *n);
  }
  ready.mode = sniffConnectionMode(ready.received);
  ready.deadline = deadline;
  return true;
}

void serveConnection(const std::shared_ptr<ListenerShared>& shared, ReadyConnection& ready) {
  const tesk::TeskServerContext& context = ready.trustedPeer ? shared->trusted : shared->remote;
  // Handlers that know nothing of deadlines still wait no longer than these.
  const bool startsAuthenticated = context.authRequired == nullptr || !context.authRequired->load();
  const std::chrono::milliseconds readWait =
      startsAuthenticated ? shared->limits.idleTimeout : shared->limits.frameTimeout;
  // The handshake gets the frame timeout, and so does the first message after it.
  std::unique_ptr<net::ByteStream> stream = openConnectionStream(
      ready.fd, ready.tls ? shared->tls.get() : nullptr, readWait, shared->limits.frameTimeout);
  if (!stream) return;
  if (ready.tls) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + shared->limits.frameTimeout;
    if (!readFirstMessage(*stream, ready, deadline)) return;
  }
  std::optional<SteadyTime> firstMessageDeadline;
  if (!ready.complete) firstMessageDeadline = ready.deadline;
  const ConnectionInfo info{context,
                            ready.transport,
                            ready.trustedPeer,
                            ready.peer,
                            shared->limits.frameTimeout,
                            shared->limits.idleTimeout,
                            firstMessageDeadline,
                            ready.tls};
  const ConnectionHandlers& handlers = shared->handlers;
  switch (ready.mode) {
    case ConnectionMode::kTesk:
    case ConnectionMode::kGrem: handlers.tesk(*stream, ready.received, info); break;
    case ConnectionMode::kWebSocket: handlers.webSocket(*stream, ready.received, info); break;
    case ConnectionMode::kJsonLines: handlers.jsonLines(*stream, ready.received, info); break;
    case ConnectionMode::kUndecided: break;
  }
}

// Takes over a connection whose first message is complete: it gets a thread.
void startConnection(const std::shared_ptr<ListenerShared>& shared, ReadyConnection ready) {
  const int fd = ready.fd;
  if (!shared->admit(fd)) {
    ::close(fd);
    shared->open.fetch_sub(1);
    return;
  }
  auto started = StackThread::startDetached(
      kConnectionThreadStack, [shared, fd, ready = std::move(ready)]() mutable {
        try {
          serveConnection(shared, ready);
        } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch)
          // The connection ends; the server keeps serving. Nothing is logged: writing
          // a line needs memory, and a second failure here would end the process.
        } catch (const std::exception& e) {
          log::warn(log_scope::kWinserve, "connection ended by an internal error: ", e.what());
        }
        // Free what OpenSSL keeps per thread (password checks hash here) before the
        // stop can count this connection as ended: a detached thread's own exit may
        // come after the process has gone.
        OPENSSL_thread_stop();
        shared->release(fd);
      });
  if (!started) {
    log::warn(log_scope::kWinserve, "spawn handler: ", errorName(started.error()));
    shared->release(fd);
  }
}

// A server that can no longer accept stops, rather than run on unreachable.
void acceptLoop(const std::shared_ptr<ListenerShared>& shared, Reception& reception) {
  if (reception.run() || !shared->flags->running.load()) return;
  log::error(log_scope::kWinserve, "the accept loop ended; stopping the server");
  shared->flags->running.store(false);
  shared->wakeListener();
}

// Binds and listens on the TCP address. Each failure is logged with its errno.
Result<UniqueFd> listenTcp(in_addr address, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    int code = errno;
    log::error(log_scope::kWinserve, "socket(): errno ", code);
    return fail(errorFromSocketErrno(code, Error::SocketFailed));
  }
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr = address;
  bound.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    int code = errno;
    log::error(log_scope::kWinserve, "bind(", formatAddress(address), ":", port, "): errno ", code);
    return fail(errorFromSocketErrno(code, Error::BindFailed));
  }
  if (::listen(fd.get(), kListenBacklog) != 0) {
    int code = errno;
    log::error(log_scope::kWinserve, "listen(): errno ", code);
    return fail(errorFromSocketErrno(code, Error::ListenFailed));
  }
  return fd;
}

std::uint16_t boundPort(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.sin_port);
}

bool parseDecimalOctet(std::string_view part, std::uint32_t& value) {
  if (part.empty() || part.size() > 3) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value <= 255;
}

bool parsesAsIpv6(const std::string& text) {
  in6_addr address;
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Stops reading from every open connection and waits up to `grace` for their
// threads. Returns whether all of them ended.
bool drainConnections(ListenerShared& shared, std::chrono::milliseconds grace) {
  std::unique_lock lock(shared.mutex);
  shared.stopping = true;
  for (int fd : shared.openSockets) ::shutdown(fd, SHUT_RD);
  return shared.changed.wait_for(lock, grace, [&] { return shared.active == 0; });
}

}  // namespace

Result<in_addr> parseBindAddress(std::string_view text) {
  in_addr result{};
  std::uint32_t host = 0;
  std::size_t start = 0;
  bool dotted = true;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? text.find('.', start) : text.size();
    std::uint32_t octet = 0;
    if (end == std::string_view::npos ||
        !parseDecimalOctet(text.substr(start, end - start), octet)) {
      dotted = false;
      break;
    }
    host = (host << 8) | octet;
    start = end + 1;
  }
  if (dotted) {
    result.s_addr = htonl(host);
    return result;
  }
  std::string whole(text);
  std::size_t percent = whole.find('%');
  if (percent == std::string::npos) {
    if (parsesAsIpv6(whole)) return fail(Error::WindowsIpv4Only);
    return fail(Error::ParseFailed);
  }
  std::string scope = whole.substr(percent + 1);
  if (!parsesAsIpv6(whole.substr(0, percent)) || scope.empty()) return fail(Error::ParseFailed);
  bool numericScope = scope.find_first_not_of("0123456789") == std::string::npos;
  if (!numericScope && ::if_nametoindex(scope.c_str()) == 0) return fail(Error::UnresolvedScope);
  return fail(Error::WindowsIpv4Only);
}

void installStopSignalHandler() {
  struct sigaction action{};
  action.sa_handler = handleStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A peer that goes away mid-reply must end its connection, not the process.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void stopGraphServer(ServerFlags& flags) { flags.running.store(false); }

namespace {

// The state every connection of this server shares, with the default handlers filled
// in and the trusted and remote contexts set up.
std::shared_ptr<ListenerShared> makeListenerShared(GraphServerConfig& config) {
  const std::shared_ptr<ServerFlags>& flags = config.flags;
  auto shared = std::make_shared<ListenerShared>();
  shared->flags = flags;
  shared->handlers = config.handlers;
  shared->limits = applyConnectionLimits(config.connections);
  shared->tls = config.tls;
  if (!shared->handlers.tesk) {
    shared->handlers.tesk = [](net::ByteStream& stream, std::string_view firstBytes,
                               const ConnectionInfo& info) {
      tesk::TeskConnectionOptions options;
      options.peer = info.peer;
      options.frameTimeout = info.frameTimeout;
      options.idleTimeout = info.idleTimeout;
      options.firstFrameDeadline = info.firstMessageDeadline;
      tesk::serveTeskConnection(stream, info.server, firstBytes, options);
    };
  }
  if (!shared->handlers.webSocket) shared->handlers.webSocket = serveWebSocketUnavailable;
  if (!shared->handlers.jsonLines) shared->handlers.jsonLines = serveJsonLinesUnavailable;
  shared->trusted.registry = config.registry;
  shared->trusted.defaultDatabase = config.defaultDatabase;
  shared->trusted.authRequired = &flags->authRequired;
  shared->trusted.running = &flags->running;
  shared->trusted.engineShutdown = &flags->stopping;
  shared->trusted.loginThrottle = &shared->loginThrottle;
  shared->trusted.inProcess = config.inProcess;
  shared->trusted.accessToken = config.accessToken;
  shared->inputBudget = std::make_unique<InputBudget>(config.connections.inputBudget);
  shared->trusted.inputBudget = shared->inputBudget.get();
  std::weak_ptr<ListenerShared> weak = shared;
  shared->trusted.onShutdown = [weak] {
    if (auto alive = weak.lock()) alive->wakeListener();
  };
  shared->remote = shared->trusted;
  shared->remote.authRequired =
      flags->authRequired.load() ? &flags->authRequired : &shared->remoteAuthRequired;
  return shared;
}

// The local socket the configuration names, non-blocking; none when it names none.
Result<LocalSocket> openLocalSocket(const GraphServerConfig& config) {
  if (!config.socketPath) return LocalSocket();
  auto opened = LocalSocket::listenAt(*config.socketPath, config.socketMode, kListenBacklog);
  if (!opened) {
    log::error(log_scope::kWinserve, "local socket '", *config.socketPath, "': error.",
               errorName(opened.error()));
    return fail(opened.error());
  }
  int flagsNow = ::fcntl(opened->fd(), F_GETFL);
  ::fcntl(opened->fd(), F_SETFL, flagsNow | O_NONBLOCK);
  return std::move(*opened);
}

// The lines that tell where the server listens, how it authenticates and how many
// connections it takes.
void logListening(const GraphServerConfig& config, in_addr address, std::uint16_t port,
                  const LocalSocket& local, const ListenerShared& shared) {
  log::info(log_scope::kWinserve,
            "graph server listening (linux / thread-per-connection): tcp=", formatAddress(address),
            ":", port, config.tls ? " tls" : " plaintext");
  if (local.valid()) {
    log::info(log_scope::kWinserve, "local socket listening: ", local.path(), " (mode ",
              formatMode(config.socketMode), ")");
  }
  const bool authRequired = shared.flags->authRequired.load();
  if (!authRequired && !isLoopback(address)) {
    log::warn(log_scope::kWinserve,
              "no authentication: clients that are not on this host must authenticate",
              " until users exist");
  }
  if (authRequired && !isLoopback(address) && !config.tls) {
    log::warn(log_scope::kWinserve,
              "passwords travel in clear: clients that are not on this host log in ",
              "without TLS; serve TLS with --tls-cert and --tls-key");
  }

  const ConnectionLimits& limits = shared.limits;
  log::info(log_scope::kWinserve, "connections: at most ", limits.cap, " open (",
            limits.localReserve, " kept for the local socket; descriptor limit ",
            limits.descriptorLimit, "), first message within ", limits.frameTimeout.count(),
            " ms, idle timeout ",
            limits.idleTimeout.count() == 0 ? std::string("off")
                                            : strCat(limits.idleTimeout.count(), " ms"));
  if (limits.cap < config.connections.maxConnections) {
    log::warn(log_scope::kWinserve, "connection limit lowered from ",
              config.connections.maxConnections, " to ", limits.cap, ": the descriptor limit is ",
              limits.descriptorLimit, " and ", limits.descriptorReserve,
              " are kept for databases and the server");
  }
}

// Blocks until the server is told to stop.
void waitForStop(ListenerShared& shared) {
  std::unique_lock lock(shared.mutex);
  while (shared.flags->running.load()) {
    shared.changed.wait_for(lock, kStopPollInterval);
  }
}

}  // namespace

Result<void> runGraphServer(GraphServerConfig& config) {
  std::shared_ptr<ServerFlags> flags = config.flags;
  auto address = parseBindAddress(config.bindAddress);
  if (!address) {
    if (address.error() == Error::WindowsIpv4Only) {
      log::error("server", "Linux server currently binds IPv4 only; '", config.bindAddress,
                 "' is not an IPv4 address");
    }
    return fail(address.error());
  }

  std::shared_ptr<ListenerShared> shared = makeListenerShared(config);
  flags->running.store(true);
  flags->stopping.store(false);
  flags->serving.store(true);

  auto finish = [&](Result<void> result) -> Result<void> {
    flags->serving.store(false);
    log::info("server", "graph server stopped");
    ServerFlags* expected = flags.get();
    gRegisteredServer.compare_exchange_strong(expected, nullptr);
    return result;
  };

  auto tcp = listenTcp(*address, config.port);
  if (!tcp) return finish(fail(tcp.error()));
  std::uint16_t port = boundPort(tcp->get());
  auto opened = openLocalSocket(config);
  if (!opened) return finish(fail(opened.error()));
  LocalSocket local = std::move(*opened);

  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    log::error(log_scope::kWinserve, "spawn accept loop: ", errorName(Error::Unexpected));
    return finish(fail(Error::Unexpected));
  }

  // Registered once both sockets listen, so a server that failed to start never
  // takes the signals from one that runs.
  if (config.stopOnSignals) {
    installStopSignalHandler();
    gRegisteredServer.store(flags.get());
  }
  logListening(config, *address, port, local, *shared);

  ReceptionSockets sockets{tcp->get(), local.valid() ? local.fd() : -1, wake.get(),
                           config.tls != nullptr};
  auto reception = std::make_shared<Reception>(
      sockets, shared->limits, [shared] { return shared->open.load(); },
      [shared] { shared->open.fetch_add(1); }, [shared] { shared->open.fetch_sub(1); },
      [shared](ReadyConnection ready) { startConnection(shared, std::move(ready)); });
  if (auto prepared = reception->prepare(); !prepared) return finish(fail(prepared.error()));
  auto acceptThread = StackThread::start(kAcceptThreadStack,
                                         [shared, reception] { acceptLoop(shared, *reception); });
  if (!acceptThread) {
    log::error(log_scope::kWinserve, "spawn accept loop: ", errorName(acceptThread.error()));
    return finish(fail(acceptThread.error()));
  }
  if (config.onListening) config.onListening(port);

  waitForStop(*shared);
  flags->stopping.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
  acceptThread->join();
  // Connections still waiting for their first message close now.
  reception.reset();
  tcp->reset();
  local.close();
  local.removeFile();

  if (!drainConnections(*shared, config.connectionGrace)) flags->cleanShutdown.store(false);
  return finish({});
}

void serveJsonLinesUnavailable(net::ByteStream& stream, std::string_view firstBytes,
                               const ConnectionInfo& info) {
  // Nothing can authenticate on this path, so the gate depends only on how the
  // connection started.
  bool refused = info.server.authRequired != nullptr && info.server.authRequired->load();
  std::string_view name =
      refused ? errorName(Error::Unauthorized) : errorName(Error::NotImplemented);
  std::string reply =
      strCat(R"({"status":"error","code":")", name, R"(","message":")", name, "\"}\n");
  std::size_t lineLength = 0;
  std::string buffer(kReceiveChunk, '\0');
  std::string_view pending = firstBytes;
  for (;;) {
    for (char c : pending) {
      if (c != '\n') {
        if (++lineLength > kMaxJsonLine) return;
        continue;
      }
      if (lineLength > 0 && !stream.write(reply)) return;
      lineLength = 0;
    }
    auto n = stream.read(buffer);
    if (!n || *n == 0) return;
    pending = std::string_view(buffer.data(), *n);
  }
}

void serveWebSocketUnavailable(net::ByteStream& stream, std::string_view firstBytes,
                               const ConnectionInfo&) {
  std::string head(firstBytes);
  std::string buffer(kReceiveChunk, '\0');
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxUpgradeHead) return;
    auto n = stream.read(buffer);
    if (!n || *n == 0) return;
    head.append(buffer.data(), *n);
  }
  std::string_view body = errorName(Error::NotImplemented);
  std::string reply =
      strCat("HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain\r\nContent-Length: ",
             body.size() + 1, "\r\nConnection: close\r\n\r\n", body, "\n");
  (void)stream.write(reply);
}

}  // namespace korvane::server::net
