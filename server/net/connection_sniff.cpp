#include "server/net/connection_sniff.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

namespace korvane::server::net {

ConnectionMode sniffConnectionMode(std::string_view firstBytes) {
  if (firstBytes.size() < kSniffLength) return ConnectionMode::kUndecided;
  std::string_view head = firstBytes.substr(0, kSniffLength);
  if (head == "GET ") return ConnectionMode::kWebSocket;
  if (head == "GREM") return ConnectionMode::kGrem;
  if (head == "TESK") return ConnectionMode::kTesk;
  return ConnectionMode::kJsonLines;
}

Result<std::size_t> SocketByteStream::receive(std::span<char> buffer) {
  // A plain read waits as long as it takes.
  KORVANE_TRY_VOID(armReceiveTimeout(std::chrono::milliseconds(0)));
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(Error::InputOutput);
  }
}

Result<void> SocketByteStream::armReceiveTimeout(std::chrono::milliseconds wait) {
  if (wait == armed_) return {};
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return fail(Error::InputOutput);
  }
  armed_ = wait;
  return {};
}

Result<std::size_t> SocketByteStream::read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (readWait_.count() > 0) return readWithin(buffer, readWait_);
  return receive(buffer);
}

// The deadline rides on the socket's receive timeout, set again only when the wait
// changes (between requests it is the same idle wait), so a read costs one recv and
// no poll.
Result<std::size_t> SocketByteStream::readWithin(std::span<char> buffer,
                                                 std::chrono::milliseconds wait) {
  if (buffer.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds left = wait;
  for (;;) {
    if (left.count() <= 0) return fail(Error::Timeout);
    KORVANE_TRY_VOID(armReceiveTimeout(left));
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error::InputOutput);
    // Interrupted or timed out: whatever is left of the deadline, if anything.
    left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  }
}

Result<void> SocketByteStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t piece = std::min(bytes.size(), kMaxSendPiece);
    ssize_t n = ::send(fd_, bytes.data(), piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::InputOutput);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace korvane::server::net
