/*
 * Turns the server's settings into a running replication role and swaps that role when leadership
 * moves. startReplication checks the settings, builds the config, loads the term and gives them to
 * a Role, which begins as leader or standby. Being fenced or promoted is reported through raise(),
 * and the Role's supervisor thread then makes the change. The threads share the pending event and
 * the two role pointers under mutex_, and one term object goes to each leader and standby started
 * here.
 */
#include "server/replication/replication_start.h"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/registry.h"
#include "server/replication/replication_channel.h"
#include "server/replication/replication_handshake.h"
#include "server/replication/replication_leader.h"
#include "server/replication/replication_standby.h"
#include "server/replication/replication_term.h"

namespace korvane::server::replication {

namespace {

constexpr std::string_view kMainScope = "main";
constexpr int kProbeMillis = 2000;

// The whole text must be a positive number that fits an int: "250" gives 250, while "250ms", "0",
// "-5" and an empty value give the fallback.
int environmentMillis(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  int value = 0;
  auto [end, ec] = std::from_chars(text, text + std::char_traits<char>::length(text), value);
  if (ec != std::errc() || *end != '\0' || value <= 0) return fallback;
  return value;
}

// A test hook: KORVANE_TEST_REPLICATION_CLOCK names a file holding a number of
// milliseconds, read as the standby's silence clock instead of the monotonic clock,
// so that an end-to-end test, not the machine's load, decides when the leader has been
// silent long enough. While the file is missing or holds no positive number the clock
// reads 0, and the standby counts no silence.
ReplicationClock testClockFromEnvironment() {
  const char* path = std::getenv("KORVANE_TEST_REPLICATION_CLOCK");
  if (path == nullptr || *path == '\0') return {};
  // The file is reopened on every reading, so a test moves the clock by rewriting it. The path is
  // copied, so a later change to the environment has no effect.
  return [file = std::string(path)]() -> std::int64_t {
    std::ifstream in(file);
    std::int64_t millis = 0;
    if (!(in >> millis) || millis < 0) return 0;
    return millis;
  };
}

// A non-empty environment variable wins, and the file is then not even opened. With neither source
// the result is an empty string, not an error; startReplication rejects it.
Result<std::string> readSecret(const std::optional<std::string>& file) {
  if (const char* secret = std::getenv("KORVANEDB_REPLICATION_SECRET"); secret && *secret) {
    return std::string(secret);
  }
  if (!file) return std::string();
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    log::error(log_scope::kReplication, "HA: cannot read replication_secret_file ", *file);
    return fail(Error::ReadFailed);
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Only line ends at the tail are dropped: "abc \r\n" becomes "abc ", so a trailing space counts
  // as part of the secret.
  std::string secret = text.str();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) return fail(Error::MissingReplicationSecret);
  return secret;
}

// A member of the fleet that leads in a term above ours: this server was a leader
// before it and must follow it now.
std::optional<FleetMember> findNewerLeader(const ReplicationConfig& config, std::uint64_t ourTerm) {
  // Members are probed one after another in fleet order, and the first with a higher term is
  // returned, not the one with the highest. One that cannot be reached or fails the handshake is
  // passed over.
  for (const FleetMember& member : config.fleet) {
    if (member.name == config.instanceName || member.replicationPort == 0) continue;
    auto channel =
        ReplicationChannel::connectTo(member.bindAddress, member.replicationPort, kProbeMillis);
    if (!channel) continue;
    (*channel)->setReceiveTimeout(kProbeMillis);
    auto theirTerm = standbyHandshake(**channel, config.trust, ourTerm);
    // An equal term is not newer: with ours at 4, a member at 4 is passed over and one at 5 is
    // returned.
    if (theirTerm && *theirTerm > ourTerm) return member;
  }
  return std::nullopt;
}

// Holds the current leader or standby and outlives each of them. The registry is kept by
// reference, so it must outlive the Role.
class Role final : public ReplicationRole {
 public:
  Role(storage::Registry& registry, ReplicationConfig config, std::shared_ptr<ReplicationTerm> term)
      : registry_(registry), config_(std::move(config)), term_(std::move(term)) {}
  ~Role() override { stop(); }

  // Looks for a newer leader before opening for writes by followers' streams, so a returning
  // former leader becomes a standby even though its settings say leader.
  Result<void> lead() {
    if (auto newer = findNewerLeader(config_, term_->current())) {
      log::warn(log_scope::kReplication, "HA: '", newer->name,
                "' leads in a later term — this server follows it");
      return follow(newer->bindAddress + ":" + std::to_string(newer->replicationPort));
    }
    auto leader = ReplicationLeader::start(registry_, config_, term_);
    if (!leader) return fail(leader.error());
    (*leader)->onFenced = [this](std::uint64_t) { raise(Event::kFenced); };
    {
      std::lock_guard lock(mutex_);
      leader_ = std::move(*leader);
    }
    log::info(kMainScope, "HA: primary, replication on :", config_.replicationPort);
    startSupervisor();
    return {};
  }

  Result<void> follow(const std::string& leaderAddress) {
    // The callback runs on the standby's own thread, so it only records the event; the supervisor
    // does the work.
    auto standby = ReplicationStandby::start(registry_, config_, leaderAddress, term_,
                                             [this] { raise(Event::kPromoted); });
    if (!standby) return fail(standby.error());
    {
      std::lock_guard lock(mutex_);
      standby_ = std::move(*standby);
    }
    log::info(kMainScope, "HA: standby, replicating from ", leaderAddress);
    startSupervisor();
    return {};
  }

  // A second call finds nothing to join or stop, so the destructor may follow an explicit stop().
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the pointers are taken: a role change still under way could otherwise store a
    // new leader or standby after they were emptied. This waits for that change to finish, its
    // probes included.
    if (supervisor_.joinable()) supervisor_.join();
    std::unique_ptr<ReplicationLeader> leader;
    std::unique_ptr<ReplicationStandby> standby;
    {
      // Only the move happens under mutex_. The stops run without it, because a callback arriving
      // meanwhile needs it in raise().
      std::lock_guard lock(mutex_);
      leader = std::move(leader_);
      standby = std::move(standby_);
    }
    if (standby) standby->stop();
    if (leader) leader->stop();
  }

 private:
  enum class Event { kNone, kFenced, kPromoted };

  // There is one slot, so an event raised before the supervisor has taken the previous one
  // replaces it.
  void raise(Event event) {
    {
      std::lock_guard lock(mutex_);
      event_ = event;
    }
    wake_.notify_all();
  }

  void startSupervisor() {
    // Assigning to a thread that is still joinable would terminate the process, so a running
    // supervisor is kept.
    if (!supervisor_.joinable()) supervisor_ = std::thread([this] { supervise(); });
  }

  // Role changes happen here, never on the thread of the leader or standby that is
  // being replaced.
  void supervise() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The condition is tested before sleeping, so an event raised before this thread started, or
      // while it was handling another, is not missed.
      wake_.wait(lock, [this] { return stopping_ || event_ != Event::kNone; });
      if (stopping_) return;
      const Event event = std::exchange(event_, Event::kNone);
      // The handlers lock mutex_ themselves, and it is not recursive.
      lock.unlock();
      if (event == Event::kFenced) onFenced();
      if (event == Event::kPromoted) onPromoted();
      lock.lock();
    }
  }

  void onFenced() {
    // Comes first, so that the databases are read-only before the slower steps of stopping the old
    // leader and probing the fleet.
    registry_.setStandby(true);
    std::unique_ptr<ReplicationLeader> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(leader_);
    }
    if (old) old->stop();
    if (auto newer = findNewerLeader(config_, term_->current())) {
      const std::string address = newer->bindAddress + ":" + std::to_string(newer->replicationPort);
      log::warn(log_scope::kReplication, "HA: following '", newer->name, "' at ", address);
      auto standby = ReplicationStandby::start(registry_, config_, address, term_,
                                               [this] { raise(Event::kPromoted); });
      if (standby) {
        std::lock_guard lock(mutex_);
        standby_ = std::move(*standby);
      }
    } else {
      log::warn(log_scope::kReplication, "HA: no newer primary found — staying read-only");
    }
  }

  void onPromoted() {
    // Without a replication port the promoted server serves its databases but starts no leader of
    // its own.
    if (config_.replicationPort == 0) return;
    // Uses the term object the standby held, so the leader starts with the term that promotion
    // raised.
    auto leader = ReplicationLeader::start(registry_, config_, term_);
    if (!leader) {
      log::error(log_scope::kReplication,
                 "failed to start replication server after promotion: error.",
                 errorName(leader.error()));
      return;
    }
    (*leader)->onFenced = [this](std::uint64_t) { raise(Event::kFenced); };
    std::lock_guard lock(mutex_);
    leader_ = std::move(*leader);
  }

  storage::Registry& registry_;
  ReplicationConfig config_;
  std::shared_ptr<ReplicationTerm> term_;
  // Guards stopping_, event_, leader_ and standby_.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Event event_ = Event::kNone;
  std::unique_ptr<ReplicationLeader> leader_;
  std::unique_ptr<ReplicationStandby> standby_;
  std::thread supervisor_;
};

}  // namespace

Result<ReplicationConfig> replicationConfigFor(const settings::ServerSettings& settings,
                                               const std::optional<settings::Fleet>& fleet) {
  ReplicationConfig config;
  config.instanceName = settings.instanceName;
  config.bindAddress = settings.bindAddress;
  config.replicationPort = settings.replicationPort;
  config.onPromote = settings.onPromote;
  auto secret = readSecret(settings.replicationSecretFile);
  if (!secret) return fail(secret.error());
  config.trust.secret = std::move(*secret);
  if (fleet) {
    for (const settings::InstanceConfig& instance : fleet->instances) {
      config.fleet.push_back(
          FleetMember{instance.instance, instance.bindAddress, instance.replicationPort});
    }
  }
  ReplicationTimings& timings = config.timings;
  timings.heartbeatMillis =
      environmentMillis("KORVANEDB_REPLICATION_HEARTBEAT_MS", timings.heartbeatMillis);
  timings.failoverBaseMillis =
      environmentMillis("KORVANEDB_FAILOVER_TIMEOUT_MS", timings.failoverBaseMillis);
  timings.failoverPerRankMillis =
      environmentMillis("KORVANEDB_FAILOVER_RANK_MS", timings.failoverPerRankMillis);
  timings.reconnectPauseMillis =
      environmentMillis("KORVANEDB_REPLICATION_RETRY_MS", timings.reconnectPauseMillis);
  // Must follow the reading of failoverBaseMillis. The tick is at most a tenth of that timeout but
  // is not pushed below 10 by it: a timeout of 500 caps it at 50, one of 60 at 10. A smaller
  // default stays.
  timings.watchdogTickMillis =
      std::min(timings.watchdogTickMillis, std::max(10, timings.failoverBaseMillis / 10));
  config.silenceClock = testClockFromEnvironment();
  return config;
}

// A null role with no error means standalone, which is also the result for an unknown role name.
// Settings are checked before the secret is read or the term loaded.
Result<std::unique_ptr<ReplicationRole>> startReplication(
    storage::Registry& registry, const settings::ServerSettings& settings,
    const std::optional<settings::Fleet>& fleet) {
  const std::string& role = settings.role;
  if (role == "standalone") return std::unique_ptr<ReplicationRole>();
  if (role != "leader" && role != "follower") {
    log::warn(kMainScope, "HA: unknown role '", role, "' — running standalone");
    return std::unique_ptr<ReplicationRole>();
  }
  if (role == "leader" && settings.replicationPort == 0) {
    log::error(kMainScope, "fleet.yaml role=leader requires replication_port");
    return fail(Error::MissingReplicationPort);
  }
  if (role == "follower" && !settings.leaderAddr) {
    log::error(kMainScope, "fleet.yaml role=follower requires leader_addr");
    return fail(Error::MissingLeaderAddr);
  }
  if (role == "follower") {
    // Parsed here only to report a bad address early; follow() is given the original text.
    if (auto address = parseLeaderAddress(*settings.leaderAddr); !address) {
      log::error(kMainScope, "HA: leader_addr '", *settings.leaderAddr,
                 "' is not host:port: error.", errorName(address.error()));
      return fail(address.error());
    }
  }
  auto config = replicationConfigFor(settings, fleet);
  if (!config) return fail(config.error());
  if (config->trust.secret.empty()) {
    log::error(kMainScope, "HA: role=", role,
               " needs the fleet's replication secret: set "
               "replication_secret_file: <path> in the instance (or KORVANEDB_REPLICATION_SECRET)");
    return fail(Error::MissingReplicationSecret);
  }
  auto term = ReplicationTerm::load(settings.resolvedDataDir);
  if (!term) return fail(term.error());
  auto started = std::make_unique<Role>(registry, std::move(*config), std::move(*term));
  if (role == "leader") {
    KORVANE_TRY_VOID(started->lead());
  } else {
    KORVANE_TRY_VOID(started->follow(*settings.leaderAddr));
  }
  return std::unique_ptr<ReplicationRole>(std::move(started));
}

}  // namespace korvane::server::replication
