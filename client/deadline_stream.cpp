#include "client/deadline_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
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

  Result<void> readExact(char* destination, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      KORVANE_TRY_VOID(waitReadable());
      // Readiness can be spurious: a receive that finds nothing goes back to waiting.
      auto got = wire::receiveSome(fd_.get(), destination + done, n - done, MSG_DONTWAIT);
      if (!got && got.error() == Error::Timeout) continue;
      if (!got) return fail(got.error());
      if (*got == 0) return fail(Error::EndOfStream);
      done += *got;
    }
    return {};
  }

  // A peer that stops reading fills the socket's buffer; the write then waits no
  // longer than the deadline either.
  Result<void> writeAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      KORVANE_TRY_VOID(waitReady(POLLOUT));
      const ssize_t sent =
          ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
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

  UniqueFd fd_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace

std::unique_ptr<DeadlineSocketStream> makeDeadlineSocketStream(int fd) {
  return std::make_unique<SocketWithDeadline>(fd);
}

}  // namespace korvane::client
