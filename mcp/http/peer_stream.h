#pragma once
// One TCP connection of the HTTP transport or of the federation client: the socket
// itself or a TLS session over it. Every read and write keeps to a deadline, so a
// peer that stops sending or reading holds nothing for longer than its exchange was
// given. Also the two reads every exchange makes: the head, then a body of the
// length the head announced.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "tls/tls_connection.h"

namespace korvane::mcp::http {

// A point on the monotonic clock (monotonicMillis) by which an exchange must be done.
// With a stop flag, a wait on a plain socket also ends, as at the deadline, within
// 100 ms of the flag being set, so a transport that stops never waits for a silent
// peer.
struct Deadline {
  std::int64_t millis = 0;
  const std::atomic<bool>* stop = nullptr;
  static Deadline after(std::chrono::milliseconds wait, const std::atomic<bool>* stop = nullptr);
  // What is left of it, at least 1 ms.
  std::chrono::milliseconds remaining() const;
  // Also once the stop flag is set.
  bool passed() const;
};

class PeerStream {
 public:
  // Owns `fd`; `tls` (when given) is a session over it.
  explicit PeerStream(UniqueFd fd, std::unique_ptr<tls::TlsConnection> tls = nullptr);
  // Closes the socket; a TLS session is dropped without close_notify.
  ~PeerStream() = default;
  PeerStream(PeerStream&&) = default;
  PeerStream& operator=(PeerStream&&) = default;

  // Up to buffer.size() bytes; 0 at the end of the stream (a plain connection the
  // peer reset counts as ended). Errors: Timeout, ReadFailed, those of the TLS session.
  Result<std::size_t> read(std::span<char> buffer, Deadline deadline);
  // Every byte. Errors: Timeout, WriteFailed (also for a write that takes nothing),
  // those of the TLS session.
  Result<void> writeAll(std::string_view bytes, Deadline deadline);
  // Sends close_notify on a TLS session the peer has not closed (errors ignored, at
  // most a moment's wait); then the socket closes with the stream.
  void closeTls();

  int fd() const { return fd_.get(); }
  tls::TlsConnection* tls() const { return tls_.get(); }

 private:
  UniqueFd fd_;
  std::unique_ptr<tls::TlsConnection> tls_;
};

// A received head: `head` is the head with its blank line; `rest` the bytes that came
// after it in the same reads (the start of the body).
struct ReceivedHead {
  std::string head;
  std::string rest;
};

// Reads until the head's blank line, at most kMaxHttpHead bytes (the buffer grows
// towards it as bytes arrive). Errors: EndOfStream
// (the stream ended first), HttpHeadersTooLarge, and those of PeerStream::read.
Result<ReceivedHead> readHttpHead(PeerStream& stream, Deadline deadline);

// The body of `length` bytes: the first of `rest`, then reads; bytes beyond it are
// dropped. The caller caps `length` before; the buffer grows as the bytes arrive, so
// it never holds much more than came. Errors: OutOfMemory, EndOfStream, and those of
// PeerStream::read.
Result<std::string> readHttpBody(PeerStream& stream, std::string_view rest, std::size_t length,
                                 Deadline deadline);

}  // namespace korvane::mcp::http
