/*
 * Turns counts of failed logins into the moment the next attempt may be checked. reserve hands out
 * that moment, sleepUntil waits for it, and failed records a wrong password, which pushes later
 * moments back. The peer table is shared between connections, so reserve and failed hold mutex_
 * while they use it; find and findOrAdd take no lock and rely on their caller holding it.
 */
#include "server/net/login_throttle.h"

#include <algorithm>
#include <thread>

namespace korvane::server::net {
namespace {

constexpr std::chrono::milliseconds kStopCheck{50};
// Counts stop growing here; the delay has long reached its ceiling.
constexpr unsigned kMostFailuresCounted = 1000;

}  // namespace

std::chrono::milliseconds LoginThrottle::delayAfter(unsigned failures) const {
  if (failures == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = policy_.firstDelay;
  // With the default policy one to six failures give 100, 200, 400, 800, 1600 and 3200 ms; a
  // seventh doubles to 6400 and is cut to 5000. Stopping at the ceiling also keeps a large count
  // from overflowing the delay.
  for (unsigned i = 1; i < failures && delay < policy_.longestDelay; ++i) delay *= 2;
  return std::min(delay, policy_.longestDelay);
}

LoginThrottle::Peer* LoginThrottle::find(std::string_view peer, LoginTime now) {
  if (peer.empty()) return nullptr;
  auto it = peers_.find(peer);
  if (it == peers_.end()) return nullptr;
  if (now - it->second.lastFailure > policy_.peerMemory) {
    peers_.erase(it);
    return nullptr;
  }
  return &it->second;
}

LoginThrottle::Peer& LoginThrottle::findOrAdd(std::string_view peer, LoginTime now) {
  if (Peer* known = find(peer, now)) return *known;
  if (peers_.size() >= policy_.peersRemembered) {
    auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    peers_.erase(oldest);
  }
  return peers_.emplace(std::string(peer), Peer{}).first->second;
}

LoginTime LoginThrottle::reserve(std::string_view peer, const ConnectionLogins& connection,
                                 LoginTime now) {
  std::lock_guard lock(mutex_);
  Peer* known = find(peer, now);
  const unsigned peerFailures = known != nullptr ? known->failures : 0;
  if (connection.failures == 0 && peerFailures == 0) return now;
  LoginTime slot = now + delayAfter(connection.failures);
  if (known != nullptr) slot = std::max(slot, known->nextSlot);
  // Checked at the latest after the longest wait, so a queue of guesses at one
  // address never locks a correct password out. Such an attempt takes no turn:
  // the turns already given stay as they are.
  slot = std::min(slot, now + policy_.longestWait);
  // With three peer failures and nextSlot at now + 400 ms, this attempt gets 400 ms and the next
  // one 800 ms.
  if (known != nullptr)
    known->nextSlot = std::max(known->nextSlot, slot + delayAfter(peerFailures));
  return slot;
}

bool LoginThrottle::failed(std::string_view peer, ConnectionLogins& connection, LoginTime now) {
  std::lock_guard lock(mutex_);
  connection.failures = std::min(connection.failures + 1, kMostFailuresCounted);
  if (!peer.empty()) {
    Peer& record = findOrAdd(peer, now);
    record.failures = std::min(record.failures + 1, kMostFailuresCounted);
    // Must be set before the lock is released: a new record's zero time would look long forgotten
    // to find.
    record.lastFailure = now;
    record.nextSlot = std::max(record.nextSlot, now + delayAfter(record.failures));
  }
  return connection.failures >= policy_.failuresPerConnection;
}

bool sleepUntil(LoginTime when, const std::atomic<bool>* stop) {
  for (;;) {
    // Looked at before the clock, so a stop wins even when the moment has already come.
    if (stop != nullptr && stop->load()) return false;
    const LoginTime now = LoginClock::now();
    if (now >= when) return true;
    std::this_thread::sleep_for(std::min<LoginClock::duration>(when - now, kStopCheck));
  }
}

}  // namespace korvane::server::net
