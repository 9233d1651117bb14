/*
 * Opens a TCP connection within a time limit, then moves bytes over it with blocking calls.
 * Message reads go through readExact, which serves them from one buffer and refills it with large
 * recv calls, so bytes read ahead for one message are still there for the next. That buffer has no
 * lock, so reading belongs to a single thread; interrupt touches just the atomic flag and the
 * socket, which is why another thread may call it.
 */
#include "server/replication/replication_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane::server::replication {

namespace {

constexpr std::size_t kReadBuffer = 65536;

}  // namespace

Result<std::unique_ptr<ReplicationChannel>> ReplicationChannel::connectTo(std::string_view host,
                                                                          std::uint16_t port,
                                                                          int timeoutMillis) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton takes numeric addresses and does no lookup, so a host name such as "localhost" fails
  // here.
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1) {
    return fail(Error::SocketFailed);
  }
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return fail(Error::SocketFailed);
  const int fd = socket.get();
  auto channel = std::make_unique<ReplicationChannel>(std::move(socket));
  // The socket is non-blocking, so a connect under way reports EINPROGRESS and poll can bound the
  // wait by timeoutMillis.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return fail(Error::SocketFailed);
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, timeoutMillis) != 1) return fail(Error::SocketFailed);
    int error = 0;
    socklen_t size = sizeof error;
    // Writability tells only that the attempt has ended: a refused connection wakes poll as well,
    // and SO_ERROR tells the two apart.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return fail(Error::SocketFailed);
    }
  }
  // Back to blocking reads and writes; time-outs come from SO_RCVTIMEO.
  int current = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return channel;
}

Result<void> ReplicationChannel::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (interrupted_.load(std::memory_order_acquire)) return fail(Error::EndOfStream);
    // The kernel may take fewer bytes than offered, so the loop goes on with the rest. Without
    // MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the process by
    // default.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::EndOfStream);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> ReplicationChannel::readExact(char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // Buffered bytes go first: with 10 buffered and 16 wanted, 10 are copied, the socket is read,
    // and 6 come from the new data.
    if (bufferStart_ < buffer_.size()) {
      std::size_t take = std::min(count - done, buffer_.size() - bufferStart_);
      std::memcpy(into + done, buffer_.data() + bufferStart_, take);
      bufferStart_ += take;
      done += take;
      continue;
    }
    if (interrupted_.load(std::memory_order_acquire)) return fail(Error::EndOfStream);
    buffer_.resize(kReadBuffer);
    bufferStart_ = 0;
    ssize_t n = ::recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
    if (n <= 0) {
      // The resize above filled the buffer with zeros; unless it is emptied, the next read would
      // take them for received bytes.
      buffer_.clear();
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(Error::WouldBlock);
      return fail(done == 0 ? Error::EndOfStream : Error::UnexpectedEndOfStream);
    }
    buffer_.resize(static_cast<std::size_t>(n));
  }
  return {};
}

Result<ReplicationHeader> ReplicationChannel::readHeader() {
  char header[kReplicationHeaderSize];
  KORVANE_TRY_VOID(readExact(header, sizeof header));
  return decodeReplicationHeader(header);
}

Result<std::string> ReplicationChannel::readBody(std::uint32_t length) {
  // Checked before the allocation, so a length sent by the peer cannot ask for gigabytes.
  if (length > kMaxReplicationBody) return fail(Error::MessageTooLarge);
  std::string body(length, '\0');
  if (auto read = readExact(body.data(), length); !read) {
    // The header has already been read, so even an end before the first body byte cuts a message
    // short.
    return fail(read.error() == Error::EndOfStream ? Error::UnexpectedEndOfStream : read.error());
  }
  return body;
}

Result<void> ReplicationChannel::discard(std::uint32_t length) {
  char scratch[4096];
  while (length > 0) {
    std::uint32_t take = std::min<std::uint32_t>(length, sizeof scratch);
    KORVANE_TRY_VOID(readExact(scratch, take));
    length -= take;
  }
  return {};
}

Result<void> ReplicationChannel::drainPending() {
  // Drops what readExact had read ahead; the loop then empties the socket itself, with
  // MSG_DONTWAIT because the socket is otherwise blocking.
  bufferStart_ = buffer_.size();
  char scratch[4096];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return fail(Error::EndOfStream);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return fail(Error::EndOfStream);
  }
}

void ReplicationChannel::setReceiveTimeout(int millis) {
  // 1500 becomes 1 second and 500000 microseconds; 0 gives a zero timeval, which turns the
  // time-out off.
  timeval timeout{};
  timeout.tv_sec = millis / 1000;
  timeout.tv_usec = (millis % 1000) * 1000;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void ReplicationChannel::interrupt() {
  // The flag stops a thread that is between two socket calls, the shutdown wakes one blocked
  // inside a call. The descriptor stays open here, so its number cannot be reused under that
  // thread.
  interrupted_.store(true, std::memory_order_release);
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace korvane::server::replication
