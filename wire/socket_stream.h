#pragma once
// The one blocking socket stream: TESK bytes over a connected TCP or local socket,
// for the client transports and for korvanedb-admin's talk to a running server.
//
// A peer that goes away is a closed connection, whichever way it went: a read finds
// EndOfStream whether the peer closed or reset (ECONNRESET) the connection, and a write
// to it is WriteFailed, never a SIGPIPE that ends the process. A read or write that
// waits out the socket's time limit is Timeout; any other failure is ReadFailed or
// WriteFailed. After a failed read or write the stream is out of step: close it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "wire/tesk_client.h"

namespace korvane::wire {

// How long a read waits for its next byte and a write for room; zero waits as long as
// the peer takes.
struct SocketTimeouts {
  std::chrono::milliseconds read{0};
  std::chrono::milliseconds write{0};
};

class SocketStream final : public TeskStream {
 public:
  // The stream owns `fd` from now on.
  explicit SocketStream(UniqueFd fd, SocketTimeouts timeouts = {});

  Result<void> readExact(char* destination, std::size_t n) override;
  Result<void> writeAll(std::string_view bytes) override;
  // What has arrived, at least one byte and at most `max`; 0 once the peer has gone.
  Result<std::size_t> readSome(char* destination, std::size_t max);

 private:
  UniqueFd fd_;
};

// One receive on `fd` under the rule above: the bytes read, 0 once the peer has closed
// or reset, Timeout when nothing came in time (or, with MSG_DONTWAIT in `flags`,
// nothing was there), ReadFailed otherwise. Interruptions are retried.
Result<std::size_t> receiveSome(int fd, char* destination, std::size_t max, int flags = 0);

// Sends every byte of `bytes` on `fd` under the rule above.
Result<void> sendAll(int fd, std::string_view bytes);

// Whom a client lets listen on a local socket it is about to send to. A socket path
// is only a name in a folder that others may write to (the default lives in /tmp):
// whoever binds it while no server holds it receives what clients send there, logins
// included. Trusted are the client's own (effective) user, root, and `serverUid` when
// the user names one (a server that runs under an account of its own).
struct LocalSocketTrust {
  std::optional<std::uint32_t> serverUid;
};

// Connects to the local socket at `path` and, before anything is sent, asks the kernel
// which user the listening process runs as (SO_PEERCRED); a listener outside `trust`
// is left unsent to. Errors: SocketPathTooLong, BadPathName (a NUL byte), the
// connect's (FileNotFound, NotDir, ConnectionRefused, AccessDenied, ...;
// ConnectFailed for the rest), UntrustedSocketOwner.
Result<UniqueFd> connectLocalSocket(std::string_view path, const LocalSocketTrust& trust);

// A user id as a user writes it for --server-uid: decimal digits, 0 to 4294967294
// (4294967295 is no user). Errors: InvalidServerUid.
Result<std::uint32_t> parseServerUid(std::string_view text);

}  // namespace korvane::wire
