/*
 * Tells from a connection's first bytes which protocol the client speaks, and moves bytes through
 * its socket, repeating calls that a signal interrupted. Both ways of reading end in receive, so a
 * closed peer and a socket error look the same with or without a time limit.
 */
#include "server/connection_sniff.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

namespace korvane::server {

ConnectionMode sniffConnectionMode(std::string_view firstBytes) {
  // Too few bytes to judge: the caller has to collect more and ask again with all of them.
  if (firstBytes.size() < kSniffLength) return ConnectionMode::kUndecided;
  std::string_view head = firstBytes.substr(0, kSniffLength);
  if (head == "GET ") return ConnectionMode::kWebSocket;
  if (head == "GREM") return ConnectionMode::kGrem;
  if (head == "TESK") return ConnectionMode::kTesk;
  return ConnectionMode::kJsonLines;
}

std::string_view connectionModeName(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::kUndecided: return "undecided";
    case ConnectionMode::kJsonLines: return "json_lines";
    case ConnectionMode::kWebSocket: return "websocket";
    case ConnectionMode::kTesk: return "tesk";
    case ConnectionMode::kGrem: return "grem";
  }
  return "undecided";
}

Result<std::size_t> SocketStream::receive(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // Zero means the peer has closed its side. The readers return early for an empty buffer, where
    // zero says nothing about the peer.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(Error::InputOutput);
  }
}

Result<std::size_t> SocketStream::read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (readWait_.count() > 0) return readWithin(buffer, readWait_);
  return receive(buffer);
}

Result<std::size_t> SocketStream::readWithin(std::span<char> buffer,
                                             std::chrono::milliseconds wait) {
  if (buffer.empty()) return 0;
  // One deadline covers the whole call, so interrupted or repeated polls do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(Error::Timeout);
    pollfd polled{fd_, POLLIN, 0};
    // The cap keeps the value within an int; a wait of 90 s polls for 60 s, then for the remaining
    // 30.
    const int ready =
        ::poll(&polled, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return fail(Error::InputOutput);
    // Readable, closed or failed: recv tells which.
    if (ready > 0) return receive(buffer);
  }
}

Result<void> SocketStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t piece = std::min(bytes.size(), kMaxSendPiece);
    // send may take fewer bytes than offered, so the loop goes on with the rest. MSG_NOSIGNAL
    // makes a closed peer an error here instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, bytes.data(), piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::InputOutput);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace korvane::server
