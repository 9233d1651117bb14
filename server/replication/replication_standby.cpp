/*
 * Keeps this server's databases in step with a leader and takes over when the leader falls silent.
 * One thread loops in run(): stream() holds a connection until it ends, then the time since
 * lastHeard_ decides between reconnecting and failover(). Beside each open stream a watchdog
 * thread interrupts the blocked read when the silence lasts too long. stop() clears running_
 * first, then wakes a pause or an open stream and joins the thread.
 */
#include "server/replication/replication_standby.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/wal.h"
#include "engine/storage/wal_format.h"
#include "server/replication/replication_channel.h"
#include "server/replication/replication_handshake.h"
#include "server/replication/replication_messages.h"
#include "server/settings/fleet_file.h"

extern char** environ;

namespace korvane::server::replication {

namespace {
constexpr int kConnectMillis = 3000;
constexpr std::size_t kWalBufferStart = 262144;
// A log record larger than this cannot come from a leader (its records are bounded
// far below it): the connection ends instead of the buffer growing without bound.
constexpr std::size_t kMaxWalBuffer = 256u << 20;

// A database's bytes received but not applied yet: whole records are applied as
// soon as they are complete.
struct WalStreamBuffer {
  std::string bytes;
  // Offset of the first byte not applied yet. Applied bytes stay in front of it and are dropped
  // later in one go, which saves moving the rest after each record.
  std::size_t start = 0;
};

}  // namespace

// Lives on stream()'s stack and is shared with the watchdog by reference, so the watchdog must be
// joined before stream() returns. stopMutex guards `stopped`; only the streaming thread touches
// the buffers. They start empty with each connection, so half a record from the last one can't run
// into the new stream.
struct ReplicationStandby::Connection {
  std::unique_ptr<ReplicationChannel> channel;
  std::map<std::string, WalStreamBuffer, std::less<>> buffers;
  std::mutex stopMutex;
  std::condition_variable stopWake;
  bool stopped = false;
};

Result<LeaderAddress> parseLeaderAddress(std::string_view text) {
  // The last colon splits the text, so "::1:7000" gives host "::1" and port 7000.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail(Error::InvalidLeaderAddr);
  auto port = settings::parsePortNumber(text.substr(colon + 1));
  if (!port) return fail(port.error());
  return LeaderAddress{std::string(text.substr(0, colon)), *port};
}

ReplicationStandby::ReplicationStandby(storage::Registry& registry, ReplicationConfig config,
                                       LeaderAddress leader, std::shared_ptr<ReplicationTerm> term,
                                       PromoteHandler onPromoted)
    : registry_(registry),
      config_(std::move(config)),
      term_(std::move(term)),
      onPromoted_(std::move(onPromoted)),
      leader_(std::move(leader)) {}

Result<std::unique_ptr<ReplicationStandby>> ReplicationStandby::start(
    storage::Registry& registry, ReplicationConfig config, std::string_view leaderAddress,
    std::shared_ptr<ReplicationTerm> term, PromoteHandler onPromoted) {
  auto leader = parseLeaderAddress(leaderAddress);
  if (!leader) return fail(leader.error());
  // On loopback too: without it the standby trusts whatever answers at the address.
  if (config.trust.secret.empty()) {
    log::error(log_scope::kReplication, "HA: following ", leaderAddress,
               " needs a replication secret (replication_secret_file or "
               "KORVANEDB_REPLICATION_SECRET)");
    return fail(Error::MissingReplicationSecret);
  }
  std::unique_ptr<ReplicationStandby> standby(new ReplicationStandby(
      registry, std::move(config), std::move(*leader), std::move(term), std::move(onPromoted)));
  // Set before the thread starts: promote() runs on that thread and clears the mode, and setting
  // it afterwards could undo a promotion.
  registry.setStandby(true);
  log::info(log_scope::kReplication, "standby mode: connecting to primary at ", leaderAddress);
  ReplicationStandby* self = standby.get();
  standby->thread_ = std::thread([self] { self->run(); });
  return standby;
}

ReplicationStandby::~ReplicationStandby() { stop(); }

void ReplicationStandby::stop() {
  running_.store(false);
  {
    // Taking the mutex after clearing running_ closes the gap in which pause() has tested the flag
    // but isn't asleep yet. Without it the notify could be missed and the pause would run its full
    // time.
    std::lock_guard lock(pauseMutex_);
  }
  pauseWake_.notify_all();
  {
    std::lock_guard lock(connectionMutex_);
    if (current_ != nullptr) current_->interrupt();
  }
  if (thread_.joinable()) thread_.join();
}

// A higher rank waits longer, so standbys earlier in the list get to act first. With a base of
// 10,000 ms and 5,000 ms per rank, rank 2 waits 20,000 ms.
int ReplicationStandby::failoverTimeoutMillis() const {
  return config_.timings.failoverBaseMillis +
         static_cast<int>(rank_.load()) * config_.timings.failoverPerRankMillis;
}

void ReplicationStandby::pause(int millis) {
  std::unique_lock lock(pauseMutex_);
  pauseWake_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return !running_.load(); });
}

void ReplicationStandby::run() {
  while (running_.load() && !promoted_.load()) {
    stream();
    if (promoted_.load() || !running_.load()) return;
    // A lost connection alone starts no failover: with a limit of 10 s, a loss 2 s after the last
    // message leads to a pause and a new try. While lastHeard_ is 0 there is no silence to
    // measure, and the standby just goes on reconnecting.
    const std::int64_t heard = lastHeard_.load();
    if (heard > 0 && config_.silenceNow() - heard >= failoverTimeoutMillis()) {
      log::warn(log_scope::kReplication, "primary absent >", failoverTimeoutMillis() / 1000,
                "s (rank ", rank_.load(), ") — attempting failover");
      if (failover()) return;
      // failover() has put another leader in leader_, which is tried at once, without the pause.
      continue;
    }
    pause(config_.timings.reconnectPauseMillis);
  }
}

void ReplicationStandby::stream() {
  LeaderAddress leader;
  {
    std::lock_guard lock(leaderMutex_);
    leader = leader_;
  }
  auto channel = ReplicationChannel::connectTo(leader.host, leader.port, kConnectMillis);
  if (!channel) return;
  Connection connection;
  connection.channel = std::move(*channel);
  ReplicationChannel& wire = *connection.channel;
  wire.setReceiveTimeout(kConnectMillis);
  auto leaderTerm = standbyHandshake(wire, config_.trust, term_->current());
  if (!leaderTerm) {
    log::warn(log_scope::kReplication, "HA: primary at ", leader.host, ":", leader.port,
              " failed the replication check: error.", errorName(leaderTerm.error()));
    return;
  }
  // With term 5 known here, a leader in term 4 has been superseded and is left, while one in term
  // 5 or above is followed.
  if (*leaderTerm < term_->current()) {
    log::warn(log_scope::kReplication, "HA: primary at ", leader.host, ":", leader.port,
              " leads in term ", *leaderTerm, ", below the term ", term_->current(),
              " this server knows — not following");
    return;
  }
  (void)term_->observe(*leaderTerm);
  wire.setReceiveTimeout(0);
  {
    std::lock_guard lock(connectionMutex_);
    // stop() clears running_ before it takes this mutex, so either the cleared flag is seen here
    // or stop() finds current_ set and interrupts it. Without this test the thread could enter a
    // read that stop() has missed.
    if (!running_.load()) return;
    current_ = &wire;
  }
  std::thread watchdogThread([this, &connection] { watchdog(connection); });
  auto ended = [&]() -> Result<void> {
    KORVANE_TRY_VOID(wire.send(encodeRegister(config_.instanceName)));
    while (running_.load()) {
      auto header = wire.readHeader();
      if (!header) {
        if (header.error() == Error::WouldBlock) {
          log::warn(log_scope::kReplication, "recv timeout — attempting failover (rank ",
                    rank_.load(), ")");
        }
        return fail(header.error());
      }
      // Any header counts as a sign of life, not only a heartbeat's.
      lastHeard_.store(config_.silenceNow());
      KORVANE_TRY_VOID(onMessage(connection, header->type, header->length));
    }
    return {};
  }();
  (void)ended;
  {
    // current_ points into `connection`, so it is cleared under the mutex before the channel is
    // destroyed; stop() can then never interrupt a channel that is gone.
    std::lock_guard lock(connectionMutex_);
    current_ = nullptr;
  }
  {
    std::lock_guard lock(connection.stopMutex);
    connection.stopped = true;
  }
  connection.stopWake.notify_all();
  watchdogThread.join();
}

// The time is refreshed before the count drops, so a watchdog that sees no work in hand also sees
// the new time. In the other order it could take the work's own duration for silence and cut the
// connection.
ReplicationStandby::OwnWork::~OwnWork() {
  standby_.lastHeard_.store(standby_.config_.silenceNow());
  standby_.ownWork_.fetch_sub(1);
}

void ReplicationStandby::watchdog(Connection& connection) {
  std::unique_lock lock(connection.stopMutex);
  while (!connection.stopped) {
    connection.stopWake.wait_for(lock,
                                 std::chrono::milliseconds(config_.timings.watchdogTickMillis));
    if (connection.stopped) return;
    if (ownWork_.load() > 0) continue;
    const std::int64_t heard = lastHeard_.load();
    if (heard > 0 && config_.silenceNow() - heard >= failoverTimeoutMillis()) {
      log::warn(log_scope::kReplication, "watchdog: no heartbeat — closing stream to unblock");
      // The interrupt makes the blocked read in stream() fail; run() then measures the silence
      // again and decides on the failover. The watchdog itself changes no role.
      connection.channel->interrupt();
      return;
    }
  }
}

Result<void> ReplicationStandby::onMessage(Connection& connection, std::uint8_t type,
                                           std::uint32_t length) {
  ReplicationChannel& wire = *connection.channel;
  // Checked before any body is read, so a wrong header can't ask for a buffer of up to 4 GiB.
  if (length > kMaxReplicationBody) return fail(Error::MessageTooLarge);
  switch (static_cast<ReplicationMessageType>(type)) {
    case ReplicationMessageType::kWal: {
      auto body = wire.readBody(length);
      if (!body) return fail(body.error());
      return applyWal(connection, *body);
    }
    case ReplicationMessageType::kHeartbeat: {
      auto body = wire.readBody(length);
      if (!body) return fail(body.error());
      // A heartbeat without a term counts as term 0. With term 4 known, a 3 ends the connection
      // and a 4 gets a reply.
      if (parseHeartbeatTerm(*body) < term_->current()) {
        log::warn(log_scope::kReplication,
                  "HA: heartbeat from a primary of an older term — leaving it");
        return fail(Error::ReplicationRefused);
      }
      return wire.send(encodeReplicationMessage(ReplicationMessageType::kHeartbeatReply));
    }
    case ReplicationMessageType::kSnapshotBegin: {
      auto body = wire.readBody(length);
      if (!body) return fail(body.error());
      return receiveSnapshot(connection, *body);
    }
    case ReplicationMessageType::kSuccession: {
      auto body = wire.readBody(length);
      if (!body) return fail(body.error());
      auto succession = parseSuccession(*body);
      // An unreadable list is dropped without ending the connection, and the earlier rank stays in
      // force.
      if (!succession) {
        log::warn(log_scope::kReplication, "bad MSG_SUCCESSION payload: error.",
                  errorName(succession.error()));
        return {};
      }
      succession_ = std::move(succession->members);
      std::uint32_t rank = 0;
      // The index is the rank: in the list a, b, c, server c gets 2. The own name is cut to 64
      // bytes because encodeRegister() sends no more than that, and a longer one would not match.
      for (std::size_t i = 0; i < succession_.size(); ++i) {
        if (succession_[i] ==
            std::string_view(config_.instanceName).substr(0, kMaxInstanceNameBytes)) {
          rank = static_cast<std::uint32_t>(i);
          break;
        }
      }
      rank_.store(rank);
      return {};
    }
    // The body is read past, so that the next read starts at a header again.
    default: return wire.discard(length);
  }
}

Result<void> ReplicationStandby::applyWal(Connection& connection, std::string_view body) {
  auto named = parseNamedBody(body);
  if (!named) return fail(named.error());
  if (!isPlainDatabaseName(named->name)) return fail(Error::BadPathName);
  WalStreamBuffer& buffer = connection.buffers[named->name];
  if (buffer.bytes.capacity() < kWalBufferStart) buffer.bytes.reserve(kWalBufferStart);
  // Applied bytes are dropped when nothing else is left or when the append would outgrow the
  // capacity. With a capacity of 262,144, 250,000 bytes held, 200,000 of them applied, and 30,000
  // arriving, the 50,000 still waiting move to the front and no new allocation is needed.
  if (buffer.start > 0 && buffer.start == buffer.bytes.size()) {
    buffer.bytes.clear();
    buffer.start = 0;
  } else if (buffer.start > 0 &&
             buffer.bytes.size() + named->data.size() > buffer.bytes.capacity()) {
    buffer.bytes.erase(0, buffer.start);
    buffer.start = 0;
  }
  if (buffer.bytes.size() - buffer.start + named->data.size() > kMaxWalBuffer) {
    return fail(Error::MessageTooLarge);
  }
  buffer.bytes.append(named->data);

  auto service = registry_.lookup(named->name);
  if (!service) return fail(service.error());
  if (!*service) {
    auto opened = registry_.initDatabase(named->name, std::nullopt, storage::OpenMode::kFromLeader);
    if (!opened) return fail(opened.error());
    *service = *opened;
  }
  std::string_view pending = std::string_view(buffer.bytes).substr(buffer.start);
  std::size_t skip = 0;
  if ((*service)->graph().layout() == storage::StorageLayout::kLayoutB && pending.size() > 4 &&
      pending.starts_with(storage::kWalMagic)) {
    skip = storage::kWalHeaderSize;
  }
  std::size_t run = skip;
  // A record is a 4-byte length and then that many bytes. With 30 bytes pending and records of 10
  // and 20 bytes, the walk takes 14, sees that the next record needs 24 where 16 are left, and
  // leaves it for the next piece.
  while (pending.size() - run >= 4) {
    const std::uint32_t recordLength = loadLe32(pending.data() + run);
    if (recordLength == 0 || pending.size() - run - 4 < recordLength) break;
    run += 4 + recordLength;
  }
  if (run > skip) {
    // Nothing is read from the connection during a long apply; OwnWork keeps the watchdog from
    // taking that for the leader's silence.
    OwnWork applying(*this);
    auto hold = (*service)->holdForWriting();
    if (!hold) return fail(hold.error());
    auto applied = storage::applyWalRecords(pending.substr(skip, run - skip), (*service)->graph());
    if (!applied) return fail(applied.error());
  }
  // Reached only when the records were applied. After a failure the connection ends and its
  // buffers go with it.
  buffer.start += run;
  return {};
}

Result<void> ReplicationStandby::receiveSnapshot(Connection& connection, std::string_view body) {
  ReplicationChannel& wire = *connection.channel;
  auto named = parseNamedBody(body);
  if (!named) return fail(named.error());
  if (named->data.size() != 8) return fail(Error::BadTaggedMessage);
  if (!isPlainDatabaseName(named->name)) return fail(Error::BadPathName);
  const std::string& database = named->name;
  log::info(log_scope::kReplication, "HA: receiving snapshot for '", database,
            "' (WAL base=", loadLe64(named->data.data()), ")");
  auto service = registry_.initDatabase(database, std::nullopt, storage::OpenMode::kFromLeader);
  if (!service) return fail(service.error());
  // This handle is let go at once, so it doesn't keep the database in use while
  // replaceDatabaseFile() swaps the file.
  service->reset();
  const std::string incoming = registry_.folderFor(database) + "/snap_incoming.tmp";
  int fd = ::open(incoming.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::WriteFailed);
  auto received = [&]() -> Result<void> {
    for (;;) {
      auto header = wire.readHeader();
      if (!header) return fail(header.error());
      lastHeard_.store(config_.silenceNow());
      if (header->length > kMaxReplicationBody) return fail(Error::MessageTooLarge);
      if (header->type == static_cast<std::uint8_t>(ReplicationMessageType::kSnapshotEnd)) {
        return wire.discard(header->length);
      }
      // Other messages between chunks, heartbeats included, are read past without a reply.
      if (header->type != static_cast<std::uint8_t>(ReplicationMessageType::kSnapshotChunk)) {
        KORVANE_TRY_VOID(wire.discard(header->length));
        continue;
      }
      auto chunk = wire.readBody(header->length);
      if (!chunk) return fail(chunk.error());
      OwnWork writing(*this);
      std::string_view rest = *chunk;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(Error::WriteFailed);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }();
  OwnWork installing(*this);
  // The file is flushed before it takes the database's place, so a crash after the swap can't
  // leave a database whose pages never reached the disk. Errors are looked at after the close, so
  // the descriptor is released either way.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!received) return fail(received.error());
  if (!synced) return fail(Error::WriteFailed);
  log::info(log_scope::kReplication, "HA: snapshot received for '", database,
            "', reloading database");
  auto reopened = registry_.replaceDatabaseFile(database, incoming);
  if (!reopened) return fail(reopened.error());
  log::info("service", "HA: database reloaded from leader snapshot");
  // Bytes buffered before the snapshot belong to an earlier stretch of the log. Half a record left
  // here would be joined to the resumed stream and shift every length read after it.
  if (auto it = connection.buffers.find(database); it != connection.buffers.end()) {
    it->second.bytes.clear();
    it->second.start = 0;
  }
  log::info(log_scope::kReplication, "HA: '", database, "' reloaded, resuming WAL stream");
  return {};
}

bool ReplicationStandby::failover() {
  const std::uint32_t rank = rank_.load();
  if (rank > 0 && !config_.fleet.empty()) {
    // Only servers ahead in the succession are tried, in order, and a connection that opens is
    // enough to adopt one; its term is checked by the handshake in the next stream(). Rank 0 or an
    // empty fleet goes straight to promotion.
    for (std::uint32_t i = 0; i < rank && i < succession_.size(); ++i) {
      const std::string& name = succession_[i];
      if (name == config_.instanceName) continue;
      const FleetMember* member = config_.member(name);
      if (member == nullptr || member->replicationPort == 0) continue;
      auto probe = ReplicationChannel::connectTo(member->bindAddress, member->replicationPort,
                                                 kConnectMillis);
      if (!probe) continue;
      log::info(log_scope::kReplication, "failover: adopting '", name, "' (", member->bindAddress,
                ":", member->replicationPort, ") as new leader");
      {
        std::lock_guard lock(leaderMutex_);
        leader_ = LeaderAddress{member->bindAddress, member->replicationPort};
      }
      // Gives the new leader a full timeout from now. With the old time, one failed connection
      // would start another failover at once.
      lastHeard_.store(config_.silenceNow());
      return false;
    }
  }
  promote();
  return true;
}

void ReplicationStandby::promote() {
  // The term is raised before standby mode is lifted, so no write is accepted under the old
  // number.
  auto term = term_->advance();
  if (!term) {
    log::error(log_scope::kReplication, "HA: cannot record the new term: error.",
               errorName(term.error()), " — staying a standby");
    return;
  }
  promoted_.store(true);
  registry_.setStandby(false);
  log::info(log_scope::kReplication, "promoted to leader — now accepting writes (term ", *term,
            ")");
  // Handler and command both run on the standby's own thread. The handler must not call stop(),
  // which would join that same thread, and a stop() from elsewhere waits until the command has
  // ended.
  if (onPromoted_) onPromoted_();
  if (config_.onPromote) runOnPromote(*config_.onPromote);
}

// The operator's command from the fleet file, through the system shell.
void ReplicationStandby::runOnPromote(const std::string& command) {
  log::info(log_scope::kReplication, "running on_promote hook: ", command);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t child = 0;
  int rc = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  if (rc != 0) {
    log::error(log_scope::kReplication, "on_promote hook failed to spawn: error.SpawnFailed");
    return;
  }
  int status = 0;
  // A signal can cut the wait short, so EINTR means waiting again; giving up there would leave the
  // child unreaped.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      log::error(log_scope::kReplication, "on_promote hook wait failed: error.Unexpected");
      return;
    }
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) != 0) {
      log::warn(log_scope::kReplication, "on_promote hook exited with code ", WEXITSTATUS(status));
    }
  } else if (WIFSIGNALED(status)) {
    log::warn(log_scope::kReplication, "on_promote hook terminated abnormally: signal ",
              WTERMSIG(status));
  } else {
    log::warn(log_scope::kReplication, "on_promote hook terminated abnormally: status ", status);
  }
}

}  // namespace korvane::server::replication
