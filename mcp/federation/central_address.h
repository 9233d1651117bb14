#pragma once
// The TCP side of the link to the central server: "host:port" texts, whose host is an
// IP literal (no name is ever looked up), and a connect that keeps to a deadline.

#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "mcp/http/peer_stream.h"

namespace korvane::mcp::federation {

struct CentralAddress {
  std::string_view host;
  int family = 0;
  unsigned char address[16] = {};
  std::uint16_t port = 0;
};

// Splits "host:port" at the last ":". The host must be a dotted-quad IPv4 literal or
// an IPv6 literal without brackets. Errors: InvalidAddress, InvalidPort.
Result<CentralAddress> parseCentralAddress(std::string_view hostAndPort);

// True for 127.0.0.0/8 and ::1.
bool isLoopbackAddress(const CentralAddress& address);

// A connected socket, or the error (the address's own errors logged): those of
// parseCentralAddress, ConnectionRefused,
// HostUnreachable, NetworkUnreachable, Timeout, AddressNotAvailable, AccessDenied,
// ConnectFailed.
Result<UniqueFd> connectCentralAddress(std::string_view hostAndPort, http::Deadline deadline);

}  // namespace korvane::mcp::federation
