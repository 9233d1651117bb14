#pragma once
// The console's transport: turns a target text into an open byte stream to a server
// and gives the rest of the console three operations over it (read exactly n bytes,
// write a whole buffer, close). Kinds of stream: a local socket, a TCP connection, a
// TLS session over TCP, and a WebSocket client connection over either of the last two
// whose binary messages carry the native protocol's bytes. Nothing above this file
// learns which kind it talks to.
//
// Every operation blocks until it completes or fails. After a failed read or write
// the stream is out of step and the only sound next step is to close it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "console/connect_options.h"
#include "wire/tesk_client.h"

namespace korvane::console {

// The stream the console talks over (client/tcp_stream.h, client/websocket_stream.h);
// the TESK client codec reads and writes through it.
using ConsoleConnection = wire::TeskStream;

// Opens the connection that `options.target` names:
//   "tcp://host:port"          TCP (TLS when the options carry TLS material);
//   "ws://host:port[/path]"    WebSocket over TCP (TLS material is not used);
//   "wss://host:port[/path]"   WebSocket over TLS (IncompleteTlsConfig without
//                              material);
//   a text without "://"       the path of a local (Unix-domain) socket, which
//                              must be held by a process of this user, of root or
//                              of `options.serverUid` (UntrustedSocketOwner, with
//                              nothing sent, otherwise).
// Over TLS the server's certificate must chain to the material's CA bundle and name
// the host as written in the target ("localhost", or an address, which only an
// address entry of the certificate matches); the client certificate is sent when the
// server asks. Closing sends close_notify.
// Schemes are matched with their case; hosts are "localhost" or IP literals
// (client::parseTcpAddress). Errors: UnsupportedPlatform (an empty target, another
// scheme), IncompleteTlsConfig, the address and connect errors, those of the TLS
// handshake (tls/tls_connection.h: Certificate..., TlsAlert..., Tls...) and of the
// WebSocket handshake, and those of connecting a local socket (FileNotFound,
// ConnectionRefused, AccessDenied, SocketPathTooLong, UntrustedSocketOwner, ...).
Result<std::unique_ptr<ConsoleConnection>> connectTarget(const ConnectOptions& options);

}  // namespace korvane::console
