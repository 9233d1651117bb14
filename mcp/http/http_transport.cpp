#include "mcp/http/http_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "base/token_file.h"
#include "mcp/http/connection_slots.h"
#include "mcp/http/http_connection.h"

namespace korvane::mcp::http {
namespace {
constexpr int kBacklog = 128;
// How often the accept loop looks at the stop flag.
constexpr int kStopPollMillis = 100;
// What is drained of a request answered before it was read whole.
constexpr std::int64_t kDrainMillis = 1000;
constexpr std::size_t kDrainBytes = 1u << 20;

void recordFailure(const HttpTransportOptions& options, Error error) {
  if (options.startReport == nullptr) return;
  const std::string_view name = errorName(error);
  const std::size_t length = std::min<std::size_t>(name.size(), 48);
  std::memcpy(options.startReport->error, name.data(), length);
  options.startReport->error[length] = '\0';
  options.startReport->failed.exchange(true);
}

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Result<Listener> listenOn(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return fail(Error::InvalidAddress);
  }
  Listener listener;
  listener.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd.valid()) return fail(errorFromSocketErrno(errno, Error::SocketFailed));
  int on = 1;
  ::setsockopt(listener.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(errorFromSocketErrno(errno, Error::BindFailed));
  }
  // Non-blocking: a connection that goes away between the poll and the accept must
  // not hold the accept loop.
  if (::fcntl(listener.fd.get(), F_SETFL, O_NONBLOCK) != 0) {
    return fail(errorFromSocketErrno(errno, Error::SocketFailed));
  }
  if (::listen(listener.fd.get(), kBacklog) != 0) {
    return fail(errorFromSocketErrno(errno, Error::ListenFailed));
  }
  socklen_t size = sizeof address;
  ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  listener.port = ntohs(address.sin_port);
  return listener;
}

PeerAddress describePeer(const sockaddr_storage& address) {
  PeerAddress peer;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    peer.loopback = (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    peer.loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ||
                    (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127);
  }
  peer.key = text;
  return peer;
}

// Ends the sending side and reads, for a short while, what the peer still sends, so
// that its unread request does not turn the close into a reset that could overtake
// the response (or the alert) it was sent.
void drainBeforeClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const std::int64_t until = monotonicMillis() + kDrainMillis;
  std::size_t drained = 0;
  char buffer[16384];
  while (drained < kDrainBytes) {
    const std::int64_t left = until - monotonicMillis();
    if (left <= 0) return;
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(left)) <= 0) return;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) return;
    drained += static_cast<std::size_t>(got);
  }
}

void serveConnection(const HttpTransportOptions& options, UniqueFd fd, const HttpPeer& peer,
                     ConnectionSlots& slots, std::uint64_t order) {
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::unique_ptr<tls::TlsConnection> session;
  if (options.tls) {
    const auto headLeft = std::chrono::milliseconds(std::max<std::int64_t>(
        peer.acceptedAt + options.limits.headTimeout.count() - monotonicMillis(), 1));
    auto accepted = tls::tlsAcceptWithin(fd.get(), *options.tls,
                                         std::min(options.limits.handshakeTimeout, headLeft));
    if (!accepted) {
      log::warn(log_scope::kMcp, "TLS handshake failed: error.", errorName(accepted.error()));
      // A TLS 1.3 client learns that its certificate was refused only from the alert,
      // after it may have sent its request: let it read the alert, not a reset.
      drainBeforeClose(fd.get());
      return;
    }
    session = std::move(*accepted);
  }
  const int raw = fd.get();
  PeerStream stream(std::move(fd), std::move(session));
  if (handleHttpConnection(options, stream, peer) == HttpAnswer::kEarly) {
    // Answered, and only draining: its slot gives way again.
    slots.answered(order);
    drainBeforeClose(raw);
  }
}

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

void reapFinished(std::list<Worker>& workers) {
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

// Waits until a connection waits to be accepted (true) or the stop flag is set.
bool waitForConnection(const HttpTransportOptions& options, int listener) {
  while (!options.stop->load()) {
    pollfd polled{listener, POLLIN, 0};
    if (::poll(&polled, 1, kStopPollMillis) > 0) return true;
  }
  return false;
}

// The connection waiting on the (non-blocking) listener; none when it went away or
// the accept failed.
std::optional<UniqueFd> acceptWaiting(const HttpTransportOptions& options, int listener,
                                      sockaddr_storage& address) {
  socklen_t size = sizeof address;
  int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  const int code = errno;
  if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED ||
      options.stop->load()) {
    return std::nullopt;
  }
  log::error(log_scope::kMcp, "HTTP: accept error: error.",
             errorName(errorFromSocketErrno(code, Error::ConnectFailed)));
  // Out of descriptors: give the connections in service time to end.
  if (code == EMFILE || code == ENFILE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMillis));
  }
  return std::nullopt;
}

// Writes the shutdown token for whoever may stop the transport; the path written, or
// none (logged) when there is no file to write or it could not be.
std::optional<std::string> publishToken(const HttpTransportOptions& options, std::uint16_t port) {
  if (options.guarded || options.tokenFolder.empty() || options.token.empty()) return std::nullopt;
  std::string path = tokenFilePath(options.tokenFolder, port);
  if (auto written = writeTokenFile(path, options.token); !written) {
    log::warn(log_scope::kMcp, "HTTP: cannot write the shutdown token to ", path, ": error.",
              errorName(written.error()), "; POST /admin/shutdown cannot be used");
    return std::nullopt;
  }
  log::info(log_scope::kMcp, "HTTP: POST /admin/shutdown takes the bearer token in ", path);
  return path;
}

}  // namespace

void serveHttp(const HttpTransportOptions& options) {
  const std::string host = options.isPublic ? "0.0.0.0" : "127.0.0.1";
  auto listener = listenOn(host, options.port);
  if (!listener) {
    if (listener.error() == Error::InvalidAddress) {
      log::error(log_scope::kMcp, "HTTP: address parse failed: error.",
                 errorName(listener.error()));
    } else {
      log::error(log_scope::kMcp, "HTTP: listen on port ", options.port, " failed: error.",
                 errorName(listener.error()));
    }
    recordFailure(options, listener.error());
    return;
  }
  const std::optional<std::string> tokenFile = publishToken(options, listener->port);
  if (options.startReport != nullptr) {
    options.startReport->port.store(listener->port);
    options.startReport->listening.exchange(true);
  }
  log::info(log_scope::kMcp, "HTTP MCP transport listening on ", host, ":", listener->port);

  ConnectionSlots slots(options.limits, options.gauges);
  // Outlives every worker: they are joined before it goes.
  LoginThrottle tokenThrottle(options.limits.tokenPolicy);
  std::list<Worker> workers;
  while (!options.stop->load()) {
    reapFinished(workers);
    if (!waitForConnection(options, listener->fd.get())) break;
    if (!slots.makeRoom(std::chrono::milliseconds(kStopPollMillis))) continue;
    sockaddr_storage address{};
    auto fd = acceptWaiting(options, listener->fd.get(), address);
    if (!fd) continue;
    PeerAddress peer = describePeer(address);
    auto ticket = slots.take(peer, fd->get());
    if (!ticket) continue;  // closes the connection
    const std::uint64_t order = ticket->order;
    HttpPeer httpPeer{.loopback = peer.loopback,
                      .listenerPort = listener->port,
                      .acceptedAt = monotonicMillis(),
                      .headArrived = [&slots, order] { return slots.headArrived(order); },
                      .proven = [&slots, order] { return slots.proven(order); },
                      .ending = ticket->ending,
                      .tokenThrottle = &tokenThrottle,
                      .address = peer.loopback ? "loopback" : peer.key};
    try {
      workers.push_back(Worker{{}, std::make_shared<std::atomic<bool>>(false)});
    } catch (const std::bad_alloc&) {
      slots.release(peer, order);
      continue;
    }
    Worker& worker = workers.back();
    try {
      worker.thread = std::thread([&options, &slots, peer, order, httpPeer = std::move(httpPeer),
                                   done = worker.done, connection = std::move(*fd)]() mutable {
        try {
          serveConnection(options, std::move(connection), httpPeer, slots, order);
        } catch (const std::exception& failure) {
          // Out of memory, in practice: the connection ends without a response and
          // the transport goes on.
          log::warn(log_scope::kMcp, "HTTP: connection ended early: ", failure.what());
        }
        slots.release(peer, order);
        done->store(true);
      });
    } catch (const std::system_error&) {
      workers.pop_back();
      slots.release(peer, order);
    }
  }
  log::info(log_scope::kMcp, "HTTP: shutting down gracefully");
  listener->fd.reset();
  slots.endUnproven();
  for (Worker& worker : workers) worker.thread.join();
  if (tokenFile) ::unlink(tokenFile->c_str());
}

}  // namespace korvane::mcp::http
