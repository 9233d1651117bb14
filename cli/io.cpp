/*
 * Carries the three standard streams over raw descriptors for a running process, and serves a
 * StringIo's input from memory. Both kinds of input report their end as a read of 0 bytes, so a
 * caller can loop until it gets 0.
 */
#include "cli/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane::cli {
namespace {

class ProcessIo final : public Io {
 public:
  void writeOut(std::string_view text) override { writeAllToFile(STDOUT_FILENO, text); }
  void writeErr(std::string_view text) override { writeAllToFile(STDERR_FILENO, text); }
  bool inputIsTerminal() override { return ::isatty(STDIN_FILENO) == 1; }
  std::size_t readInput(char* buffer, std::size_t max) override {
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer, max);
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that interrupts the read must not look like end of input, so EINTR goes round
      // again.
      if (errno != EINTR) return 0;
    }
  }
};

}  // namespace

Io& processIo() {
  static ProcessIo io;
  return io;
}

void writeAllToFile(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write that takes nothing would otherwise keep this loop turning forever.
    if (n == 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t StringIo::readInput(char* buffer, std::size_t max) {
  // With 10 bytes of input, 7 already served and a max of 5, this gives 3.
  std::size_t n = std::min(max, input.size() - inputPos_);
  if (n > 0) std::memcpy(buffer, input.data() + inputPos_, n);
  inputPos_ += n;
  return n;
}

}  // namespace korvane::cli
