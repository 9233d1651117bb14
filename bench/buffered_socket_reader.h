#pragma once

// A bench client's reads of a socket through a buffer, as a client that reads what
// has arrived does: a reply's frame header and payload that came in one segment take
// one receive rather than one each.

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "bench_support.h"

namespace korvane::bench {

class BufferedSocketReader {
 public:
  explicit BufferedSocketReader(std::string who) : who_(std::move(who)) {}

  // Exactly `count` bytes of `fd` into `into`; the bench ends when the peer closes.
  void readExactly(int fd, char* into, std::size_t count) {
    while (count > 0) {
      if (begin_ == end_) {
        ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), 0);
        checkOrExit(who_, n > 0, "recv");
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      const std::size_t take = std::min(count, end_ - begin_);
      std::memcpy(into, buffer_.data() + begin_, take);
      begin_ += take;
      into += take;
      count -= take;
    }
  }

 private:
  std::string who_;
  std::array<char, 64 * 1024> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace korvane::bench
