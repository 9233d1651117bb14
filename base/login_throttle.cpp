/*
 * Delays login checks after failures and runs at most one check at a time for each named peer. An
 * attempt goes through arrive(), then begin() or waitTurn() until it gets its turn, then settle()
 * with the outcome; one that gives up while waiting calls leave() instead. The peer records,
 * guarded by mutex_, hold the waiting attempts, the failure counts and the attempt chosen to go
 * next. changed_ wakes waiters when that state moves on. An attempt with an empty peer name has no
 * record and only serves its connection's delay.
 */
#include "base/login_throttle.h"

#include <algorithm>
#include <functional>

#include "base/dassert.h"

namespace korvane {
namespace {

// The longest waitTurn() sleeps before it looks at the stop flag again, as setting the flag need
// not signal changed_.
constexpr std::chrono::milliseconds kStopCheck{50};
// Counts stop growing here; the delay has long reached its ceiling.
constexpr unsigned kMostFailuresCounted = 1000;

unsigned oneMore(unsigned count) { return std::min(count + 1, kMostFailuresCounted); }

}  // namespace

std::chrono::milliseconds LoginThrottle::delayAfter(unsigned failures) const {
  if (failures == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = policy_.firstDelay;
  // Stopping at the ceiling keeps the doubling from overflowing. With a first delay of 100 ms and
  // a longest of 1000 ms, three failures give 400 ms, and five reach 1600 ms, cut to 1000.
  for (unsigned i = 1; i < failures && delay < policy_.longestDelay; ++i) delay *= 2;
  return std::min(delay, policy_.longestDelay);
}

void LoginThrottle::forgetOld(Peer& peer, LoginTime now) const {
  if (peer.failures > 0 && now - peer.lastFailure > policy_.peerMemory) {
    peer.failures = 0;
    peer.accounts.clear();
  }
}

void LoginThrottle::dropIfIdle(Peers::iterator it) {
  const Peer& peer = it->second;
  // Erasing ends references to the record, so callers do this after their last use of it.
  if (peer.failures == 0 && peer.waiting.empty() && !peer.checking) peers_.erase(it);
}

LoginThrottle::Peer& LoginThrottle::findOrAdd(std::string_view peer, LoginTime now) {
  auto it = peers_.find(peer);
  if (it != peers_.end()) {
    forgetOld(it->second, now);
    return it->second;
  }
  if (peers_.size() >= policy_.peersRemembered) {
    // Only a record nobody waits on makes room; the others are bounded by the
    // connections that wait.
    auto oldest = peers_.end();
    for (auto i = peers_.begin(); i != peers_.end(); ++i) {
      if (!i->second.waiting.empty() || i->second.checking) continue;
      if (oldest == peers_.end() || i->second.lastFailure < oldest->second.lastFailure) oldest = i;
    }
    // If every record is busy, nothing is erased and the map grows past peersRemembered.
    if (oldest != peers_.end()) peers_.erase(oldest);
  }
  return peers_.emplace(std::string(peer), Peer{}).first->second;
}

unsigned LoginThrottle::accountFailures(const Peer& peer, std::size_t account,
                                        LoginTime now) const {
  for (const Account& known : peer.accounts) {
    if (known.key != account) continue;
    return now - known.lastFailure > policy_.peerMemory ? 0 : known.failures;
  }
  return 0;
}

// Orders waiters by fewer account failures, then fewer connection failures, then arrival. One that
// has waited longestWait goes ahead of those that have not, whatever its failures, so newcomers
// with clean counts cannot hold it back for good. The id settles equal arrivals.
bool LoginThrottle::goesBefore(const Peer& peer, const Waiter& a, const Waiter& b,
                               LoginTime now) const {
  const bool agedA = now - a.arrived >= policy_.longestWait;
  const bool agedB = now - b.arrived >= policy_.longestWait;
  if (agedA != agedB) return agedA;
  if (!agedA) {
    const unsigned accountA = accountFailures(peer, a.account, now);
    const unsigned accountB = accountFailures(peer, b.account, now);
    if (accountA != accountB) return accountA < accountB;
    if (a.connectionFailures != b.connectionFailures) {
      return a.connectionFailures < b.connectionFailures;
    }
  }
  if (a.arrived != b.arrived) return a.arrived < b.arrived;
  return a.id < b.id;
}

LoginAttempt LoginThrottle::arrive(std::string_view peer, std::string_view account,
                                   const ConnectionLogins& connection, LoginTime now) {
  std::lock_guard lock(mutex_);
  LoginAttempt attempt;
  attempt.peer.assign(peer);
  // Id 0 has to stay unused, because a chosen of 0 means nobody is picked.
  attempt.id = nextId_++;
  // Accounts are compared by hash alone, so names with equal hashes share a failure count.
  attempt.account = std::hash<std::string_view>{}(account);
  attempt.ready = now + delayAfter(connection.failures);
  if (!peer.empty()) {
    findOrAdd(peer, now).waiting.push_back(
        Waiter{attempt.id, attempt.account, connection.failures, now, attempt.ready});
  }
  return attempt;
}

bool LoginThrottle::begin(const LoginAttempt& attempt, LoginTime now, LoginTime& askAgain) {
  std::lock_guard lock(mutex_);
  return beginLocked(attempt, now, askAgain);
}

bool LoginThrottle::beginLocked(const LoginAttempt& attempt, LoginTime now, LoginTime& askAgain) {
  if (now < attempt.ready) {
    askAgain = attempt.ready;
    return false;
  }
  if (attempt.peer.empty()) return true;
  auto it = peers_.find(attempt.peer);
  KORVANE_DASSERT(it != peers_.end());
  Peer& peer = it->second;
  forgetOld(peer, now);
  // Until something changes: a check settles, an attempt leaves or is picked.
  askAgain = LoginTime::max();
  if (peer.checking) return false;
  // Spacing applies only while the peer has remembered failures; otherwise the next check may
  // start as soon as the last one settles.
  if (peer.failures > 0 && now < peer.nextCheck) {
    askAgain = peer.nextCheck;
    return false;
  }
  if (peer.chosen == 0) {
    // Picked once per turn, by whichever attempt asks first; the others then only
    // look whether it is them.
    const Waiter* best = nullptr;
    for (const Waiter& waiter : peer.waiting) {
      // An attempt still serving its delay is passed over, so it cannot hold up those that are
      // ready.
      if (waiter.ready > now) continue;
      if (best == nullptr || goesBefore(peer, waiter, *best, now)) best = &waiter;
    }
    KORVANE_DASSERT(best != nullptr);
    peer.chosen = best->id;
    // The chosen attempt may be asleep with no time to ask again, so it has to be woken. The turn
    // stays with it until it begins or leaves.
    if (peer.chosen != attempt.id) changed_.notify_all();
  }
  if (peer.chosen != attempt.id) return false;
  std::erase_if(peer.waiting, [&](const Waiter& waiter) { return waiter.id == attempt.id; });
  peer.chosen = 0;
  peer.checking = true;
  // Measured from the start of the check: with a spacing of 200 ms, a check begun at 1000 that
  // fails at 1050 lets the next begin at 1200.
  peer.nextCheck = now + policy_.peerSpacing;
  return true;
}

// Ends a check that begin() or waitTurn() allowed. Returns true once the connection has used up
// its allowed failures; a success returns false and leaves the earlier counts as they are.
bool LoginThrottle::settle(const LoginAttempt& attempt, ConnectionLogins& connection, bool failed,
                           LoginTime now) {
  std::lock_guard lock(mutex_);
  if (!attempt.peer.empty()) {
    auto it = peers_.find(attempt.peer);
    KORVANE_DASSERT(it != peers_.end() && it->second.checking);
    if (it != peers_.end()) {
      Peer& peer = it->second;
      peer.checking = false;
      if (failed) {
        forgetOld(peer, now);
        peer.failures = oneMore(peer.failures);
        peer.lastFailure = now;
        auto known = std::find_if(peer.accounts.begin(), peer.accounts.end(),
                                  [&](const Account& a) { return a.key == attempt.account; });
        if (known == peer.accounts.end()) {
          if (peer.accounts.size() >= policy_.accountsPerPeer) {
            // A full list gives up the account whose last failure is oldest.
            peer.accounts.erase(std::min_element(
                peer.accounts.begin(), peer.accounts.end(),
                [](const Account& a, const Account& b) { return a.lastFailure < b.lastFailure; }));
          }
          known = peer.accounts.insert(peer.accounts.end(), Account{attempt.account, 0, now});
        }
        if (now - known->lastFailure > policy_.peerMemory) known->failures = 0;
        known->failures = oneMore(known->failures);
        known->lastFailure = now;
      }
      // A failure was just counted above, so only a success can drop the record here.
      dropIfIdle(it);
    }
    changed_.notify_all();
  }
  if (!failed) return false;
  connection.failures = oneMore(connection.failures);
  return connection.failures >= policy_.failuresPerConnection;
}

// For attempts still waiting. It does not clear checking, so an attempt whose turn has begun must
// end with settle().
void LoginThrottle::leave(const LoginAttempt& attempt) {
  std::lock_guard lock(mutex_);
  leaveLocked(attempt);
}

void LoginThrottle::leaveLocked(const LoginAttempt& attempt) {
  if (attempt.peer.empty()) return;
  auto it = peers_.find(attempt.peer);
  if (it == peers_.end()) return;
  Peer& peer = it->second;
  std::erase_if(peer.waiting, [&](const Waiter& waiter) { return waiter.id == attempt.id; });
  // Without this the turn would stay with an attempt that is gone, and the peer's others would
  // wait on it.
  if (peer.chosen == attempt.id) peer.chosen = 0;
  dropIfIdle(it);
  changed_.notify_all();
}

bool LoginThrottle::waitTurn(const LoginAttempt& attempt, const std::atomic<bool>* stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop != nullptr && stop->load()) {
      leaveLocked(attempt);
      return false;
    }
    const LoginTime now = LoginClock::now();
    LoginTime askAgain;
    if (beginLocked(attempt, now, askAgain)) return true;
    // Releases the mutex while asleep. The minimum also bounds the wait when askAgain is
    // LoginTime::max(), and an early wake just asks again.
    changed_.wait_until(lock, std::min(askAgain, now + kStopCheck));
  }
}

}  // namespace korvane
