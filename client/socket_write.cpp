/*
 * Repeats send until the whole text is gone, since one call may take only part of it; bytes sent
 * before a failure stay sent.
 */
#include "client/socket_write.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace korvane::client {

Result<void> sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return fail(Error::WriteFailed);
    }
  }
  return {};
}

}  // namespace korvane::client
