#pragma once
// How many connections the listener holds and how long it waits for them.
//
// The cap counts every open connection, whether it is still being read before its
// first message or being served. It never exceeds the process's descriptor limit
// minus a reserve for the databases, their logs and the listener's own descriptors;
// at start the listener raises its soft descriptor limit to the hard one where the
// system allows. The last few places under the cap are kept for the local socket,
// so an operator on this host can always get in while TCP peers fill the rest.
// Beyond the cap a new connection is accepted and closed at once.
//
// Deadlines: a new connection must deliver its first complete message (a TESK
// frame, a WebSocket upgrade head, a JSON line) within the frame timeout; so must
// every later frame once its first byte has arrived, and a connection that has not
// authenticated must send its next frame within the frame timeout too. An
// authenticated connection may stay silent between requests up to the idle
// timeout (0: for ever).

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace korvane::server::net {

inline constexpr std::uint32_t kDefaultMaxConnections = 4096;
inline constexpr std::chrono::milliseconds kDefaultFrameTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{3'600'000};

// What the settings ask for.
struct ConnectionSettings {
  std::uint32_t maxConnections = kDefaultMaxConnections;
  std::chrono::milliseconds frameTimeout = kDefaultFrameTimeout;
  // 0: authenticated connections are never closed for silence.
  std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
  // The Registry's cap on open databases (0: none), whose descriptors are kept back.
  std::size_t maxOpenDatabases = 64;
  // What all connections together may hold of input not yet answered
  // (input_budget.h); 0: no budget.
  std::size_t inputBudget = 512u * 1024 * 1024;
};

// What the listener enforces.
struct ConnectionLimits {
  // Open connections of both transports together.
  std::size_t cap = kDefaultMaxConnections;
  // Places under the cap only local socket peers may take.
  std::size_t localReserve = 0;
  // The soft descriptor limit the cap was derived from.
  std::uint64_t descriptorLimit = 0;
  // Descriptors kept for everything but connections.
  std::uint64_t descriptorReserve = 0;
  std::chrono::milliseconds frameTimeout = kDefaultFrameTimeout;
  std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;

  // Whether one more connection of this transport may be admitted while `open`
  // connections are open.
  bool admits(std::size_t open, bool localSocket) const {
    return open < (localSocket ? cap : cap - localReserve);
  }
};

// Descriptors kept back from connections: 64 for the listening sockets, the log,
// the wake-up descriptor and child processes, and four for each database that may
// be open (LMDB's data, lock and write descriptors, and the log; a Registry without
// a cap counts as 64 databases); at least one eighth of the limit.
std::uint64_t descriptorReserveFor(std::uint64_t descriptorLimit, std::size_t maxOpenDatabases);

// The limits for `settings` under the descriptor limit `softLimit`. A cap the
// limit cannot carry is lowered (to at least 1).
ConnectionLimits limitsFor(const ConnectionSettings& settings, std::uint64_t softLimit);

// Raises the soft descriptor limit to the hard one (where allowed) and derives the
// limits from what it then is.
ConnectionLimits applyConnectionLimits(const ConnectionSettings& settings);

// Setting texts: a decimal count from 1 to 1,000,000 for the cap; a decimal count
// of milliseconds for the timeouts (0 allowed only where `zeroAllowed`, at most one
// day). InvalidCharacter, or Overflow beyond the range.
Result<std::uint32_t> parseMaxConnections(std::string_view text);
Result<std::chrono::milliseconds> parseTimeoutMillis(std::string_view text, bool zeroAllowed);

}  // namespace korvane::server::net
