#pragma once
// One connection of the HTTP transport: read one request, write one response (or
// none, when the request never arrived whole).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/login_throttle.h"
#include "mcp/http/http_transport.h"
#include "mcp/http/peer_stream.h"

namespace korvane::mcp::http {

// What a connection's peer is: where it connects from, the port it reached, and when
// it was accepted.
struct HttpPeer {
  bool loopback = false;
  std::uint16_t listenerPort = 0;
  // monotonicMillis() at acceptance, where the head's deadline counts from; 0 for the
  // start of handleHttpConnection.
  std::int64_t acceptedAt = 0;
  // Told once the head has arrived whole; false when the connection was told to end
  // meanwhile (its place was given to a newer one), and it ends without an answer.
  std::function<bool()> headArrived;
  // Told once the connection has proven itself: its request read whole (open and
  // public mode) or its token accepted (guarded mode). False as for headArrived.
  std::function<bool()> proven;
  // Set when the connection is told to end; a wait for the token's check ends then.
  // Null: only the transport's stop ends it.
  std::shared_ptr<const std::atomic<bool>> ending;
  // A presented bearer token waits its turn here before it is looked at, as a login
  // does (login_throttle.h), counted against `address` (all loopback peers are one);
  // each request comes on a connection of its own. A request without an
  // Authorization header presents nothing and takes no turn. Null: no throttle.
  LoginThrottle* tokenThrottle = nullptr;
  std::string address;
};

enum class HttpAnswer {
  // The request was read whole (or not at all): the connection just closes.
  kWhole,
  // The response went out before the request was read whole: the rest of it is
  // drained before closing, so the peer reads the response rather than a reset.
  kEarly,
};

HttpAnswer handleHttpConnection(const HttpTransportOptions& options, PeerStream& stream,
                                const HttpPeer& peer);

}  // namespace korvane::mcp::http
