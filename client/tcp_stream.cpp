/*
 * Turns typed addresses into connected sockets, and sockets into byte streams. parseTcpAddress
 * gives a numeric address, connectTcp a descriptor for it, and makeSocketStream or openTlsStream
 * wraps that descriptor; connectLocalSocket goes from a path to a stream in one step. Between
 * those calls the descriptor is a bare int that the caller must close. openTlsStream takes it over
 * even when it fails.
 */
#include "client/tcp_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/posix.h"
#include "tls/tls_connection.h"
#include "wire/socket_stream.h"

namespace korvane::client {
namespace {

// A TLS session over a TCP socket; closing sends close_notify unless the server
// closed first, then closes the socket.
class TlsSocketStream final : public wire::TeskStream {
 public:
  TlsSocketStream(int fd, std::unique_ptr<tls::TlsConnection> tls)
      : fd_(fd), tls_(std::move(tls)) {}
  // The body runs before any member is destroyed, so the session still has an open socket to send
  // on.
  ~TlsSocketStream() override { tls_->close(); }

  Result<void> readExact(char* destination, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      // One read may give fewer bytes than asked for, hence the loop. A read of 0 is the end of
      // the session, and an error here because the caller needs all n bytes.
      auto got = tls_->read({destination + done, n - done});
      if (!got) return fail(got.error());
      if (*got == 0) return fail(Error::EndOfStream);
      done += *got;
    }
    return {};
  }

  Result<void> writeAll(std::string_view bytes) override { return tls_->writeAll(bytes); }

 private:
  // Declared before tls_ and so destroyed after it: the socket outlives the session that uses it.
  UniqueFd fd_;
  std::unique_ptr<tls::TlsConnection> tls_;
};

Result<int> connectSocket(int family, const sockaddr* address, socklen_t length) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::ConnectFailed);
  while (::connect(fd, address, length) != 0) {
    if (errno == EINTR) continue;
    // Saved before the close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    return fail(errorFromSocketErrno(error, Error::ConnectFailed));
  }
  return fd;
}

// Decimal 0..65535 with an optional leading "+" and "_" between digits.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Leaving at the first value above 65,535 keeps the sum from overflowing on a long text.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Four decimal parts 0..255, no leading zeros, nothing else.
bool parseIpv4(std::string_view text, unsigned char out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      // A fourth digit ends the parse at once, so value stays small.
      if (++digits > 3) return false;
    }
    // text still starts at this part's first digit, because the digits are removed only below. "0"
    // passes, while "01" and "256" fail.
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return false;
    out[part] = static_cast<unsigned char>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

}  // namespace

std::unique_ptr<wire::TeskStream> makeSocketStream(int fd, std::chrono::milliseconds readTimeout) {
  return std::make_unique<wire::SocketStream>(UniqueFd(fd),
                                              wire::SocketTimeouts{.read = readTimeout});
}

Result<TcpAddress> parseTcpAddress(std::string_view hostAndPort, AddressForms forms) {
  // Taking the last colon lets an IPv6 host keep its own: "::1:80" splits into "::1" and "80".
  std::size_t colon = hostAndPort.rfind(':');
  if (colon == std::string_view::npos) return fail(Error::InvalidAddress);
  auto port = parsePort(hostAndPort.substr(colon + 1));
  if (!port) return fail(Error::InvalidPort);
  // Copied because inet_pton needs NUL-terminated text, which a view does not promise.
  std::string host(hostAndPort.substr(0, colon));
  TcpAddress address;
  address.port = *port;
  // The forms are tried in turn on the same buffer. A failed IPv4 attempt may leave a few bytes in
  // it, but inet_pton writes all 16 when it succeeds, and otherwise the address is dropped.
  if (forms.localhost && host == "localhost") {
    address.family = AF_INET;
    const unsigned char loopback[4] = {127, 0, 0, 1};
    std::memcpy(address.address, loopback, 4);
  } else if (parseIpv4(host, address.address)) {
    address.family = AF_INET;
  } else if (forms.ipv6 && host.find_first_of("[]%") == std::string::npos &&
             ::inet_pton(AF_INET6, host.c_str(), address.address) == 1) {
    address.family = AF_INET6;
  } else {
    return fail(Error::InvalidAddress);
  }
  return address;
}

Result<int> connectTcp(const TcpAddress& address) {
  // Any family but AF_INET is handled as IPv6, so a default TcpAddress with family 0 must not be
  // passed.
  if (address.family == AF_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.address, 4);
    return connectSocket(AF_INET, reinterpret_cast<const sockaddr*>(&in), sizeof in);
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(address.port);
  std::memcpy(&in6.sin6_addr, address.address, 16);
  return connectSocket(AF_INET6, reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
}

Result<std::unique_ptr<wire::TeskStream>> openTlsStream(int fd,
                                                        const tls::TlsClientContext& context,
                                                        std::string_view host) {
  // No object owns fd during the handshake, so the failure branch closes it by hand.
  auto tls = tls::tlsConnect(fd, context, host);
  if (!tls) {
    ::close(fd);
    return fail(tls.error());
  }
  return std::unique_ptr<wire::TeskStream>(std::make_unique<TlsSocketStream>(fd, std::move(*tls)));
}

Result<std::unique_ptr<wire::TeskStream>> connectLocalSocket(std::string_view path,
                                                             const wire::LocalSocketTrust& trust) {
  auto fd = wire::connectLocalSocket(path, trust);
  if (!fd) return fail(fd.error());
  // release hands the descriptor over, so that only the new stream closes it.
  return makeSocketStream(fd->release());
}

}  // namespace korvane::client
