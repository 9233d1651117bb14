/*
 * Picks the transport from the prefix of the target text. TCP and WebSocket targets share one
 * route: parse the address, connect, and add TLS when material is given; a WebSocket then runs its
 * upgrade over the resulting stream.
 */
#include "console/connection.h"

#include "client/tcp_stream.h"
#include "client/websocket_stream.h"

namespace korvane::console {
namespace {

// Opens the TCP stream of a "tcp://" target or under a WebSocket, with TLS when
// material is given.
Result<std::unique_ptr<ConsoleConnection>> openStream(std::string_view hostAndPort,
                                                      const std::optional<MtlsMaterial>& mtls) {
  auto address = client::parseTcpAddress(hostAndPort);
  if (!address) return fail(address.error());
  auto fd = client::connectTcp(*address);
  if (!fd) return fail(fd.error());
  if (!mtls) return client::makeSocketStream(*fd);
  // The certificate must name the host as the target writes it.
  std::string_view host = hostAndPort.substr(0, hostAndPort.rfind(':'));
  // The cut is at the last colon, so "localhost:8080" gives "localhost" and colons within an
  // address stay in the host.
  return client::openTlsStream(*fd, *mtls->context, host);
}

Result<std::unique_ptr<ConsoleConnection>> connectWebSocket(
    std::string_view address, const std::optional<MtlsMaterial>& mtls) {
  // "localhost:8080/db" splits into "localhost:8080" and "/db"; without a slash, substr takes the
  // whole text and the path becomes "/".
  std::size_t slash = address.find('/');
  std::string_view hostAndPort = address.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : address.substr(slash);
  auto inner = openStream(hostAndPort, mtls);
  if (!inner) return fail(inner.error());
  return client::openWebSocket(std::move(*inner), hostAndPort, path);
}

}  // namespace

Result<std::unique_ptr<ConsoleConnection>> connectTarget(const ConnectOptions& options) {
  std::string_view target = options.target;
  if (target.starts_with("ws://")) return connectWebSocket(target.substr(5), std::nullopt);
  if (target.starts_with("wss://")) {
    if (!options.mtls) return fail(Error::IncompleteTlsConfig);
    return connectWebSocket(target.substr(6), options.mtls);
  }
  if (target.starts_with("tcp://")) return openStream(target.substr(6), options.mtls);
  if (target.empty() || target.find("://") != std::string_view::npos) {
    return fail(Error::UnsupportedPlatform);
  }
  return client::connectLocalSocket(target, {.serverUid = options.serverUid});
}

}  // namespace korvane::console
