#pragma once
// Slows password and token guessing down to nothing worth doing, on every door that
// checks a secret (TESK `auth`, SASL over WebSocket, the JSON-line `auth`, the bearer
// token of korvanedb-mcp's HTTP transport): one throttle per listener, deciding when
// each attempt is checked.
//
// What a guesser gains is one check, not one verdict: a correct password is answered
// at once, so a verdict that is late says "wrong" as plainly as the verdict itself.
// So the throttle spaces the checks themselves, and a verdict goes out as soon as
// its check is done.
//
//  - A connection: after a failed login its next attempt waits before it may be
//    checked — 100 ms from its arrival, doubling with every failure — and the
//    connection is closed after its fifth failure.
//  - An address (a peer; all loopback clients are one, local socket clients count
//    per user id): its checks run one at a time, and once it has failed within the
//    last ten minutes they start at least 200 ms apart, so however many
//    connections it opens it gets at most five checks a second.
//  - Whose turn: when an address's next check may start, its waiting attempts go in
//    this order: the account (database and user) with fewer recent failures from
//    that address first, then the connection with fewer failures, then the earlier
//    arrival. Guessers on one account thus hold up a login to another only until
//    the address's next turn, and a correct login to the guessed account on a new
//    connection waits only for the new connections that came before it, not for
//    the guessers' queue. An attempt that has waited 30 s goes before every
//    younger one, so none waits for ever.
//
// An attempt is never refused unchecked; the price is that a guesser who opens a
// new connection for every guess, at the address and on the account of a user,
// makes that user's login wait its turn among those new connections (ten of them
// ahead: two seconds).
//
// An address's failures are forgotten ten minutes after its last one; at most 4096
// addresses with failures are remembered (the one whose last failure is oldest
// makes room), and for each at most 64 accounts. Accounts are remembered by a hash
// of their names: a collision only changes whose turn comes first.
//
// Every moment is passed in (`now`), so tests drive the throttle on a made-up
// clock; waitTurn is the one place that reads the real one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

using LoginClock = std::chrono::steady_clock;
using LoginTime = LoginClock::time_point;

struct LoginPolicy {
  std::chrono::milliseconds firstDelay{100};
  std::chrono::milliseconds longestDelay{5000};
  unsigned failuresPerConnection = 5;
  std::chrono::milliseconds peerSpacing{200};
  std::chrono::milliseconds longestWait{30'000};
  std::chrono::milliseconds peerMemory{600'000};
  std::size_t peersRemembered = 4096;
  std::size_t accountsPerPeer = 64;
};

// One connection's record; belongs to the connection.
struct ConnectionLogins {
  unsigned failures = 0;
};

// One login attempt, from its arrival until its check is settled or it leaves.
struct LoginAttempt {
  std::string peer;
  std::uint64_t id = 0;
  std::size_t account = 0;
  // Not before this may it be checked: the connection's own delay.
  LoginTime ready{};
};

class LoginThrottle {
 public:
  explicit LoginThrottle(LoginPolicy policy = {}) : policy_(policy) {}

  // Puts an attempt of `connection` from `peer` (empty: the connection alone) at
  // `account` (empty when the attempt named none) in line. Every attempt ends in
  // settle() after its check began, or in leave().
  LoginAttempt arrive(std::string_view peer, std::string_view account,
                      const ConnectionLogins& connection, LoginTime now);

  // Begins the attempt's check when its turn has come at `now`: it leaves the line
  // and the address's check is under way until settle(). Otherwise false, with
  // `askAgain` the moment worth asking again (a check settling or an attempt
  // leaving may make the turn come sooner).
  bool begin(const LoginAttempt& attempt, LoginTime now, LoginTime& askAgain);

  // Ends a check that began. A failure counts against the connection, the address
  // and the account; returns whether the connection has failed too often and must
  // be closed. `failed` false: granted, or nothing was decided.
  bool settle(const LoginAttempt& attempt, ConnectionLogins& connection, bool failed,
              LoginTime now);

  // Takes an attempt that has not begun out of line.
  void leave(const LoginAttempt& attempt);

  // Waits on the real clock until the attempt's check begins; false, with the
  // attempt out of line, when `stop` (may be null) was set first. Looks at `stop`
  // every 50 ms.
  bool waitTurn(const LoginAttempt& attempt, const std::atomic<bool>* stop);

  // The connection's delay after `failures` failures: 0, then 100 ms doubling up to
  // 5 s.
  std::chrono::milliseconds delayAfter(unsigned failures) const;

  const LoginPolicy& policy() const { return policy_; }

 private:
  struct Waiter {
    std::uint64_t id = 0;
    std::size_t account = 0;
    unsigned connectionFailures = 0;
    LoginTime arrived{};
    LoginTime ready{};
  };
  struct Account {
    std::size_t key = 0;
    unsigned failures = 0;
    LoginTime lastFailure{};
  };
  struct Peer {
    unsigned failures = 0;
    LoginTime lastFailure{};
    // When the next check may start, once the address has failed.
    LoginTime nextCheck{};
    bool checking = false;
    // The waiter whose turn has come, once one was picked (0: none yet).
    std::uint64_t chosen = 0;
    std::vector<Waiter> waiting;
    std::vector<Account> accounts;
  };
  using Peers = std::map<std::string, Peer, std::less<>>;

  bool beginLocked(const LoginAttempt& attempt, LoginTime now, LoginTime& askAgain);
  void leaveLocked(const LoginAttempt& attempt);
  void forgetOld(Peer& peer, LoginTime now) const;
  void dropIfIdle(Peers::iterator it);
  Peer& findOrAdd(std::string_view peer, LoginTime now);
  unsigned accountFailures(const Peer& peer, std::size_t account, LoginTime now) const;
  bool goesBefore(const Peer& peer, const Waiter& a, const Waiter& b, LoginTime now) const;

  LoginPolicy policy_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextId_ = 1;
  Peers peers_;
};

}  // namespace korvane
