#pragma once
// The connections to a leader's replication port until they have proven the fleet
// secret and registered a standby. Anyone who can reach the port can open them, so
// none gets a thread of its own: the accept thread greets each one, then moves all of
// them on from one poll, a few bytes at a time, and hands over only those that have
// registered. At most `maxPending` wait at once (a newcomer closes the oldest, so a
// flood of idle connections cannot keep a standby out for longer than its own
// handshake takes), and each must have registered within `deadlineMillis` of its
// acceptance or is closed. A connection that fails the check, names a term the leader
// does not accept, or sends anything but a registration is closed without a word.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/posix.h"
#include "server/replication/replication_handshake.h"

namespace korvane::server::replication {

struct GateLimits {
  std::size_t maxPending = 64;
  std::int64_t deadlineMillis = 10'000;
};

// A connection that proved the secret and registered: its socket (still non-blocking)
// and the standby's instance name.
struct RegisteredStandby {
  UniqueFd socket;
  std::string name;
};

class HandshakeGate {
 public:
  HandshakeGate(const ReplicationTrust& trust, GateLimits limits = {});

  // Takes a connection accepted at `now` on a non-blocking socket and greets it with
  // the leader's term. With `maxPending` connections waiting, the oldest is closed
  // first.
  void admit(UniqueFd socket, std::uint64_t ownTerm, std::int64_t now);

  // Appends one entry per waiting connection to `out`, for poll.
  void pollSet(std::vector<pollfd>& out) const;

  // Moves the waiting connections on by what poll reported in `polled` (the entries
  // pollSet gave, in their order; call it before admitting more), closes those whose
  // deadline passed at `now`, and hands over those that registered. `acceptTerm` is
  // asked with a standby's term once its proof holds; false closes the connection.
  std::vector<RegisteredStandby> advance(std::span<const pollfd> polled, std::int64_t now,
                                         const std::function<bool(std::uint64_t)>& acceptTerm);

  // Milliseconds from `now` to the earliest deadline (0 when one has passed), or -1
  // when no connection waits.
  std::int64_t untilNextDeadline(std::int64_t now) const;

  std::size_t pending() const { return pending_.size(); }

 private:
  enum class Phase : std::uint8_t { kAnswer, kHeader, kBody };
  struct Pending {
    UniqueFd socket;
    std::int64_t deadline = 0;
    LeaderGreeting greeting;
    Phase phase = Phase::kAnswer;
    // What is still to be sent, and what has come of the piece now awaited.
    std::string out;
    std::string in;
    std::size_t need = kStandbyAnswerBytes;
    std::string name;
  };
  enum class Step : std::uint8_t { kWaiting, kRegistered, kClosed };

  Step step(Pending& pending, short revents, const std::function<bool(std::uint64_t)>& acceptTerm);
  Step received(Pending& pending, const std::function<bool(std::uint64_t)>& acceptTerm);

  ReplicationTrust trust_;
  GateLimits limits_;
  // Oldest first.
  std::deque<Pending> pending_;
};

}  // namespace korvane::server::replication
