#pragma once
// The client half of the TESK protocol: request frames as a client writes them and
// reply frames as it reads them, over any blocking byte stream. The console,
// korvanedb-admin, the remote backend of korvanedb-mcp and the C library's client
// connections all speak through these, so every client checks a reply's magic and
// version and caps its payload before allocating in the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/tesk_frame.h"

namespace korvane::wire {

// A blocking byte stream to a server: a socket, a TLS session, a WebSocket.
class TeskStream {
 public:
  virtual ~TeskStream() = default;
  // Fills exactly `n` bytes of `destination`. EndOfStream when the peer closed the
  // stream first, ReadFailed (or the transport's own error) when reading failed.
  virtual Result<void> readExact(char* destination, std::size_t n) = 0;
  // Sends every byte. WriteFailed (or the transport's own error) on failure.
  virtual Result<void> writeAll(std::string_view bytes) = 0;
};

// One request frame: the header (version 3, a request id of 16 zero bytes), the
// database name, the payload. NameTooLong for a name over 65,535 bytes,
// PayloadTooLarge for a payload over 4,294,967,295 bytes; OutOfMemory.
Result<std::string> encodeRequest(TeskMessageType type, std::string_view database,
                                  std::string_view payload);

// The `auth` frame: SASL PLAIN with an empty authorization identity (NUL, user,
// NUL, password) as the payload, `database` naming the database whose users are
// asked (empty: the server's own). InvalidUsername for a user name holding a NUL
// byte. The caller wipes the frame once it is sent: it holds the password.
Result<std::string> encodeAuthRequest(std::string_view user, std::string_view password,
                                      std::string_view database = {});

struct TeskReply {
  std::uint8_t type = 0;
  std::string payload;

  bool is(TeskMessageType t) const { return type == static_cast<std::uint8_t>(t); }
};

// Reads one reply frame. The header's magic and version must be TESK's (BadMagic,
// UnsupportedFrameVersion); the payload length is checked against `maxPayload`
// before anything is allocated (MessageTooLarge). Servers send no name in replies;
// name bytes that a peer sends anyway are read and dropped, so the stream stays in
// step. Then the stream's own errors. The type is not judged here.
Result<TeskReply> readReply(TeskStream& stream, std::uint32_t maxPayload = kMaxTeskPayload);

// The text of an `error` frame: its payload's BinaryValue string, or nothing when
// the payload is empty, does not decode or holds another kind.
std::optional<std::string> errorFrameText(std::string_view payload);

// Reads the answer to an `auth` frame: up to the `end` that accepts the login, or
// the `error` frame that refuses it (nothing is read after it). Frames of other
// types before them are dropped. Returns nothing when the login was accepted, else
// the refusal's text ("Unauthorized" when the error frame carries none).
Result<std::optional<std::string>> readAuthAnswer(TeskStream& stream);

}  // namespace korvane::wire
