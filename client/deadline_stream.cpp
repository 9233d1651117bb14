#include "client/deadline_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "base/posix.h"
#include "wire/socket_stream.h"

namespace korvane::client {
namespace {

class SocketWithDeadline final : public DeadlineSocketStream {
 public:
  explicit SocketWithDeadline(int fd) : fd_(fd) {}

  void setDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

  // Whatever has arrived is taken in one receive, so a reply's frames that came
  // together (a result, then the end) cost one receive, not one each for every header
  // and payload.
  Result<void> readExact(char* destination, std::size_t n) override {
    while (n > 0) {
      if (begin_ == end_) {
        if (n >= buffer_.size()) {
          // A large read goes straight to its place.
          auto got = receive(destination, n);
          if (!got) return fail(got.error());
          destination += *got;
          n -= *got;
          continue;
        }
        auto got = receive(buffer_.data(), buffer_.size());
        if (!got) return fail(got.error());
        begin_ = 0;
        end_ = *got;
      }
      const std::size_t take = std::min(n, end_ - begin_);
      std::copy_n(buffer_.data() + begin_, take, destination);
      begin_ += take;
      destination += take;
      n -= take;
    }
    return {};
  }

  // A peer that stops reading fills the socket's buffer; the write then waits no
  // longer than the deadline either. A socket with room takes the bytes at once,
  // without a wait first.
  Result<void> writeAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (deadline_ && Clock::now() >= *deadline_) return fail(Error::Timeout);
      const ssize_t sent =
          ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        KORVANE_TRY_VOID(waitReady(POLLOUT));
        continue;
      }
      return fail(Error::WriteFailed);
    }
    return {};
  }

 private:
  // Waits until a byte (or the peer's close) can be read, or the deadline passes.
  Result<void> waitReadable() { return waitReady(POLLIN); }

  // Waits until the socket is ready for `events`, or the deadline passes.
  Result<void> waitReady(short events) {
    for (;;) {
      int waitMs = -1;
      if (deadline_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return fail(Error::Timeout);
        waitMs = static_cast<int>(std::min<long long>(left.count(), 60'000));
      }
      pollfd entry{fd_.get(), events, 0};
      const int ready = ::poll(&entry, 1, waitMs);
      if (ready > 0) return {};
      if (ready < 0 && errno != EINTR) {
        return fail(events == POLLIN ? Error::ReadFailed : Error::WriteFailed);
      }
    }
  }

  // At least one byte and at most `max` into `into`, once they arrive within the
  // deadline.
  Result<std::size_t> receive(char* into, std::size_t max) {
    for (;;) {
      KORVANE_TRY_VOID(waitReadable());
      // Readiness can be spurious: a receive that finds nothing goes back to waiting.
      auto got = wire::receiveSome(fd_.get(), into, max, MSG_DONTWAIT);
      if (!got && got.error() == Error::Timeout) continue;
      if (!got) return fail(got.error());
      if (*got == 0) return fail(Error::EndOfStream);
      return *got;
    }
  }

  UniqueFd fd_;
  std::optional<Clock::time_point> deadline_;
  std::array<char, 16 * 1024> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

std::unique_ptr<DeadlineSocketStream> makeDeadlineSocketStream(int fd) {
  return std::make_unique<SocketWithDeadline>(fd);
}

}  // namespace korvane::client
