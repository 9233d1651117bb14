/*
 * Turns a "host:port" text into a connected TCP socket without looking up names. Parsing yields
 * the binary address that both the loopback test and the connect work from. The connect is started
 * on a non-blocking socket so that waiting for it can be bounded by the caller's deadline, and the
 * socket is put back into blocking mode before it is handed over.
 */
#include "mcp/federation/central_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/log.h"

namespace korvane::mcp::federation {
namespace {

constexpr std::string_view kScope = "mcp";

bool isDecimalPort(std::string_view text, std::uint16_t& port) {
  // Five digits at most keep the value at or below 99999, so it cannot overflow before the range
  // test; "65536" is refused there.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

Result<CentralAddress> parseCentralAddress(std::string_view hostAndPort) {
  // The last colon is the separator because an IPv6 literal has colons of its own: "::1:8080"
  // gives host "::1" and port 8080.
  const std::size_t colon = hostAndPort.rfind(':');
  if (colon == std::string_view::npos) return fail(Error::InvalidAddress);
  CentralAddress address;
  // The host is a view into the caller's text, which must outlive the returned address.
  address.host = hostAndPort.substr(0, colon);
  // The port is judged before the host, so a text with both wrong reports InvalidPort.
  if (!isDecimalPort(hostAndPort.substr(colon + 1), address.port)) {
    return fail(Error::InvalidPort);
  }
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string host(address.host);
  // inet_pton takes a literal and nothing else: no leading zeros, no names, no zone.
  if (::inet_pton(AF_INET, host.c_str(), address.address) == 1) {
    address.family = AF_INET;
  } else if (::inet_pton(AF_INET6, host.c_str(), address.address) == 1) {
    address.family = AF_INET6;
  } else {
    return fail(Error::InvalidAddress);
  }
  return address;
}

bool isLoopbackAddress(const CentralAddress& address) {
  if (address.family == AF_INET) return address.address[0] == 127;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address.family == AF_INET6 && std::memcmp(address.address, kLoopback6, 16) == 0;
}

Result<UniqueFd> connectCentralAddress(std::string_view hostAndPort, http::Deadline deadline) {
  auto address = parseCentralAddress(hostAndPort);
  if (!address) {
    const std::size_t colon = hostAndPort.rfind(':');
    if (colon == std::string_view::npos) {
      log::error(kScope, "tcp:// address must be host:port, got: ", hostAndPort);
    } else if (address.error() == Error::InvalidPort) {
      log::error(kScope, "invalid port in tcp:// address: ", hostAndPort);
    } else {
      log::error(kScope, "cannot parse IP address '", hostAndPort.substr(0, colon),
                 "' \xE2\x80\x94 hostname resolution not yet supported; use an IP");
    }
    return fail(address.error());
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address->family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(address->port);
    std::memcpy(&in->sin_addr, address->address, 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address->port);
    std::memcpy(&in6->sin6_addr, address->address, 16);
    length = sizeof(sockaddr_in6);
  }
  UniqueFd fd(::socket(address->family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(errorFromSocketErrno(errno, Error::ConnectFailed));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // Both values mean the attempt goes on in the background: an interrupted connect is not
    // restarted but waited for like a pending one.
    if (errno != EINPROGRESS && errno != EINTR)
      return fail(errorFromSocketErrno(errno, Error::ConnectFailed));
    for (;;) {
      // The time left is worked out again on each round, so interrupted polls cannot stretch the
      // deadline. A poll that runs out returns 0 and the next round reports Timeout.
      const std::int64_t left = deadline.millis - monotonicMillis();
      if (left <= 0) return fail(Error::Timeout);
      pollfd polled{fd.get(), POLLOUT, 0};
      int ready = ::poll(&polled, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return fail(Error::ConnectFailed);
    }
    // Writable only means the attempt has ended, perhaps in failure; SO_ERROR holds its outcome.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      return fail(Error::ConnectFailed);
    }
    if (error != 0) return fail(errorFromSocketErrno(error, Error::ConnectFailed));
  }
  // The streams wait with poll and deadlines of their own; TLS reads block.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // Small writes go out at once instead of being held back to be joined with later ones. The
  // result is ignored, as the connection works without this option.
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace korvane::mcp::federation
