#pragma once
// The graph server's listener: one IPv4 TCP port and, optionally, a local socket
// path. One accept thread serves both and holds every new connection, without a
// thread of its own, until its first message is complete (listener_reception.h);
// the connection then gets a thread of its own. With TLS configured, a TCP
// connection is held until its first TLS record is complete and then completes the
// TLS handshake on its own thread (tls_stream.h). The first four bytes of the
// (plaintext) stream choose its protocol (connection_sniff.h); its handler then
// owns the connection until it ends. How many connections may be open and how long
// they may take is listener_limits.h.
//
// Stopping: the server runs until its running flag is cleared — by SIGINT or
// SIGTERM, by an accepted TESK `shutdown` request, or by `stopGraphServer`. The
// calling thread notices within 100 ms, closes the listening sockets, joins the
// accept thread, then stops reading from every open connection (a request in
// progress finishes and its reply is sent; running traversals see the engine's
// shutdown flag) and waits up to the grace period for the connection threads. A
// thread still running after that clears the clean-shutdown flag: the caller must
// then leave the Registry alone.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/net/listener_limits.h"
#include "server/net/listener_reception.h"
#include "server/tesk/tesk_connection.h"
#include "tls/tls_context.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::server::net {

inline constexpr int kListenBacklog = 1024;
inline constexpr std::chrono::milliseconds kStopPollInterval{100};

// Flags shared by the listener, its connection threads and whoever stops the
// server. Connection threads keep them alive, so they may outlive the listener.
struct ServerFlags {
  // Set while the server is to keep serving; clearing it stops the server.
  std::atomic<bool> running{false};
  // Set while runGraphServer serves.
  std::atomic<bool> serving{false};
  // Starts set; cleared when a connection thread was still at work after the
  // grace period.
  std::atomic<bool> cleanShutdown{true};
  // Set: connections accepted from now on start unauthenticated.
  std::atomic<bool> authRequired{false};
  // Set once the server is stopping; handed to the engine, so running traversals
  // end with ShuttingDown.
  std::atomic<bool> stopping{false};
};

// What a protocol handler is told about its connection.
struct ConnectionInfo {
  // The server context for this connection (see `trustedPeer`).
  const tesk::TeskServerContext& server;
  Transport transport = Transport::kTcp;
  // A loopback TCP peer or a local socket peer.
  bool trustedPeer = true;
  // Whom failed logins count against (ReadyConnection::peer); empty: the
  // connection alone.
  std::string_view peer{};
  // The connection's deadlines (listener_limits.h); 0: none.
  std::chrono::milliseconds frameTimeout{0};
  std::chrono::milliseconds idleTimeout{0};
  // Set when `firstBytes` do not yet hold the whole first message: the rest must
  // arrive by then.
  std::optional<SteadyTime> firstMessageDeadline{};
  // The connection runs over TLS.
  bool tls = false;
};

// Serves one connection. `firstBytes` hold the connection's first message (or its
// first 16 KiB, see firstMessageDeadline); the stream continues after them. The
// stream's plain reads wait at most the idle timeout, or the frame timeout while
// the connection starts unauthenticated; a handler that knows where its messages
// begin uses readWithin for finer deadlines. Returns when the connection is done;
// the listener closes the socket.
using ConnectionHandler = std::function<void(net::ByteStream& stream, std::string_view firstBytes,
                                             const ConnectionInfo&)>;

struct ConnectionHandlers {
  ConnectionHandler tesk;       // empty: serveTeskConnection
  ConnectionHandler webSocket;  // empty: serveWebSocketUnavailable
  ConnectionHandler jsonLines;  // empty: serveJsonLinesUnavailable
};

struct GraphServerConfig {
  storage::Registry* registry = nullptr;
  std::string defaultDatabase = "local";
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: an ephemeral port, reported by onListening
  // Present: the TCP port speaks TLS only (tls_stream.h loads it); the local socket
  // stays plain.
  std::shared_ptr<const tls::TlsServerContext> tls;
  // Absent: no local socket.
  std::optional<std::string> socketPath;
  std::uint32_t socketMode = 0600;
  // How long a stop waits for connection threads before it gives up on them.
  std::chrono::milliseconds connectionGrace{5000};
  // The cap and deadlines asked for; the cap is lowered to what the descriptor
  // limit carries.
  ConnectionSettings connections;
  ConnectionHandlers handlers;
  // Called once both sockets listen, with the bound TCP port.
  std::function<void(std::uint16_t port)> onListening;
  std::shared_ptr<ServerFlags> flags = std::make_shared<ServerFlags>();
  // Set: SIGINT and SIGTERM stop this server (installStopSignalHandler). A server
  // that runs inside a host's process leaves the host's signals alone.
  bool stopOnSignals = true;
  // The in-process server of an embedding host (TeskServerContext::inProcess).
  bool inProcess = false;
  // TeskServerContext::accessToken; set it together with flags->authRequired.
  std::shared_ptr<const std::string> accessToken;
};

// Serves until the running flag is cleared. Runs on the calling thread. Raises the
// process's soft descriptor limit (applyConnectionLimits).
// Errors, each logged: WindowsIpv4Only (an IPv6 bind address), ParseFailed or
// UnresolvedScope (no address at all), SocketFailed, AddressInUse,
// AddressNotAvailable, BindFailed, ListenFailed, the local socket's errors
// (LocalSocket::listenAt), and the accept thread's start failure (OutOfMemory,
// Unexpected). After a failure nothing listens and nothing is left behind.
Result<void> runGraphServer(GraphServerConfig& config);

// Clears the running flag; the listener stops within its poll interval.
void stopGraphServer(ServerFlags& flags);

// Reads a bind address: a dotted IPv4 address of four decimal numbers 0 to 255
// without leading zeros. An IPv6 form gives WindowsIpv4Only, an IPv6 form with a
// scope name no interface has UnresolvedScope, anything else ParseFailed.
Result<in_addr> parseBindAddress(std::string_view text);

// Installs the SIGINT and SIGTERM handler: while a listener runs, either signal
// clears its running flag; otherwise it does nothing (the process is not ended by
// the signal). runGraphServer installs it.
void installStopSignalHandler();

// The fallbacks for protocols this server does not serve yet: a JSON line is
// answered {"status":"error","code":"NotImplemented","message":"NotImplemented"}
// (or Unauthorized while the connection would have to authenticate), and a
// WebSocket upgrade request gets an HTTP 501 reply naming NotImplemented, then the
// connection closes.
void serveJsonLinesUnavailable(net::ByteStream& stream, std::string_view firstBytes,
                               const ConnectionInfo& info);
void serveWebSocketUnavailable(net::ByteStream& stream, std::string_view firstBytes,
                               const ConnectionInfo& info);

}  // namespace korvane::server::net
