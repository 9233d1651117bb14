#pragma once
// The transport under a TLS connection: an OpenSSL BIO over a connected socket that
// never raises SIGPIPE, can hold the connection to a deadline, and remembers how the
// socket failed so that failures get their proper names.

#include <openssl/bio.h>

#include <cstdint>

namespace korvane::tls {

struct SocketBioState {
  int fd = -1;
  // Monotonic milliseconds by which every read and write must be done; -1: none.
  std::int64_t deadlineMillis = -1;
  // Set by the owner: reads report end of stream from now on (the peer has ended
  // its side with an alert the TLS library itself reads past).
  bool stopReading = false;

  bool endOfStream = false;
  bool readFailed = false;
  bool writeFailed = false;
  bool timedOut = false;
};

// A BIO that reads and writes `state->fd` and records what happened in `state`,
// which must outlive it. It never closes the descriptor.
BIO* newSocketBio(SocketBioState* state);

}  // namespace korvane::tls
