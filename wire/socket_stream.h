#pragma once
// The one blocking socket stream: TESK bytes over a connected TCP or local socket,
// for the client transports and for korvanedb-admin's talk to a running server.
//
// A peer that goes away is a closed connection, whichever way it went: a read finds
// EndOfStream whether the peer closed or reset (ECONNRESET) the connection, and a write
// to it is WriteFailed, never a SIGPIPE that ends the process. A read or write that
// waits out the socket's time limit is Timeout; any other failure is ReadFailed or
// WriteFailed. After a failed read or write the stream is out of step: close it.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "wire/tesk_client.h"

namespace korvane::wire {

// How long a read waits for its next byte and a write for room; zero waits as long as
// the peer takes.
struct SocketTimeouts {
  std::chrono::milliseconds read{0};
  std::chrono::milliseconds write{0};
};

class SocketStream final : public TeskStream {
 public:
  // The stream owns `fd` from now on.
  explicit SocketStream(UniqueFd fd, SocketTimeouts timeouts = {});

  Result<void> readExact(char* destination, std::size_t n) override;
  Result<void> writeAll(std::string_view bytes) override;
  // What has arrived, at least one byte and at most `max`; 0 once the peer has gone.
  Result<std::size_t> readSome(char* destination, std::size_t max);

 private:
  UniqueFd fd_;
};

// One receive on `fd` under the rule above: the bytes read, 0 once the peer has closed
// or reset, Timeout when nothing came in time (or, with MSG_DONTWAIT in `flags`,
// nothing was there), ReadFailed otherwise. Interruptions are retried.
Result<std::size_t> receiveSome(int fd, char* destination, std::size_t max, int flags = 0);

// Sends every byte of `bytes` on `fd` under the rule above.
Result<void> sendAll(int fd, std::string_view bytes);

}  // namespace korvane::wire
