#pragma once
// One replication connection: whole messages out, headers and bodies in, over a TCP
// socket this object owns. Reads may carry a time-out (WouldBlock when it passes);
// `interrupt` (from another thread) makes a blocked read fail at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "server/replication/replication_messages.h"

namespace korvane::server::replication {

class ReplicationChannel {
 public:
  explicit ReplicationChannel(UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects over TCP to a dotted IPv4 address; SocketFailed for another host text.
  static Result<std::unique_ptr<ReplicationChannel>> connectTo(std::string_view host,
                                                               std::uint16_t port,
                                                               int timeoutMillis);

  // Every byte or an error (ConnectionResetByPeer-like failures come back as
  // EndOfStream).
  Result<void> send(std::string_view bytes);
  // Reads exactly `count` bytes. EndOfStream at a clean end before the first byte,
  // UnexpectedEndOfStream inside, WouldBlock when the receive time-out passed.
  Result<void> readExact(char* into, std::size_t count);
  Result<ReplicationHeader> readHeader();
  // The body of a message; MessageTooLarge beyond kMaxReplicationBody.
  Result<std::string> readBody(std::uint32_t length);
  Result<void> discard(std::uint32_t length);
  // Reads and drops what has arrived without waiting; EndOfStream when the peer
  // closed.
  Result<void> drainPending();

  // 0: no time-out.
  void setReceiveTimeout(int millis);
  // Unblocks any read or write in progress (from any thread); later ones fail.
  void interrupt();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> interrupted_{false};
  std::string buffer_;
  std::size_t bufferStart_ = 0;
};

}  // namespace korvane::server::replication
