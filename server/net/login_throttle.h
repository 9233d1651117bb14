#pragma once
// Slows password guessing down to nothing worth doing, on every door that checks a
// password (TESK `auth`, SASL over WebSocket, the JSON-line `auth`): one throttle
// per server. After a failed login a connection's next attempt waits before it is
// even checked — 100 ms from its arrival, doubling with every failure up to 5 s —
// and the connection is closed after its fifth failure. The same count is kept per
// peer address, and the attempts of one peer are checked one at a time, spaced by
// the peer's delay: opening more connections, in turn or in parallel, gains a
// guesser nothing until the peer's turns reach 30 s ahead.
//
// An attempt is never refused unchecked: a correct password gets through even while
// others at the same address guess (all loopback clients are one address). An
// attempt whose turn would come more than 30 s ahead is checked 30 s after it
// arrived instead. That is the trade-off: past that point a guesser at one address
// gets one check per open connection every 30 s, and each connection is closed
// after five failures.
//
// Because the wait comes before the check, a guess's verdict never arrives sooner
// than the delay allows, whatever it is.
//
// A peer's failures are forgotten ten minutes after its last one; at most 4096
// peers are remembered (the one whose last failure is oldest makes room).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::server::net {

using LoginClock = std::chrono::steady_clock;
using LoginTime = LoginClock::time_point;

struct LoginPolicy {
  std::chrono::milliseconds firstDelay{100};
  std::chrono::milliseconds longestDelay{5000};
  unsigned failuresPerConnection = 5;
  std::chrono::milliseconds longestWait{30'000};
  std::chrono::milliseconds peerMemory{600'000};
  std::size_t peersRemembered = 4096;
};

// One connection's record; belongs to the connection.
struct ConnectionLogins {
  unsigned failures = 0;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(LoginPolicy policy = {}) : policy_(policy) {}

  // When the next attempt of `connection`, from `peer` (empty: the connection
  // alone), may be checked: `now` when neither has failed lately, and never later
  // than the longest wait from `now`. Reserves that moment, so the peer's next
  // attempt comes a delay later.
  LoginTime reserve(std::string_view peer, const ConnectionLogins& connection, LoginTime now);

  // Records a failed attempt. Returns whether the connection has failed too often
  // and must be closed.
  bool failed(std::string_view peer, ConnectionLogins& connection, LoginTime now);

  // The delay after `failures` failures: 0, then 100 ms doubling up to 5 s.
  std::chrono::milliseconds delayAfter(unsigned failures) const;

  const LoginPolicy& policy() const { return policy_; }

 private:
  struct Peer {
    unsigned failures = 0;
    LoginTime lastFailure{};
    LoginTime nextSlot{};
  };
  Peer* find(std::string_view peer, LoginTime now);
  Peer& findOrAdd(std::string_view peer, LoginTime now);

  LoginPolicy policy_;
  std::mutex mutex_;
  std::map<std::string, Peer, std::less<>> peers_;
};

// Sleeps until `when`, waking every 50 ms to look at `stop` (may be null). Returns
// false when `stop` was set first.
bool sleepUntil(LoginTime when, const std::atomic<bool>* stop);

}  // namespace korvane::server::net
