#pragma once
// The HTTP MCP transport: one JSON-RPC message per POST, its reply as the response
// body (handleRequest, the same as for a line of standard input), one request per
// connection.
//
// Open mode (--http-port) listens on 127.0.0.1. It serves programs of this machine,
// and of browser pages only those the transport trusts: a request whose Host is not
// this listener's loopback host and port is refused with 403 (names that only resolve
// here, DNS rebinding), and so is one whose Origin is present and neither the
// transport's own origin nor one of the allowed origins of the settings. The own
// origin is "http://" and the request's Host: a page on another port, on another
// loopback name (localhost against 127.0.0.1), over https, or "null" is another site
// and gets no CORS lines and no state change, whatever its content type. A trusted
// page gets CORS lines naming its own origin (never "*").
//
// POST /admin/shutdown stops the transport in open and public mode: only from a
// loopback peer, only with "Authorization: Bearer <token>", and never with an Origin
// (a browser sends a text/plain POST without asking first). No token, no shutdown.
//
// With --public it listens on every interface, and every connection first completes
// a TLS 1.3 handshake that requires a client certificate chaining to the CA bundle.
// Such a peer proved only that, so it may call the federation tools and no other
// tool. The Host check is left out (peers name the central server as they know it),
// so no origin counts as the own one; the Origin check stays.
//
// Guarded mode (the hosted endpoint of the C library) listens on 127.0.0.1, requires a
// Host naming the loopback listener and a bearer token, and has neither CORS answers
// nor a shutdown path; whoever started it stops it through its stop flag. A page
// cannot present the token: the header needs a preflight, which gets no CORS answer.
//
// Every peer is bounded before it has shown anything. Connections are served at the
// same time up to a cap (and a lower one per address beyond this machine). Those that
// have not proven themselves yet (no whole request in open and public mode, no
// accepted token in guarded mode; the TLS handshake included) hold at most a share of
// it, and when a new connection finds no room the oldest of them is closed for it
// (connection_slots.h): a client is served however many connections send nothing, or
// a head and then a trickle. Each stage has a deadline of its own: the head from the
// connection's acceptance, the body from the head's arrival (a short one, longer by a
// second per MiB announced), and the whole request from the connection's start. A
// request without an Authorization header is refused at once; a token is checked at
// its address's turn of the login throttle, so guesses stay slow while refusals of
// requests that guess nothing cost the token's holder no wait. A head is at most
// 65,536 bytes and a body at most 16,777,216 (413 beyond); buffers grow as bytes
// arrive, never to an announced length before its bytes come.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/backend.h"
#include "base/login_throttle.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"
#include "mcp/reply_limits.h"
#include "tls/tls_context.h"

namespace korvane::mcp::http {

inline constexpr std::size_t kMaxHttpBody = 16'777'216;

// How a transport's start went, for the thread that started it.
struct HttpStartReport {
  std::atomic<bool> listening{false};
  std::atomic<bool> failed{false};
  // The name of the error that stopped the start: at most 48 bytes and a zero byte.
  char error[49] = {};
  // The port listened on (the one the system chose when port 0 was asked for).
  std::atomic<std::uint16_t> port{0};
};

// What the transport holds at the moment, for whoever watches it.
struct HttpGauges {
  // Connections accepted and not yet ended, those of them that have not proven
  // themselves, and of those the ones whose head has not arrived whole.
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> unproven{0};
  std::atomic<std::size_t> beforeHead{0};
};

struct HttpLimits {
  // From the connection's acceptance to the head's blank line, the TLS handshake
  // included.
  std::chrono::milliseconds headTimeout{5'000};
  // From the head's arrival to the last byte of the body, plus a second for every
  // bodyBytesPerSecond bytes the head announces; the request's deadline bounds it too.
  std::chrono::milliseconds bodyTimeout{5'000};
  std::size_t bodyBytesPerSecond = 1'048'576;
  // From the connection's start (after the TLS handshake) to the last byte of the body.
  std::chrono::milliseconds requestTimeout{30'000};
  // At most; the head's deadline bounds it too.
  std::chrono::milliseconds handshakeTimeout{10'000};
  // For writing the response.
  std::chrono::milliseconds writeTimeout{30'000};
  // Connections served at the same time; more wait to be accepted, or take the place
  // of the oldest connection that has not proven itself.
  std::size_t maxConnections = 64;
  // Of those, how many may be unproven (at least 1, at most maxConnections); the rest
  // are kept for requests that have proven themselves.
  std::size_t maxConnectionsUnproven = 32;
  // Connections of one address beyond this machine; more are closed at once.
  std::size_t maxConnectionsPerPeer = 8;
  // How presented tokens are spaced, per address (login_throttle.h).
  LoginPolicy tokenPolicy;
};

struct HttpTransportOptions {
  access::Backend* backend = nullptr;
  // The memory database the tools use.
  std::string database;
  CentralEndpoint* central = nullptr;
  // --public: the server's certificate and key, and the CA bundle every client
  // certificate must chain to.
  std::shared_ptr<const tls::TlsServerContext> tls;
  // Set by whoever stops the transport (in open mode, also by /admin/shutdown); read
  // at least every 100 ms.
  std::atomic<bool>* stop = nullptr;
  // The bearer token: guarded mode asks every request for it, the other modes POST
  // /admin/shutdown only (without one, nobody may stop the transport that way).
  std::string token;
  // Open and public mode: the folder where the token is written, once the transport
  // listens, to "mcp_http_<port>.token" (0600, removed when the transport stops), for
  // whoever may stop it; none writes no file.
  std::string tokenFolder;
  // Canonical origins (canonicalOrigin) whose pages are trusted besides the own one.
  std::vector<std::string> allowedOrigins;
  const DataSources* sources = nullptr;
  // How large the tools' replies are made, and the --remote engine the tools reach
  // (with how long one request to it may take), as the tool context has them.
  ReplyLimits replies{};
  std::string remote{};
  std::chrono::milliseconds remoteDeadline{0};
  HttpStartReport* startReport = nullptr;
  HttpGauges* gauges = nullptr;
  std::uint16_t port = 0;
  bool isPublic = false;
  bool guarded = false;
  HttpLimits limits;
};

// Listens and serves until the stop flag is set, then waits for the connections in
// service and returns. A failure to listen is logged and recorded in the start report.
void serveHttp(const HttpTransportOptions& options);

}  // namespace korvane::mcp::http
