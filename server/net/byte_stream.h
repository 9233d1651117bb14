#pragma once
// The transport under one server connection, as every protocol handler reads and
// writes it: a socket, a TLS channel, or memory in tests.

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace korvane::server::net {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at most buffer.size() bytes; 0 means the peer closed its side.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Like read, but fails with Timeout when no byte has arrived within `wait`.
  // Streams that cannot wait read as read() does.
  virtual Result<std::size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds) {
    return read(buffer);
  }
  // Writes all of `bytes` or fails.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Pushes written bytes towards the peer.
  virtual Result<void> flush() = 0;
};

}  // namespace korvane::server::net
