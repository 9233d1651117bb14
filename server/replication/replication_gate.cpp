/*
 * Takes many connections through the handshake on the caller's thread, without a blocking socket
 * call. admit queues a connection and sends its greeting; the caller then polls the entries from
 * pollSet and gives the results to advance, which runs step on the ready ones. step sends what is
 * left, gathers the awaited piece and passes it whole to received, which sets the next phase.
 * Results are matched to pending_ by position and nothing is locked, so one thread must make the
 * calls in that order.
 */
#include "server/replication/replication_gate.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "server/replication/replication_messages.h"

namespace korvane::server::replication {

HandshakeGate::HandshakeGate(const ReplicationTrust& trust, GateLimits limits)
    : trust_(trust), limits_(limits) {
  // With a limit of 0 the eviction loop in admit would go on to pop from an empty deque.
  limits_.maxPending = std::max<std::size_t>(limits_.maxPending, 1);
}

void HandshakeGate::admit(UniqueFd socket, std::uint64_t ownTerm, std::int64_t now) {
  auto greeting = greetStandby(trust_, ownTerm);
  // Without a greeting the newcomer's socket closes on return, before an older connection has been
  // evicted for it.
  if (!greeting) return;
  while (pending_.size() >= limits_.maxPending) pending_.pop_front();
  Pending pending;
  pending.socket = std::move(socket);
  pending.deadline = now + limits_.deadlineMillis;
  pending.out = greeting->bytes;
  pending.greeting = std::move(*greeting);
  // Queued first so that step works on the stored entry. The send that follows passes POLLOUT
  // alone, which returns ahead of any read, so its empty acceptTerm is not called.
  pending_.push_back(std::move(pending));
  // A fresh socket's buffer takes the greeting at once; what it does not take goes
  // when poll says it may.
  if (step(pending_.back(), POLLOUT, {}) == Step::kClosed) pending_.pop_back();
}

void HandshakeGate::pollSet(std::vector<pollfd>& out) const {
  for (const Pending& pending : pending_) {
    // POLLOUT is asked for only while bytes are left: an idle socket is nearly always writable,
    // and poll would return at once on every pass.
    const short events = static_cast<short>(POLLIN | (pending.out.empty() ? 0 : POLLOUT));
    out.push_back(pollfd{pending.socket.get(), events, 0});
  }
}

std::vector<RegisteredStandby> HandshakeGate::advance(
    std::span<const pollfd> polled, std::int64_t now,
    const std::function<bool(std::uint64_t)>& acceptTerm) {
  std::vector<RegisteredStandby> registered;
  std::deque<Pending> kept;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    Pending& pending = pending_[i];
    Step result = Step::kWaiting;
    // An entry without a matching descriptor, or with no events, simply stays waiting and still
    // has its deadline checked below.
    if (i < polled.size() && polled[i].fd == pending.socket.get() && polled[i].revents != 0) {
      result = step(pending, polled[i].revents, acceptTerm);
    }
    // Tested before the deadline, so a registration completed in this pass counts even if its time
    // has just run out. A connection admitted at 1000 with 10000 ms and still waiting is dropped
    // at 11000; those not kept close when pending_ is replaced.
    if (result == Step::kRegistered) {
      registered.push_back(RegisteredStandby{std::move(pending.socket), std::move(pending.name)});
    } else if (result == Step::kWaiting && now < pending.deadline) {
      kept.push_back(std::move(pending));
    }
  }
  pending_ = std::move(kept);
  return registered;
}

std::int64_t HandshakeGate::untilNextDeadline(std::int64_t now) const {
  if (pending_.empty()) return -1;
  std::int64_t earliest = pending_.front().deadline;
  for (const Pending& pending : pending_) earliest = std::min(earliest, pending.deadline);
  return std::max<std::int64_t>(earliest - now, 0);
}

HandshakeGate::Step HandshakeGate::step(Pending& pending, short revents,
                                        const std::function<bool(std::uint64_t)>& acceptTerm) {
  const int fd = pending.socket.get();
  if ((revents & POLLOUT) != 0 && !pending.out.empty()) {
    const ssize_t sent =
        ::send(fd, pending.out.data(), pending.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      pending.out.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Step::kClosed;
    }
  }
  // A hang-up or error also goes on to recv, which tells whether the connection has ended.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return Step::kWaiting;
  // Only the bytes of the piece awaited: what follows a registration is the session's.
  char buffer[2 + kMaxInstanceNameBytes + kStandbyAnswerBytes];
  // An answer is 72 bytes, so with 50 received this asks for 22. A full piece is taken out of
  // pending.in at once, so want is at least 1 here and a recv of 0 means that the peer closed.
  const std::size_t want = std::min(pending.need - pending.in.size(), sizeof buffer);
  const ssize_t got = ::recv(fd, buffer, want, MSG_DONTWAIT);
  if (got == 0) return Step::kClosed;
  if (got < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Step::kWaiting
                                                                     : Step::kClosed;
  }
  pending.in.append(buffer, static_cast<std::size_t>(got));
  if (pending.in.size() < pending.need) return Step::kWaiting;
  return received(pending, acceptTerm);
}

HandshakeGate::Step HandshakeGate::received(Pending& pending,
                                            const std::function<bool(std::uint64_t)>& acceptTerm) {
  const std::string piece = std::move(pending.in);
  // A moved-from string has no promised content, and the next piece must start empty.
  pending.in.clear();
  switch (pending.phase) {
    case Phase::kAnswer: {
      auto answer = checkStandbyAnswer(trust_, pending.greeting, piece);
      if (!answer) return Step::kClosed;
      // The term is looked at only after the proof held, so a peer without the secret cannot fence
      // the leader by naming a high one.
      if (acceptTerm && !acceptTerm(answer->term)) return Step::kClosed;
      // Tried at once with POLLOUT alone, so step does not read or come back into this method;
      // what the socket does not take waits for pollSet to ask for POLLOUT.
      pending.out += answer->proof;
      (void)step(pending, POLLOUT, acceptTerm);
      pending.phase = Phase::kHeader;
      pending.need = kReplicationHeaderSize;
      return Step::kWaiting;
    }
    case Phase::kHeader: {
      const ReplicationHeader header = decodeReplicationHeader(piece.data());
      // The bounds keep the next piece from being empty and let it fit the read buffer in step.
      if (header.type != static_cast<std::uint8_t>(ReplicationMessageType::kRegister) ||
          header.length < 2 || header.length > 2 + kMaxInstanceNameBytes) {
        return Step::kClosed;
      }
      pending.phase = Phase::kBody;
      pending.need = header.length;
      return Step::kWaiting;
    }
    case Phase::kBody: {
      auto name = parseRegisterBody(piece);
      // The proof went out before the standby could register; anything still unsent
      // would be lost to the session.
      if (!name || !pending.out.empty()) return Step::kClosed;
      pending.name = std::move(*name);
      return Step::kRegistered;
    }
  }
  return Step::kClosed;
}

}  // namespace korvane::server::replication
