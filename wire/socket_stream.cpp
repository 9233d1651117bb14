#include "wire/socket_stream.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <utility>

namespace korvane::wire {
namespace {

void setTimeout(int fd, int option, std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return;
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

Result<std::size_t> receiveSome(int fd, char* destination, std::size_t max, int flags) {
  for (;;) {
    const ssize_t got = ::recv(fd, destination, max, flags);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // A peer that reset the connection has gone as surely as one that closed it.
    if (errno == ECONNRESET) return std::size_t{0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(Error::Timeout);
    return fail(Error::ReadFailed);
  }
}

Result<void> sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(Error::Timeout);
    return fail(Error::WriteFailed);
  }
  return {};
}

SocketStream::SocketStream(UniqueFd fd, SocketTimeouts timeouts) : fd_(std::move(fd)) {
  setTimeout(fd_.get(), SO_RCVTIMEO, timeouts.read);
  setTimeout(fd_.get(), SO_SNDTIMEO, timeouts.write);
}

Result<void> SocketStream::readExact(char* destination, std::size_t n) {
  while (n > 0) {
    auto got = receiveSome(fd_.get(), destination, n);
    if (!got) return fail(got.error());
    if (*got == 0) return fail(Error::EndOfStream);
    destination += *got;
    n -= *got;
  }
  return {};
}

Result<void> SocketStream::writeAll(std::string_view bytes) { return sendAll(fd_.get(), bytes); }

Result<std::size_t> SocketStream::readSome(char* destination, std::size_t max) {
  return receiveSome(fd_.get(), destination, max);
}

}  // namespace korvane::wire
