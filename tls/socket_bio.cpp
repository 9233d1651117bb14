#include "tls/socket_bio.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "base/clock.h"

namespace korvane::tls {
namespace {

SocketBioState* stateOf(BIO* bio) { return static_cast<SocketBioState*>(BIO_get_data(bio)); }

// Waits until the socket is ready for `events` or the deadline passes. True when
// ready (or when there is no deadline).
bool waitReady(SocketBioState& state, short events) {
  if (state.deadlineMillis < 0) return true;
  for (;;) {
    std::int64_t remaining = state.deadlineMillis - monotonicMillis();
    if (remaining <= 0) return false;
    pollfd polled{state.fd, events, 0};
    int ready = ::poll(&polled, 1, static_cast<int>(remaining > INT_MAX ? INT_MAX : remaining));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the call itself report it
  }
}

int readSocket(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  SocketBioState& state = *stateOf(bio);
  if (state.stopReading || state.endOfStream) {
    state.endOfStream = true;
    return 0;
  }
  int flags = state.deadlineMillis >= 0 ? MSG_DONTWAIT : 0;
  for (;;) {
    if (!waitReady(state, POLLIN)) {
      state.timedOut = true;
      return -1;
    }
    ssize_t n = ::recv(state.fd, buffer, static_cast<std::size_t>(length), flags);
    if (n > 0) return static_cast<int>(n);
    // A peer that vanished (its process ended with data unread) resets the
    // connection: for the reader that is the end of the stream all the same.
    if (n == 0 || errno == ECONNRESET) {
      state.endOfStream = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (flags != 0) continue;  // woken without data; wait again
      state.timedOut = true;     // the socket's own receive timeout
      return -1;
    }
    state.readFailed = true;
    return -1;
  }
}

int writeSocket(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  SocketBioState& state = *stateOf(bio);
  int flags = MSG_NOSIGNAL | (state.deadlineMillis >= 0 ? MSG_DONTWAIT : 0);
  for (;;) {
    if (!waitReady(state, POLLOUT)) {
      state.timedOut = true;
      return -1;
    }
    ssize_t n = ::send(state.fd, data, static_cast<std::size_t>(length), flags);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if ((flags & MSG_DONTWAIT) != 0) continue;
      state.timedOut = true;  // the socket's own send timeout
      return -1;
    }
    state.writeFailed = true;
    return -1;
  }
}

long controlSocket(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;  // every write went straight to the socket
    case BIO_CTRL_EOF: return stateOf(bio)->endOfStream ? 1 : 0;
    default: return 0;
  }
}

int createSocket(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int destroySocket(BIO*) { return 1; }

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvane socket");
    if (m == nullptr) return m;
    BIO_meth_set_read(m, readSocket);
    BIO_meth_set_write(m, writeSocket);
    BIO_meth_set_ctrl(m, controlSocket);
    BIO_meth_set_create(m, createSocket);
    BIO_meth_set_destroy(m, destroySocket);
    return m;
  }();
  return method;
}

}  // namespace

BIO* newSocketBio(SocketBioState* state) {
  BIO_METHOD* method = socketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, state);
  return bio;
}

}  // namespace korvane::tls
