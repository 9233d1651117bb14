#pragma once
// Talking to running servers: the TESK `shutdown` and `flush_privileges` frames on the
// server's local socket, and the HTTP stop request to a loopback listener.
//
// A server with users accepts those frames only from a connection that has logged in
// as an administrator, so with credentials the `auth` frame goes first and its answer
// is read; without, the frame is sent alone (enough for a server that has no users
// yet, which serves local peers with full rights).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/port_text.h"
#include "wire/socket_stream.h"

namespace korvane::admin {

struct ServerLogin {
  std::string_view user;
  std::string_view password;
};

// The 28-byte header-only frame of `messageType`.
std::string controlFrame(std::uint8_t messageType);
// The HTTP stop request to the listener on 127.0.0.1:`port`; with a `token`, it carries
// it as its bearer credential (a listener that needs one refuses the request without).
std::string listenerStopRequest(std::uint16_t port, std::string_view token);

// Connects to `socketPath`, checks that its listener runs as a user of `trust`, logs
// in when `login` is given, and sends one frame of `messageType`. Errors: the
// connect's (FileNotFound, ConnectionRefused, AccessDenied, SocketPathTooLong,
// UntrustedSocketOwner: nothing was sent), the write's, and the login's refusal
// (Unauthorized or the server's error name).
Result<void> sendControlFrame(std::string_view socketPath, const wire::LocalSocketTrust& trust,
                              std::uint8_t messageType, const std::optional<ServerLogin>& login);

// The log line's text for a local socket held by an untrusted user.
std::string untrustedSocketText(std::string_view socketPath);

struct ListenerReply {
  bool read = false;  // a first line arrived within 256 bytes
  std::string line;   // without its CR and LF
};
// Sends the stop request to 127.0.0.1:`port` and reads the first line of the reply
// (a bounded wait). Errors: the connect's (ConnectionRefused, ...), the write's.
Result<ListenerReply> stopListener(std::uint16_t port, std::string_view token);

// The bearer token in the file at `path`: its first line, without the line end.
// Errors: the file's (FileNotFound, AccessDenied, ...), and InvalidTokenFile for a file
// whose first line is empty or holds anything but visible ASCII.
Result<std::string> readBearerToken(const std::string& path);

// A --port text (cli/port_text.h).
using cli::parsePortText;

}  // namespace korvane::admin
