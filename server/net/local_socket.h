#pragma once
// The server's listening socket on a local (AF_UNIX) path, beside the TCP port, so
// that local tools reach the server without a network address. Access is governed
// by the socket file's permission bits.
//
// The server creates and removes only its own socket file. A path where a live
// server answers is refused; a socket file nobody answers on (left by a server
// that died) is removed and replaced; any other file at the path is left alone and
// refused.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/net/listener_sockets.h"

namespace korvane::server::net {

inline constexpr std::string_view kDefaultSocketPath = "/tmp/korvanedb.sock";
// sun_path holds 108 bytes with its terminating NUL.
inline constexpr std::size_t kMaxSocketPathLength = 107;

class LocalSocket {
 public:
  LocalSocket() = default;
  // Closes the socket and removes its file (when it is still the one created here).
  ~LocalSocket();
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Creates the socket at `path` with the permission bits `mode` and listens with
  // `backlog`. Errors: BadPathName (empty path), SocketPathTooLong (more than 107
  // bytes), SocketPathInUse (a server answers there), PathAlreadyExists (a file that
  // is not a socket), SocketFailed, BindFailed, ListenFailed or a file system error
  // (AccessDenied, FileNotFound, NotDir) of the path.
  static Result<LocalSocket> listenAt(std::string_view path, std::uint32_t mode, int backlog);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  bool valid() const { return fd_.valid(); }

  // Closes the listening descriptor (a pending accept on it ends). Idempotent.
  void close() { fd_.reset(); }
  // Removes the socket file when the path still names the socket created here;
  // failures are ignored. Idempotent.
  void removeFile();

 private:
  UniqueFd fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool ownsFile_ = false;
};

// Whether a server accepts connections on the socket at `path` now.
bool localSocketAnswers(std::string_view path);

}  // namespace korvane::server::net
