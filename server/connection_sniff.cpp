#include "server/connection_sniff.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

namespace korvane::server {

ConnectionMode sniffConnectionMode(std::string_view firstBytes) {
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

Result<std::size_t> SocketStream::read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(Error::InputOutput);
  }
}

Result<void> SocketStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t piece = std::min(bytes.size(), kMaxSendPiece);
    ssize_t n = ::send(fd_, bytes.data(), piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::InputOutput);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SniffResult sniffSocket(int fd) {
  SocketStream stream(fd);
  return sniffStream(stream);
}

SniffResult sniffStream(ByteStream& stream) {
  SniffResult result;
  std::string buffer(kReceiveChunk, '\0');
  while (result.received.size() < kSniffLength) {
    auto n = stream.read(buffer);
    if (!n || *n == 0) {
      result.mode = ConnectionMode::kUndecided;
      return result;
    }
    result.received.append(buffer.data(), *n);
  }
  result.mode = sniffConnectionMode(result.received);
  return result;
}

}  // namespace korvane::server
