#pragma once
// Client connections of an embedding host to other engines (a korvanedb server, or a
// korvanedb-mcp serving with --serve-port): TESK frames over TCP, or inside the
// binary messages of a WebSocket (ws://, or wss:// over TLS), with an optional
// SASL PLAIN login when the connection opens.
//
// Addresses: "tcp://host:port", "ws://host:port[/path]", "wss://host:port[/path]";
// the host is "localhost" (127.0.0.1) or a dotted-quad IPv4 address, never a name to
// look up. wss:// checks the server's certificate against the system's trust store
// (OpenSSL's default CA file; SSL_CERT_FILE names another) and against the host as
// written. A login sent in clear to a host off this machine is warned about.
//
// One request at a time per connection; a request that fails in the middle of its
// reply may leave frames unread, and the connection should then be dropped.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/tesk_client.h"

namespace korvane::access {

struct ClientConnection {
  std::unique_ptr<wire::TeskStream> stream;
};

// Opens a connection and, when `user` is not empty, logs in as `user` against the
// users of `database` (empty: the server's own). Errors: UnsupportedPlatform
// (another scheme), InvalidAddress, InvalidPort, the connect's errors
// (ConnectionRefused, ...), the TLS handshake's (Certificate..., TlsAlert...), the
// WebSocket upgrade's (NoSpaceLeft, WebSocketHandshakeTooLarge,
// WebSocketHandshakeRejected, WebSocketAcceptMismatch), AuthenticationFailed,
// UnknownMessageType, BadMagic, EndOfStream, ReadFailed, WriteFailed, OutOfMemory.
Result<std::unique_ptr<ClientConnection>> connectClient(std::string_view address,
                                                        std::string_view user,
                                                        std::string_view password,
                                                        std::string_view database);

// Sends one administration command and gives the text of the last string its reply
// held. Errors: NoReply (no string in the reply), RemoteError (the server answered
// with an error frame; the rest of its reply was read), UnknownMessageType, the
// reply decoder's, the stream's.
Result<std::string> clientAdmin(ClientConnection& connection, std::string_view command);

// Runs one Gremlin query on `database` and gives its results as the JSON text of
// the local backend: an array of the values, or the one value alone when the query
// ends in an aggregating step (count, sum, mean, max, min, fold, groupCount, tree,
// not with local scope) and gave exactly one. A server error gives
// ["ERROR:<its text>"] with the text escaped. A paged result ends at its pause.
// Errors: UnknownMessageType, the decoder's, the stream's.
Result<std::string> clientQuery(ClientConnection& connection, std::string_view database,
                                std::string_view query);

// Whether a query ends in an aggregating step (see clientQuery).
bool endsInAggregation(std::string_view query);

}  // namespace korvane::access
