/*
 * Connects to local sockets and moves bytes over blocking sockets, turning errno values into the
 * project's errors. connectLocalSocket checks who is listening before it hands out the descriptor,
 * and a SocketStream then takes ownership of one and sets its time limits. Its reads go through
 * receiveSome and its writes through sendAll, so both free functions set the error rules for the
 * class.
 */
#include "wire/socket_stream.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvane::wire {
namespace {

// Leaves the socket's setting alone for zero or less. Otherwise the limit is split into seconds
// and microseconds: 1500 ms becomes 1 s and 500000 us.
void setTimeout(int fd, int option, std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return;
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

bool trusted(uid_t listener, const LocalSocketTrust& trust) {
  return listener == ::geteuid() || listener == 0 ||
         (trust.serverUid && listener == static_cast<uid_t>(*trust.serverUid));
}

}  // namespace

Result<UniqueFd> connectLocalSocket(std::string_view path, const LocalSocketTrust& trust) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte must remain for the closing NUL, which the zeroed `address` supplies. On Linux
  // sun_path has 108 bytes, so a path of 107 fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) return fail(Error::SocketPathTooLong);
  // The kernel would end the path at an inner NUL, and a leading one names an abstract socket
  // instead of a file.
  if (path.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errorFromSocketErrno(errno, Error::ConnectFailed));
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    return fail(errorFromSocketErrno(errno, Error::ConnectFailed));
  }
  // The kernel keeps the credentials the listener had when it called listen(); they
  // cannot be forged by the peer, unlike anything it could say over the socket.
  ucred peer{};
  socklen_t size = sizeof peer;
  // If the owner cannot be learned, the connection is refused just as for a wrong owner.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return fail(Error::UntrustedSocketOwner);
  }
  if (!trusted(peer.uid, trust)) return fail(Error::UntrustedSocketOwner);
  return fd;
}

Result<std::uint32_t> parseServerUid(std::string_view text) {
  // Ten digits stay below 10^10, so the 64-bit sum cannot overflow before the range check. Leading
  // zeros count as digits: "0000000007" is 7, but one more zero is refused.
  if (text.empty() || text.size() > 10) return fail(Error::InvalidServerUid);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(Error::InvalidServerUid);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= 0xFFFFFFFFu) return fail(Error::InvalidServerUid);
  return static_cast<std::uint32_t>(value);
}

// `max` must not be 0: recv would then return 0, which callers take to mean that the peer has
// gone.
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
      // send may take only part: of 10 bytes with 4 sent, the loop goes on with the other 6. After
      // a failure, some bytes may therefore have left already.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    // errno is read only when send returned a negative value; a return of 0 ends in WriteFailed
    // instead of looping.
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(Error::Timeout);
    return fail(Error::WriteFailed);
  }
  return {};
}

SocketStream::SocketStream(UniqueFd fd, SocketTimeouts timeouts) : fd_(std::move(fd)) {
  // Uses fd_, since the parameter `fd` has been moved from by now.
  setTimeout(fd_.get(), SO_RCVTIMEO, timeouts.read);
  setTimeout(fd_.get(), SO_SNDTIMEO, timeouts.write);
}

// Repeats receives until `n` bytes are in: for 10 bytes, 4 and then 6 may arrive. The read limit
// applies to each receive, so a slow peer can take longer in total. If the peer goes midway, the
// result is EndOfStream and `destination` holds a partial read.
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
