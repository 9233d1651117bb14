/*
 * Runs an epoll loop that accepts connections, holds each one until its first message can be
 * judged, and then passes the descriptor on or closes it. Control goes from run through acceptFrom
 * and admit to readHeld, and a connection leaves through handOver or closeHeld; expireDeadlines
 * closes those that take too long. The held map and the deadline queue in State have no lock, so
 * they rely on being used by one thread at a time. prepare must succeed before run, because it
 * creates the epoll descriptor and registers the sockets.
 */
#include "server/net/listener_reception.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "server/net/input_budget.h"
#include "server/net/listener_sockets.h"
#include "wire/tesk_frame.h"

namespace korvane::server::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kScope = "winserve";
// A first message not complete after this many bytes is handed over as it stands
// (no more than a connection may send before it logs in), so held connections
// together hold at most the connection cap times this.
constexpr std::size_t kHoldCap = kPreLoginMessageLimit;
constexpr int kMaxEvents = 256;
// Accepts per readiness report of one listening socket, so held connections are
// read in between even while connections pour in.
constexpr int kAcceptsPerRound = 64;
constexpr std::chrono::milliseconds kAcceptPause{100};
// A peer that takes none of our bytes for this long has gone.
constexpr std::chrono::seconds kSendStallTimeout{60};

bool isLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

// At most one line per interval; the events in between are counted and reported
// with the next line.
class RateLimitedLine {
 public:
  explicit RateLimitedLine(Clock::duration interval) : interval_(interval) {}
  // The count of events suppressed since the last line when a line may be written
  // now; nothing when this event is suppressed.
  std::optional<std::size_t> tick(SteadyTime now) {
    // written_ lets the first event through whatever the clock reads. With a 1 s interval and
    // events at 0, 0.3, 0.6 and 1.2 s, the first returns 0, the next two are suppressed and the
    // last returns 2.
    if (written_ && now - last_ < interval_) {
      ++suppressed_;
      return std::nullopt;
    }
    written_ = true;
    last_ = now;
    return std::exchange(suppressed_, 0);
  }

 private:
  Clock::duration interval_;
  SteadyTime last_{};
  bool written_ = false;
  std::size_t suppressed_ = 0;
};

std::string sinceLastLine(std::size_t suppressed) {
  if (suppressed == 0) return {};
  return strCat(" (", suppressed, " more since the last line)");
}

// A connection still waiting for its first message, stored under its descriptor. The kernel reuses
// descriptor numbers, so serial is what tells this connection from an earlier one with the same
// number. For TLS, received stays empty because the bytes are only peeked at.
struct Held {
  std::uint64_t serial = 0;
  Transport transport = Transport::kTcp;
  bool trustedPeer = true;
  bool tls = false;
  std::string peer;
  std::string received;
  SteadyTime deadline;
};

// A queue entry that is not removed when its connection leaves. It counts only while held has the
// same fd with the same serial: if fd 12 was serial 5 and now is serial 9, the entry (12, 5) is
// dropped and serial 9 keeps its own deadline.
struct Deadline {
  SteadyTime at;
  int fd;
  std::uint64_t serial;
};

// Connections of one local user share a key, for example "local uid 1000". If the credentials
// cannot be read, the key is plain "local".
std::string localPeerKey(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return "local";
  return strCat("local uid ", credentials.uid);
}

std::string tcpPeerKey(in_addr address) {
  if (isLoopback(address)) return "loopback";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

// Judges the bytes from the start on each call and keeps no parser state, so the caller must pass
// everything received so far.
FirstMessage firstMessageStatus(std::string_view bytes) {
  switch (sniffConnectionMode(bytes)) {
    case ConnectionMode::kUndecided: return FirstMessage::kIncomplete;
    case ConnectionMode::kTesk:
    case ConnectionMode::kGrem: {
      if (bytes.size() < wire::kTeskHeaderSize) return FirstMessage::kIncomplete;
      auto header = wire::decodeTeskHeader(bytes);
      // An oversized payload is rejected as soon as the header is in, before any of the body is
      // waited for.
      if (!header || header->payloadLength > wire::kMaxTeskPayload) {
        return FirstMessage::kViolation;
      }
      const std::size_t size =
          wire::kTeskHeaderSize + header->nameLength + std::size_t{header->payloadLength};
      // Bytes beyond the first message do not matter here; they stay in the buffer and are handed
      // over with it.
      return bytes.size() >= size ? FirstMessage::kComplete : FirstMessage::kIncomplete;
    }
    case ConnectionMode::kWebSocket:
      return bytes.find("\r\n\r\n") != std::string_view::npos ? FirstMessage::kComplete
                                                              : FirstMessage::kIncomplete;
    case ConnectionMode::kJsonLines: {
      // Empty lines are skipped by the service; only a line with content counts.
      const std::size_t content = bytes.find_first_not_of('\n');
      if (content == std::string_view::npos) return FirstMessage::kIncomplete;
      return bytes.find('\n', content) != std::string_view::npos ? FirstMessage::kComplete
                                                                 : FirstMessage::kIncomplete;
    }
  }
  return FirstMessage::kIncomplete;
}

FirstMessage firstTlsRecordStatus(std::string_view bytes) {
  // A record header: content type, version (2 bytes), length (2 bytes).
  constexpr std::size_t kRecordHeader = 5;
  constexpr unsigned char kHandshakeRecord = 0x16;
  if (bytes.empty()) return FirstMessage::kIncomplete;
  // The first byte is enough to tell that this is not a handshake record, so a peer speaking
  // something else is not held until five bytes have arrived.
  if (static_cast<unsigned char>(bytes[0]) != kHandshakeRecord) return FirstMessage::kViolation;
  if (bytes.size() < kRecordHeader) return FirstMessage::kIncomplete;
  // The length is big-endian and excludes the header: bytes 0x02 0x00 give 512, so the record is
  // complete at 517 bytes.
  const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[3])} << 8) |
                             static_cast<unsigned char>(bytes[4]);
  return bytes.size() >= kRecordHeader + length ? FirstMessage::kComplete
                                                : FirstMessage::kIncomplete;
}

struct Reception::State {
  ReceptionSockets sockets;
  ConnectionLimits limits;
  OpenCounter openCount;
  std::function<void()> onAdmitted;
  std::function<void()> onClosed;
  ReadyFunction onReady;

  UniqueFd epoll;
  // Given up to accept (and close) a connection when descriptors run out.
  UniqueFd spare;
  // Owns its descriptors. closeHeld closes one, handOver passes one to onReady, and both erase the
  // entry, so a descriptor is never closed here after it has been handed over.
  std::unordered_map<int, Held> held;
  // In admission order, which is deadline order: every deadline is admission time
  // plus the same timeout. Entries of connections gone since are skipped.
  std::deque<Deadline> deadlines;
  std::uint64_t nextSerial = 1;
  // One receive buffer shared by all held connections and overwritten by each recv; its size also
  // bounds how much of a TLS record a peek can see.
  std::vector<char> scratch = std::vector<char>(kReceiveChunk);
  bool acceptPaused = false;
  SteadyTime acceptResumes{};
  bool stop = false;

  RateLimitedLine refusalLine{1s};
  RateLimitedLine exhaustionLine{1s};
  RateLimitedLine acceptErrorLine{1s};
  RateLimitedLine expiryLine{10s};
  std::size_t expiredSinceLine = 0;

  // An events value of 0 stops readiness reports for new connections, yet epoll still reports
  // EPOLLERR and EPOLLHUP, so run notices a failed listening socket during a pause too.
  void watchListeners(std::uint32_t events) {
    for (int fd : {sockets.tcp, sockets.local}) {
      if (fd < 0) continue;
      epoll_event event{};
      event.events = events;
      event.data.fd = fd;
      ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, fd, &event);
    }
  }

  // The listening sockets are level-triggered: without the pause, a backlog that cannot be
  // accepted would wake the loop again at once. A second call during a pause does not extend it.
  void pauseAccepting(SteadyTime now) {
    if (acceptPaused) return;
    acceptPaused = true;
    acceptResumes = now + kAcceptPause;
    watchListeners(0);
  }

  void resumeAcceptingWhenDue(SteadyTime now) {
    if (!acceptPaused || now < acceptResumes) return;
    acceptPaused = false;
    watchListeners(EPOLLIN);
  }

  // Invalidates the iterator. onClosed balances the onAdmitted call made in admit, while the
  // deadline entry stays queued and is skipped later.
  void closeHeld(std::unordered_map<int, Held>::iterator it) {
    const int fd = it->first;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    held.erase(it);
    onClosed();
  }

  // Sheds the connection waiting in the backlog when no descriptor is left for it,
  // so the listening socket stops reporting it; then waits a little before
  // accepting again.
  void descriptorsExhausted(int listenFd, int code, SteadyTime now) {
    if (auto suppressed = exhaustionLine.tick(now)) {
      log::warn(kScope, "accept(): errno ", code,
                " — out of descriptors or memory; new connections are closed until some are "
                "free",
                sinceLastLine(*suppressed));
    }
    // The order matters: closing the spare frees one descriptor, accept4 uses it to take the
    // waiting connection, closing that frees it again, and open claims it back as the spare.
    // Without a spare, only the pause remains.
    if (spare.valid()) {
      spare.reset();
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) ::close(fd);
      spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    pauseAccepting(now);
  }

  // The connection was never admitted, so neither onAdmitted nor onClosed is called for it.
  void refuse(int fd, SteadyTime now) {
    if (auto suppressed = refusalLine.tick(now)) {
      log::warn(kScope, "connection refused: ", openCount(), " connections open, the limit is ",
                limits.cap, sinceLastLine(*suppressed));
    }
    ::close(fd);
  }

  void admit(int fd, Transport transport, bool trustedPeer, std::string peer, SteadyTime now) {
    const bool tls = transport == Transport::kTcp && sockets.tcpTls;
    epoll_event event{};
    // TLS bytes are only peeked at: readiness must be reported once per arrival.
    event.events = EPOLLIN | EPOLLRDHUP | (tls ? EPOLLET : 0u);
    event.data.fd = fd;
    // Registration comes before the bookkeeping, so on failure closing the descriptor is enough
    // and no count or map entry has to be undone.
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      return;
    }
    onAdmitted();
    Held& entry = held[fd];
    entry.serial = nextSerial++;
    entry.transport = transport;
    entry.trustedPeer = trustedPeer;
    entry.tls = tls;
    entry.peer = std::move(peer);
    entry.deadline = now + limits.frameTimeout;
    deadlines.push_back({entry.deadline, fd, entry.serial});
  }

  // Takes connections until accept4 fails or the round limit is reached. Whatever is left in the
  // backlog is reported again by the next epoll_wait, since the listening sockets are
  // level-triggered. Refused connections use up rounds as well.
  void acceptFrom(int listenFd, Transport transport) {
    for (int round = 0; round < kAcceptsPerRound; ++round) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      const bool tcp = transport == Transport::kTcp;
      // A held socket must not block, because one stalled recv would stop the loop for all the
      // others; handOver clears the flag again.
      int fd = ::accept4(listenFd, tcp ? reinterpret_cast<sockaddr*>(&address) : nullptr,
                         tcp ? &length : nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      const SteadyTime now = Clock::now();
      if (fd < 0) {
        const int code = errno;
        switch (code) {
          // EAGAIN is the normal end of a round, and the other three concern a single attempt.
          // Returning is enough, as remaining connections are reported again.
          case EAGAIN:
          case EINTR:
          case ECONNABORTED:
          case EPROTO: return;
          // These codes mean the listening socket itself is unusable. Setting stop makes run
          // return false instead of retrying without end.
          case EBADF:
          case EINVAL:
          case ENOTSOCK:
            log::error(kScope, "accept(): errno ", code, " — no longer accepting");
            stop = true;
            return;
          case EMFILE:
          case ENFILE:
          case ENOBUFS:
          case ENOMEM: descriptorsExhausted(listenFd, code, now); return;
          default:
            if (auto suppressed = acceptErrorLine.tick(now)) {
              log::warn(kScope, "accept(): errno ", code, sinceLastLine(*suppressed));
            }
            return;
        }
      }
      // With a cap of 704 and a local reserve of 16, a TCP connection is refused once 688 are
      // open, while a local one is admitted until 704 are.
      if (!limits.admits(openCount(), !tcp)) {
        refuse(fd, now);
        continue;
      }
      if (tcp) {
        int one = 1;
        // Replies are written whole; waiting to coalesce them only adds latency.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const bool trusted = length >= sizeof address && isLoopback(address.sin_addr);
        admit(fd, transport, trusted, tcpPeerKey(address.sin_addr), now);
      } else {
        admit(fd, transport, true, localPeerKey(fd), now);
      }
    }
  }

  // Ends the loop's part in a connection: it leaves epoll, becomes blocking again for its new
  // owner and goes to onReady. onClosed is not called, because the connection is still open. A
  // false complete tells the receiver that received does not hold a whole first message.
  void handOver(std::unordered_map<int, Held>::iterator it, bool complete) {
    const int fd = it->first;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval stall{static_cast<time_t>(kSendStallTimeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);

    ReadyConnection ready;
    ready.fd = fd;
    ready.transport = it->second.transport;
    ready.trustedPeer = it->second.trustedPeer;
    ready.peer = std::move(it->second.peer);
    // The mode is read from received before the next statement moves the bytes out.
    ready.mode = sniffConnectionMode(it->second.received);
    ready.received = std::move(it->second.received);
    ready.complete = complete;
    // This is still the deadline set at admission, so being handed over early gives a slow peer no
    // extra time for the rest of its message.
    ready.deadline = it->second.deadline;
    ready.tls = it->second.tls;
    held.erase(it);
    onReady(std::move(ready));
  }

  // The first TLS record stays in the socket for the handshake to read.
  void peekHeldTls(std::unordered_map<int, Held>::iterator it) {
    const int fd = it->first;
    ssize_t n;
    do {
      n = ::recv(fd, scratch.data(), scratch.size(), MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      closeHeld(it);
      return;
    }
    const auto bytes = std::string_view(scratch.data(), static_cast<std::size_t>(n));
    // Unlike readHeld, this hands a violation over rather than closing it. A full buffer is handed
    // over too, since a longer record could never be seen whole by peeking. complete is false
    // because no plaintext message has been received yet.
    if (firstTlsRecordStatus(bytes) != FirstMessage::kIncomplete ||
        bytes.size() >= scratch.size()) {
      handOver(it, false);
    }
  }

  void readHeld(int fd) {
    auto it = held.find(fd);
    if (it == held.end()) return;
    if (it->second.tls) {
      peekHeldTls(it);
      return;
    }
    ssize_t n;
    do {
      n = ::recv(fd, scratch.data(), scratch.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      closeHeld(it);
      return;
    }
    // This reference dies with the map entry, so each case that closes or hands over returns
    // straight away.
    std::string& received = it->second.received;
    received.append(scratch.data(), static_cast<std::size_t>(n));
    switch (firstMessageStatus(received)) {
      case FirstMessage::kViolation: closeHeld(it); return;
      case FirstMessage::kComplete: handOver(it, true); return;
      case FirstMessage::kIncomplete:
        if (received.size() >= kHoldCap) handOver(it, false);
        return;
    }
  }

  // Relies on the queue being in deadline order and stops at the first entry not yet due, so a
  // pass costs only what has expired.
  void expireDeadlines(SteadyTime now) {
    while (!deadlines.empty() && deadlines.front().at <= now) {
      const Deadline due = deadlines.front();
      deadlines.pop_front();
      auto it = held.find(due.fd);
      if (it == held.end() || it->second.serial != due.serial) continue;
      closeHeld(it);
      ++expiredSinceLine;
    }
    // Runs on each loop pass, so connections counted while the line was suppressed are reported by
    // a later one. tick is asked only when there is something to report, and its own count is
    // ignored because it counts calls, not connections.
    if (expiredSinceLine > 0 && expiryLine.tick(now)) {
      log::info(kScope, "closed ", std::exchange(expiredSinceLine, 0),
                " connection(s) that sent no complete first message within ",
                limits.frameTimeout.count(), " ms");
    }
  }

  // Milliseconds until the next deadline or the end of an accept pause; -1: none.
  int waitMillis(SteadyTime now) {
    // Stale entries at the front are dropped first, so the loop does not wake for a connection
    // that has already left.
    while (!deadlines.empty()) {
      const Deadline& front = deadlines.front();
      auto it = held.find(front.fd);
      if (it != held.end() && it->second.serial == front.serial) break;
      deadlines.pop_front();
    }
    std::optional<SteadyTime> next;
    if (!deadlines.empty()) next = deadlines.front().at;
    if (acceptPaused && (!next || acceptResumes < *next)) next = acceptResumes;
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounding up avoids spinning: 0.4 ms rounded down would be a wait of 0, repeated until the
    // deadline passed. The 60 s ceiling keeps the value within int, and waking early only makes
    // run compute the wait again.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<std::int64_t>(wait, 60'000));
  }
};

Reception::Reception(ReceptionSockets sockets, ConnectionLimits limits, OpenCounter openCount,
                     std::function<void()> onAdmitted, std::function<void()> onClosed,
                     ReadyFunction onReady)
    : state_(std::make_unique<State>()) {
  state_->sockets = sockets;
  state_->limits = limits;
  state_->openCount = std::move(openCount);
  state_->onAdmitted = std::move(onAdmitted);
  state_->onClosed = std::move(onClosed);
  state_->onReady = std::move(onReady);
}

// Closes what is still held and calls onClosed for each, so whatever that callback uses must
// outlive this object.
Reception::~Reception() {
  State& s = *state_;
  while (!s.held.empty()) s.closeHeld(s.held.begin());
}

Result<void> Reception::prepare() {
  State& s = *state_;
  s.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!s.epoll.valid()) {
    const int code = errno;
    log::error(kScope, "epoll_create1(): errno ", code);
    return fail(errorFromSocketErrno(code, Error::SocketFailed));
  }
  // A failure here is not an error; descriptorsExhausted then just pauses accepting.
  s.spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (int fd : {s.sockets.wake, s.sockets.tcp, s.sockets.local}) {
    // Negative descriptors stand for sockets that are not in use.
    if (fd < 0) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      const int code = errno;
      log::error(kScope, "epoll_ctl(): errno ", code);
      return fail(errorFromSocketErrno(code, Error::SocketFailed));
    }
  }
  return {};
}

// Returns true when the wake descriptor fires and false when accepting can no longer go on. In
// both cases held connections stay in State until the destructor closes them.
bool Reception::run() {
  State& s = *state_;
  epoll_event events[kMaxEvents];
  while (!s.stop) {
    int ready = ::epoll_wait(s.epoll.get(), events, kMaxEvents, s.waitMillis(Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      log::error(kScope, "epoll_wait(): errno ", errno, " — no longer accepting");
      return false;
    }
    for (int i = 0; i < ready && !s.stop; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s.sockets.wake) return true;
      if (fd == s.sockets.tcp || fd == s.sockets.local) {
        if ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0) {
          log::error(kScope, "listening socket failed (events 0x", events[i].events,
                     ") — no longer accepting");
          s.stop = true;
          break;
        }
        s.acceptFrom(fd, fd == s.sockets.tcp ? Transport::kTcp : Transport::kLocalSocket);
        continue;
      }
      s.readHeld(fd);
    }
    // Deadlines are checked after the events, so a first message that completes in the same pass
    // as its deadline is handed over rather than expired. The clock is read again because handling
    // the events took time.
    const SteadyTime now = Clock::now();
    s.expireDeadlines(now);
    s.resumeAcceptingWhenDue(now);
  }
  return false;
}

}  // namespace korvane::server::net
