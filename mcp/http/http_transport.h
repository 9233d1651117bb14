#pragma once
// The HTTP MCP transport: one JSON-RPC message per POST, its reply as the response
// body (handleRequest, the same as for a line of standard input), one request per
// connection.
//
// Open mode (--http-port) listens on 127.0.0.1. It serves pages and programs of this
// machine only: a request whose Host is not this listener's loopback host and port,
// or whose Origin is present and not a loopback origin, is refused with 403. A
// loopback page gets CORS lines naming its own origin (never "*"). POST
// /admin/shutdown from a loopback peer stops the transport.
//
// With --public it listens on every interface, and every connection first completes
// a TLS 1.3 handshake that requires a client certificate chaining to the CA bundle.
// Such a peer proved only that, so it may call the federation tools and no other
// tool. The Host check is left out (peers name the central server as they know it);
// the Origin check stays.
//
// Guarded mode (the hosted endpoint of the C library) listens on 127.0.0.1, requires a
// Host naming the loopback listener and a bearer token, and has neither CORS answers
// nor a shutdown path; whoever started it stops it through its stop flag.
//
// Every peer is bounded: connections are served at the same time up to a cap (and a
// lower one per address beyond this machine), the TLS handshake, the head and the
// body each have a deadline, a head is at most 65,536 bytes and a body at most
// 16,777,216 (413 beyond; the cap is checked before anything is allocated).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "access/backend.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"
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

struct HttpLimits {
  // From the connection's start (after the TLS handshake) to the last byte of the body.
  std::chrono::milliseconds requestTimeout{30'000};
  std::chrono::milliseconds handshakeTimeout{10'000};
  // For writing the response.
  std::chrono::milliseconds writeTimeout{30'000};
  // Connections served at the same time; more wait to be accepted.
  std::size_t maxConnections = 64;
  // Connections of one address beyond this machine; more are closed at once.
  std::size_t maxConnectionsPerPeer = 8;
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
  // Guarded mode's bearer token.
  std::string token;
  const DataSources* sources = nullptr;
  HttpStartReport* startReport = nullptr;
  std::uint16_t port = 0;
  bool isPublic = false;
  bool guarded = false;
  HttpLimits limits;
};

// Listens and serves until the stop flag is set, then waits for the connections in
// service and returns. A failure to listen is logged and recorded in the start report.
void serveHttp(const HttpTransportOptions& options);

}  // namespace korvane::mcp::http
