/*
 * Streams the logs of tracked databases to standbys. The accept thread polls the listener together
 * with the handshake gate and starts one Session thread per registered standby, where a
 * StandbyStream repeats passes: succession list, snapshots of new databases, log growth, or a
 * heartbeat when the logs are quiet. tracked_ and members_ are shared under mutexes, each with a
 * version counter that spares sessions work when nothing changed. Clearing running_ ends the
 * loops; stop joins the accept thread before the sessions, so that none can be added while they
 * are being ended.
 */
#include "server/replication/replication_leader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/wal.h"
#include "server/replication/replication_channel.h"
#include "server/replication/replication_gate.h"
#include "server/replication/replication_messages.h"
#include "server/replication/replication_snapshot.h"

namespace korvane::server::replication {

namespace {
// Also bounds how long the accept thread takes to notice that running_ was cleared, and so how
// long stop waits for it in poll.
constexpr int kAcceptPollMillis = 200;
// Connections taken off the listener in one pass of the accept loop, at most.
constexpr int kAcceptsPerPass = 64;
// How long a pass waits for a writer to leave before it tries again next pass.
constexpr int kLogEndWaitMillis = 100;

// Returns a listening descriptor that the caller must close. With port 0 the kernel picks a free
// port, which start reads back.
Result<int> listenOn(const std::string& address, std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    return fail(Error::AddressNotAvailable);
  }
  // Non-blocking: a connection that goes away between the poll and the accept must
  // not hold the accept loop, which also moves every pending handshake on.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(Error::SocketFailed);
  // Lets a restarted server bind while connections of the earlier run are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    return fail(err == EADDRINUSE ? Error::AddressInUse : Error::BindFailed);
  }
  if (::listen(fd, 128) != 0) {
    ::close(fd);
    return fail(Error::ListenFailed);
  }
  return fd;
}

// One database as a session streams it.
struct SessionDatabase {
  std::string name;
  // The first log byte not yet sent; it has a meaning only within `generation`.
  std::uint64_t nextOffset = 0;
  std::uint64_t generation = 0;
  // Opened when the log first grows, then kept for later pieces. Entries are held by unique_ptr,
  // since a copy would close the descriptor twice.
  int walFd = -1;
  ~SessionDatabase() {
    if (walFd >= 0) ::close(walFd);
  }
};

}  // namespace

// Lives on the heap, so the pointer its thread holds stays good while sessions_ grows or the entry
// is moved out for joining.
struct ReplicationLeader::Session {
  std::string name;
  std::unique_ptr<ReplicationChannel> channel;
  std::thread thread;
  // The thread's last act is to set this, so joining a finished session takes next to no time.
  std::atomic<bool> done{false};
};

ReplicationLeader::ReplicationLeader(storage::Registry& registry, ReplicationConfig config,
                                     std::shared_ptr<ReplicationTerm> term)
    : registry_(registry), config_(std::move(config)), term_(std::move(term)) {}

Result<std::unique_ptr<ReplicationLeader>> ReplicationLeader::start(
    storage::Registry& registry, ReplicationConfig config, std::shared_ptr<ReplicationTerm> term) {
  // On loopback too: any local process could otherwise name itself a fleet member.
  if (config.trust.secret.empty()) {
    log::error(log_scope::kReplication, "HA: replication on ", config.bindAddress,
               " needs a replication secret (replication_secret_file or "
               "KORVANEDB_REPLICATION_SECRET)");
    return fail(Error::MissingReplicationSecret);
  }
  std::unique_ptr<ReplicationLeader> leader(
      new ReplicationLeader(registry, std::move(config), std::move(term)));
  // Only a warning: the leader still starts, and standbys get the succession list and heartbeats.
  if (registry.noWal) {
    log::warn(log_scope::kReplication, "HA: --no-wal is set — no databases will be replicated");
  }
  auto fd = listenOn(leader->config_.bindAddress, leader->config_.replicationPort);
  if (!fd) {
    log::error(log_scope::kReplication, "replication listen: error.", errorName(fd.error()));
    return fail(fd.error());
  }
  leader->listenFd_ = *fd;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&bound), &size);
  // Taken from the kernel, not the configuration, so that port 0 gives the port really in use.
  leader->port_ = ntohs(bound.sin_port);

  ReplicationLeader* self = leader.get();
  registry.forEachService([self](std::string_view name, storage::Service& service) {
    self->trackDatabase(name, service);
  });
  registry.setOpenHook([self](std::string_view name, storage::Service& service) {
    self->trackDatabase(name, service);
  });
  leader->hookInstalled_.store(true);
  leader->acceptThread_ = std::thread([self] { self->acceptLoop(); });
  log::info(log_scope::kReplication, "replication server on :", leader->port_);
  return leader;
}

ReplicationLeader::~ReplicationLeader() { stop(); }

// May run twice, as when the destructor follows an explicit call: the exchange, the joinable test
// and the -1 make the second run harmless. It must not run on the accept thread, which would then
// join itself.
void ReplicationLeader::stop() {
  running_.store(false);
  // The hook holds a bare pointer to this object, so it must be gone before the object is.
  if (hookInstalled_.exchange(false)) registry_.setOpenHook(nullptr);
  // Joined before the close below, because the accept thread polls and accepts on listenFd_.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  reapSessions(/*all=*/true);
}

void ReplicationLeader::trackDatabase(std::string_view name, storage::Service& service) {
  if (service.wal() == nullptr) {
    log::warn(log_scope::kReplication, "database '", name, "' has WAL disabled — not replicated");
    return;
  }
  std::lock_guard lock(trackedMutex_);
  // A name is listed once however often its database opens, and it stays listed after a close;
  // sessions skip it while it is closed.
  if (std::find(tracked_.begin(), tracked_.end(), name) == tracked_.end()) {
    tracked_.emplace_back(name);
    log::info(log_scope::kReplication, "replication: tracking database '", name, "'");
  }
  // Raised for a database opened again too: sessions then send it afresh.
  trackedVersion_.fetch_add(1);
}

std::vector<std::string> ReplicationLeader::trackedSnapshot() {
  // Returns a copy, so that sessions can send long snapshots without holding the lock.
  std::lock_guard lock(trackedMutex_);
  return tracked_;
}

void ReplicationLeader::fence(std::uint64_t higherTerm) {
  // Only the first higher term acts, so onFenced runs at most once.
  if (fenced_.exchange(true)) return;
  log::warn(log_scope::kReplication, "HA: a standby knows term ", higherTerm,
            " above this leader's term ", term_->current(),
            " — another server leads now; refusing writes");
  (void)term_->observe(higherTerm);
  // Ends the accept loop and the sessions without joining them. When the call comes from the
  // accept loop, onFenced runs on that thread and must leave stop to another.
  running_.store(false);
  if (onFenced) onFenced(higherTerm);
}

void ReplicationLeader::acceptLoop() {
  HandshakeGate gate(config_.trust);
  // Asked once a standby's proof holds: a later term than this leader's fences it.
  auto acceptTerm = [this](std::uint64_t standbyTerm) {
    // A leader at term 5 takes standbys at 5 or below; one at 6 fences it and is turned away.
    if (standbyTerm <= term_->current()) return true;
    fence(standbyTerm);
    return false;
  };
  std::vector<pollfd> polled;
  while (running_.load()) {
    polled.clear();
    // The listener is entry 0 and the gate's entries follow, hence the subspan(1) below.
    polled.push_back(pollfd{listenFd_, POLLIN, 0});
    gate.pollSet(polled);
    std::int64_t wait = gate.untilNextDeadline(monotonicMillis());
    // No deadline (-1) or one further off than 200 ms gives 200; a deadline 50 ms away gives 50.
    if (wait < 0 || wait > kAcceptPollMillis) wait = kAcceptPollMillis;
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait)) < 0) {
      // After a failed poll, for example one broken by a signal, the pass still runs with no
      // events, closing overdue handshakes and reaping sessions.
      for (pollfd& entry : polled) entry.revents = 0;
    }
    const std::int64_t now = monotonicMillis();
    // Must come before the accepts: admitting can evict the oldest connection, and the polled
    // entries would no longer line up with the gate's.
    for (RegisteredStandby& standby : gate.advance(std::span(polled).subspan(1), now, acceptTerm)) {
      startSession(std::move(standby));
    }
    if ((polled.front().revents & POLLIN) != 0) {
      // The listener is non-blocking, so accept4 fails once the queue is empty. The cap keeps a
      // rush of newcomers from holding up handshakes already under way.
      for (int taken = 0; taken < kAcceptsPerPass && running_.load(); ++taken) {
        UniqueFd accepted(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted.valid()) break;
        int one = 1;
        ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        gate.admit(std::move(accepted), term_->current(), now);
      }
    }
    reapSessions(/*all=*/false);
  }
}

void ReplicationLeader::startSession(RegisteredStandby standby) {
  // A fence raised in the same gate pass may come before this call. Returning closes the socket,
  // which the by-value parameter owns.
  if (!running_.load()) return;
  if (!config_.fleet.empty() && config_.member(standby.name) == nullptr) return;
  // The session reads and writes blocking, bounded by its own time-outs.
  const int fd = standby.socket.get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto session = std::make_unique<Session>();
  session->name = std::move(standby.name);
  session->channel = std::make_unique<ReplicationChannel>(std::move(standby.socket));
  Session* raw = session.get();
  {
    std::lock_guard lock(sessionsMutex_);
    sessions_.push_back(std::move(session));
  }
  // Started after the session is listed. No reaper can see it without its thread: reaping is done
  // by this same accept thread, or by stop once that thread has been joined.
  raw->thread = std::thread([this, raw] {
    runSession(*raw);
    raw->done.store(true);
  });
}

void ReplicationLeader::reapSessions(bool all) {
  std::vector<std::unique_ptr<Session>> ended;
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || (*it)->done.load()) {
        // Wakes a thread blocked on its socket, which could otherwise hold up the join below for
        // as long as the standby stays silent.
        if (all) (*it)->channel->interrupt();
        ended.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, so sessionsMutex_ is not held while a thread winds down.
  for (auto& session : ended) {
    if (session->thread.joinable()) session->thread.join();
  }
}

// The state of one standby's stream, used by its session thread alone; what the sessions share
// stays in the leader.
struct ReplicationLeader::StandbyStream {
  ReplicationLeader& leader;
  ReplicationChannel& channel;
  std::string name;
  // Encoded once with the term at the session's start, and also handed to sendSnapshot for use
  // during long snapshots.
  std::string heartbeat;
  // Starts at 0, while runSession raises the version before the first pass, so a new standby gets
  // the list at once.
  std::uint64_t membersSent = 0;
  std::uint64_t trackedSeen = 0;
  std::int64_t lastHeartbeat = 0;  // on the heartbeat clock
  std::vector<std::unique_ptr<SessionDatabase>> databases;

  // A snapshot of `database` for the standby; where its log continues.
  Result<LogPosition> snapshotOf(storage::Service& service, const std::string& database) {
    return sendSnapshot(channel, service, database, leader.registry_.folderFor(database),
                        leader.snapshotCounter_, heartbeat, leader.config_.timings.heartbeatMillis);
  }

  // The succession list, when it changed since it was last sent.
  Result<void> sendSuccession() {
    // Read before the list: a change that slips in between is sent now and once more on the next
    // pass. Read afterwards, it could be marked as sent without having been.
    const std::uint64_t version = leader.membersVersion_.load();
    if (version == membersSent) return {};
    std::lock_guard lock(leader.membersMutex_);
    KORVANE_TRY_VOID(channel.send(encodeSuccession(leader.members_, leader.term_->current())));
    membersSent = version;
    return {};
  }

  // A snapshot of each database this standby has not had yet.
  Result<void> sendNewDatabases() {
    const std::uint64_t version = leader.trackedVersion_.load();
    if (version == trackedSeen) return {};
    for (const std::string& database : leader.trackedSnapshot()) {
      bool known = std::any_of(databases.begin(), databases.end(),
                               [&](const auto& entry) { return entry->name == database; });
      if (known) continue;
      auto service = leader.registry_.lookup(database);
      // Safe to pass over, as opening the database again raises trackedVersion_ and brings this
      // scan back.
      if (!service || !*service || (*service)->closed()) continue;
      auto position = snapshotOf(**service, database);
      if (!position) return fail(position.error());
      auto entry = std::make_unique<SessionDatabase>();
      entry->name = database;
      // Log bytes are sent from where the snapshot ends, so the standby gets neither a gap nor a
      // repeat.
      entry->nextOffset = position->offset;
      entry->generation = position->generation;
      databases.push_back(std::move(entry));
    }
    trackedSeen = version;
    return {};
  }

  // What the log of `entry` gained since it was last sent, or a fresh snapshot when
  // the log was truncated; whether anything was sent.
  Result<bool> sendLogGrowth(SessionDatabase& entry, storage::Service& service,
                             const LogPosition& end) {
    // Either sign means the old offset is void. With 5000 bytes sent, a log cut and regrown to 300
    // shows by its length; one regrown to 6000 shows only by its generation.
    if (end.generation != entry.generation || end.offset < entry.nextOffset) {
      log::info(log_scope::kReplication, "HA: WAL for '", entry.name,
                "' was truncated; re-snapshotting standby '", name, "'");
      if (entry.walFd >= 0) {
        ::close(entry.walFd);
        // The path may now name another file, so the next growth opens it anew.
        entry.walFd = -1;
      }
      auto position = snapshotOf(service, entry.name);
      if (!position) return fail(position.error());
      entry.nextOffset = position->offset;
      entry.generation = position->generation;
      return true;
    }
    if (entry.nextOffset >= end.offset) return false;
    if (entry.walFd < 0) {
      const std::string& path = service.wal()->path();
      entry.walFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (entry.walFd < 0) {
        log::error(log_scope::kReplication, "open WAL ", path, ": error.ReadFailed");
        return fail(Error::ReadFailed);
      }
    }
    // At most one piece per database and pass, so a long log does not starve the others: a gap of
    // two and a half pieces takes three passes. Stopping at end.offset leaves out bytes a writer
    // may still be adding.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(end.offset - entry.nextOffset, kMaxWalPieceBytes));
    std::string piece(want, '\0');
    ssize_t got = ::pread(entry.walFd, piece.data(), want, static_cast<off_t>(entry.nextOffset));
    if (got < 0) return fail(Error::ReadFailed);
    if (got == 0) return false;
    piece.resize(static_cast<std::size_t>(got));
    KORVANE_TRY_VOID(
        channel.send(encodeNamedMessage(ReplicationMessageType::kWal, entry.name, piece)));
    // Moved on only after the send worked, and by what was read, which can be less than what was
    // asked for.
    entry.nextOffset += static_cast<std::uint64_t>(got);
    return true;
  }

  // What each log gained; whether anything was sent.
  Result<bool> sendLogs() {
    bool sent = false;
    for (auto it = databases.begin(); it != databases.end();) {
      SessionDatabase& entry = **it;
      // Looked up anew on each pass, because the database may have been closed or deleted since
      // the last one.
      auto service = leader.registry_.lookup(entry.name);
      if (!service || !*service || (*service)->closed()) {
        // Closed or deleted: sent afresh when it opens again.
        it = databases.erase(it);
        continue;
      }
      auto end = committedLogEnd(**service, kLogEndWaitMillis);
      if (!end) {
        // A writer that stays too long delays only its own database; this one is tried again on
        // the next pass.
        if (end.error() == Error::TraversalTimeout) {
          ++it;
          continue;
        }
        return fail(end.error());
      }
      auto grew = sendLogGrowth(entry, **service, *end);
      if (!grew) return fail(grew.error());
      sent = sent || *grew;
      ++it;
    }
    return sent;
  }

  // A heartbeat when one is due, then a pause before the next pass.
  Result<void> idle() {
    // One reading for the test and the record: a clock read again after the send
    // could already have moved on by the time the standby saw the heartbeat.
    const std::int64_t now = leader.config_.heartbeatNow();
    // With the default 5000 ms and a last heartbeat at 20000, a pass at 24990 sends none and one
    // at 25000 does.
    if (now - lastHeartbeat >= leader.config_.timings.heartbeatMillis) {
      KORVANE_TRY_VOID(channel.send(heartbeat));
      lastHeartbeat = now;
    }
    // An interrupt does not cut this sleep short, so idlePassMillis adds to the time stop may wait
    // for a session.
    std::this_thread::sleep_for(std::chrono::milliseconds(leader.config_.timings.idlePassMillis));
    return {};
  }

  // Snapshots go before log growth, because sendLogs covers only databases already in the list. A
  // pass that sent log bytes skips the pause, so a standby that is behind catches up at full
  // speed. The drain at the end also notices a standby that closed its side.
  Result<void> pass() {
    KORVANE_TRY_VOID(sendSuccession());
    KORVANE_TRY_VOID(sendNewDatabases());
    auto sent = sendLogs();
    if (!sent) return fail(sent.error());
    if (!*sent) KORVANE_TRY_VOID(idle());
    // The standby's replies are read and dropped.
    return channel.drainPending();
  }
};

void ReplicationLeader::runSession(Session& session) {
  ReplicationChannel& channel = *session.channel;
  const std::string& name = session.name;

  log::info(log_scope::kReplication, "standby '", name, "' connected");
  {
    std::lock_guard lock(membersMutex_);
    // Appended, so the succession list follows the order in which the standbys connected.
    members_.push_back(name);
  }
  membersVersion_.fetch_add(1);

  // The two zeros make the first pass look at both lists; taking the clock here puts the first
  // heartbeat a full interval later.
  StandbyStream stream{
      *this, channel, name, encodeHeartbeat(term_->current()), 0, 0, config_.heartbeatNow(), {}};
  while (running_.load()) {
    // Any failure ends the session. A standby that connects again starts with no databases on
    // record and so gets new snapshots.
    if (!stream.pass()) break;
  }

  log::info(log_scope::kReplication, "standby '", name, "' disconnected");
  stream.databases.clear();
  {
    std::lock_guard lock(membersMutex_);
    // Removes one entry only: if the same standby has already connected again, its newer entry
    // keeps the name in the list.
    if (auto it = std::find(members_.begin(), members_.end(), name); it != members_.end()) {
      members_.erase(it);
    }
  }
  // Makes the remaining sessions send the shortened list on their next pass.
  membersVersion_.fetch_add(1);
}

}  // namespace korvane::server::replication
