#pragma once
// One connection of the HTTP transport: read one request, write one response (or
// none, when the request never arrived whole).

#include <cstdint>

#include "mcp/http/http_transport.h"
#include "mcp/http/peer_stream.h"

namespace korvane::mcp::http {

// What a connection's peer is: where it connects from, and the port it reached.
struct HttpPeer {
  bool loopback = false;
  std::uint16_t listenerPort = 0;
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
