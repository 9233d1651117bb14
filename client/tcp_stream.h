#pragma once
// Byte streams of a client to a server: a TCP connection (plain or under TLS) and a
// local (Unix-domain) socket. Each is a wire::TeskStream, so the TESK client codec
// reads and writes through it; a WebSocket can run over either TCP form
// (websocket_stream.h).
//
// Every operation blocks until it completes or fails (or, with a read timeout, until
// no byte has come for that long: Timeout). After a failed read or write the stream
// is out of step and the only sound next step is to close it. Destroying a stream
// closes it; a TLS stream sends close_notify first unless the server closed.
//
// No host name is ever looked up: addresses are IP literals (and "localhost" where
// the caller allows it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "tls/tls_context.h"
#include "wire/socket_stream.h"
#include "wire/tesk_client.h"

namespace korvane::client {

// A numeric address and port.
struct TcpAddress {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char address[16] = {};
  std::uint16_t port = 0;
};

// Which host forms an address may take besides a dotted-quad IPv4 literal (four
// decimal parts 0..255 without leading zeros).
struct AddressForms {
  bool localhost = true;  // "localhost" for 127.0.0.1
  bool ipv6 = true;       // an IPv6 literal without brackets or zone
};

// Splits "host:port" at the last ":"; the port is checked before the host.
// Errors: InvalidAddress (no ":", a host of no allowed form; names are never looked
// up), InvalidPort (empty, not decimal, above 65,535). A port may carry a leading
// "+" and "_" between digits.
Result<TcpAddress> parseTcpAddress(std::string_view hostAndPort, AddressForms forms = {});

// A connected TCP socket. Errors: ConnectionRefused, HostUnreachable,
// NetworkUnreachable, Timeout, AddressNotAvailable, AccessDenied, ConnectFailed.
Result<int> connectTcp(const TcpAddress& address);

// The stream over an already connected socket, which it now owns: a
// wire::SocketStream, so a peer that closes or resets is EndOfStream. A non-zero
// `readTimeout` ends a read that waited that long for its next byte with Timeout.
std::unique_ptr<wire::TeskStream> makeSocketStream(
    int fd, std::chrono::milliseconds readTimeout = std::chrono::milliseconds{0});

// Runs the TLS client handshake over a connected socket and gives the stream; the
// server's certificate must chain to the context's CA bundle and name `host`. The
// socket is closed on failure. Errors: those of tls::tlsConnect.
Result<std::unique_ptr<wire::TeskStream>> openTlsStream(int fd,
                                                        const tls::TlsClientContext& context,
                                                        std::string_view host);

// Connects to a local socket at `path` whose listener runs as a user of `trust`
// (wire::connectLocalSocket). Errors: SocketPathTooLong, BadPathName (a NUL byte),
// FileNotFound, NotDir, ConnectionRefused, AccessDenied, ConnectFailed,
// UntrustedSocketOwner.
Result<std::unique_ptr<wire::TeskStream>> connectLocalSocket(std::string_view path,
                                                             const wire::LocalSocketTrust& trust);

}  // namespace korvane::client
