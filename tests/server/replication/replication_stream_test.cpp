// A leader and a standby in one process, each with its own Registry and data folder,
// over loopback TCP.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <tuple>

#include "engine/query/script_execution.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/wal.h"
#include "faulty_link.h"
#include "replication_test_node.h"
#include "server/replication/replication_channel.h"
#include "server/replication/replication_handshake.h"
#include "server/replication/replication_leader.h"
#include "server/replication/replication_messages.h"
#include "server/replication/replication_standby.h"
#include "server/replication/replication_start.h"
#include "server/replication/replication_term.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::server::replication {
namespace {

using namespace std::chrono_literals;

struct StreamNode : ReplicationTestNode {
  std::int64_t count() {
    auto result = run("g.V().count()");
    if (!result.ok()) return -1;
    const values::GremlinValue* value = &result.value;
    if (const auto* list = result.value.getIf<values::ValueKind::kList>()) {
      if (list->items.size() != 1) return -1;
      value = &list->items[0];
    }
    if (const auto* n = value->getIf<values::ValueKind::kLong>()) return *n;
    if (const auto* n = value->getIf<values::ValueKind::kInt>()) return *n;
    return -1;
  }
};

replication::ReplicationConfig quickConfig(std::string instance,
                                           std::string secret = "a fleet secret") {
  replication::ReplicationConfig config;
  config.instanceName = std::move(instance);
  config.bindAddress = "127.0.0.1";
  config.replicationPort = 0;
  config.trust.secret = std::move(secret);
  config.timings.heartbeatMillis = 200;
  config.timings.idlePassMillis = 10;
  // A standby here fails over only where a test moves its clock.
  config.silenceClock = MadeUpClock().reader();
  config.timings.failoverBaseMillis = 1000;
  config.timings.reconnectPauseMillis = 100;
  config.timings.watchdogTickMillis = 50;
  return config;
}

using korvane::testing::eventually;

std::string address(const replication::ReplicationLeader& leader) {
  return "127.0.0.1:" + std::to_string(leader.port());
}

TEST(ReplicationStream, WritesOnTheLeaderReachTheStandbyWhichRefusesItsOwn) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  StreamNode leaderNode;
  StreamNode standbyNode;
  ASSERT_TRUE(leaderNode.run("g.addV('person').property('name','before')").ok());
  auto leader = replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a"),
                                                      leaderNode.term);
  ASSERT_TRUE(leader) << errorName(leader.error());
  auto standby = replication::ReplicationStandby::start(
      *standbyNode.registry, quickConfig("b"), address(**leader), standbyNode.term, nullptr);
  ASSERT_TRUE(standby);

  // The snapshot brings what was there before the standby connected.
  ASSERT_TRUE(eventually([&] { return standbyNode.count() == 1; }));
  // A log growth of well over 32 KiB in one transaction arrives in pieces.
  std::string big = "g.addV('person').property('blob','" + std::string(100000, 'x') + "')";
  ASSERT_TRUE(leaderNode.run(big).ok());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(leaderNode.run("g.addV('person')").ok());
  ASSERT_TRUE(eventually([&] { return standbyNode.count() == 22; }));
  auto blob = standbyNode.run("g.V().has('blob').values('blob').count()");
  ASSERT_TRUE(blob.ok());

  auto refused = standbyNode.run("g.addV('person')");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(*refused.error, Error::StandbyReadOnly);

  EXPECT_TRUE(logs.contains("[info] (replication): replication server on :"));
  EXPECT_TRUE(logs.contains("[info] (replication): replication: tracking database 'local'"));
  EXPECT_TRUE(logs.contains("[info] (replication): standby 'b' connected"));
  EXPECT_TRUE(logs.contains("HA: starting compact snapshot of 'local' (WAL offset="));
  EXPECT_TRUE(logs.contains("HA: receiving snapshot for 'local' (WAL base="));
  EXPECT_TRUE(logs.contains("HA: snapshot received for 'local', reloading database"));
  EXPECT_TRUE(logs.contains("[info] (service): HA: database reloaded from leader snapshot"));
  EXPECT_TRUE(logs.contains("HA: 'local' reloaded, resuming WAL stream"));

  (*standby)->stop();
  (*leader)->stop();
  // No snapshot folder stays behind.
  for (const auto& entry :
       std::filesystem::directory_iterator(leaderNode.folder / "data" / "local")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("snap_")) << entry.path();
  }
}

TEST(ReplicationStream, AStandbyWithTheWrongSecretReceivesNothing) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  StreamNode leaderNode;
  StreamNode standbyNode;
  ASSERT_TRUE(leaderNode.run("g.addV('person')").ok());
  auto leader = replication::ReplicationLeader::start(
      *leaderNode.registry, quickConfig("a", "right secret"), leaderNode.term);
  ASSERT_TRUE(leader);
  auto standby = replication::ReplicationStandby::start(
      *standbyNode.registry, quickConfig("b", "wrong secret"), address(**leader), standbyNode.term,
      nullptr);
  ASSERT_TRUE(standby);
  // Refused, and refused again when it tried once more; once both sides have stopped,
  // nothing of theirs runs on, so what they left is all they did.
  ASSERT_TRUE(eventually([&] { return logs.count("failed the replication check") >= 2; }));
  (*standby)->stop();
  (*leader)->stop();
  EXPECT_FALSE(logs.contains("standby 'b' connected"));
  EXPECT_FALSE(std::filesystem::exists(standbyNode.folder / "data" / "local" / "data.mdb"));
}

// Every link needs the fleet secret, on loopback too: neither side starts without
// one, and a local process that offers no proof gets nothing but the greeting.
TEST(ReplicationStream, NoLinkWithoutTheFleetSecretOnLoopbackEither) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  StreamNode leaderNode;
  EXPECT_EQ(replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a", ""),
                                                  leaderNode.term)
                .error(),
            Error::MissingReplicationSecret);
  EXPECT_EQ(replication::ReplicationStandby::start(*leaderNode.registry, quickConfig("b", ""),
                                                   "127.0.0.1:9", leaderNode.term, nullptr)
                .error(),
            Error::MissingReplicationSecret);

  settings::ServerSettings settings;
  settings.role = "leader";
  settings.replicationPort = 1;
  settings.resolvedDataDir = (leaderNode.folder / "data").string();
  EXPECT_EQ(replication::startReplication(*leaderNode.registry, settings, std::nullopt).error(),
            Error::MissingReplicationSecret);
  EXPECT_TRUE(logs.contains("set replication_secret_file: <path> in the instance"));

  ASSERT_TRUE(leaderNode.run("g.addV('person').property('name','private')").ok());
  auto leader = replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a"),
                                                      leaderNode.term);
  ASSERT_TRUE(leader);
  auto channel = replication::ReplicationChannel::connectTo("127.0.0.1", (*leader)->port(), 2000);
  ASSERT_TRUE(channel);
  (*channel)->setReceiveTimeout(static_cast<int>(korvane::testing::kHangGuard.count()));
  char greeting[4 + 1 + 32 + 8];
  ASSERT_TRUE((*channel)->readExact(greeting, sizeof greeting));
  // A challenge, a proof of zeros and a term.
  ASSERT_TRUE((*channel)->send(std::string(32 + 32 + 8, '\0')));
  char more[1];
  EXPECT_FALSE((*channel)->readExact(more, 1)) << "the leader sent more than its greeting";
  EXPECT_FALSE(logs.contains("standby '"));
  (*leader)->stop();
}

// Accounts belong to one server: a snapshot carries none of the leader's (not even
// its freed pages hold them), and the standby keeps its own.
TEST(ReplicationStream, UserRecordsNeverLeaveTheLeader) {
  for (auto layout : {storage::StorageLayout::kLayoutA, storage::StorageLayout::kLayoutB}) {
    SCOPED_TRACE(layout == storage::StorageLayout::kLayoutA ? "Layout A" : "Layout B");
    StreamNode leaderNode;
    StreamNode standbyNode;
    leaderNode.registry->newDatabaseLayout = layout;
    standbyNode.registry->newDatabaseLayout = layout;
    ASSERT_TRUE(leaderNode.run("g.addV('person')").ok());
    auto leaderLocal = leaderNode.registry->initDatabase("local");
    ASSERT_TRUE(leaderLocal);
    ASSERT_TRUE((*leaderLocal)->backend().addUser("leaderonly", "pw", storage::kCapabilityAdmin));
    auto standbyLocal = standbyNode.registry->initDatabase("local");
    ASSERT_TRUE(standbyLocal);
    ASSERT_TRUE((*standbyLocal)->backend().addUser("standbyown", "pw", storage::kCapabilityRead));
    standbyLocal->reset();

    auto leader = replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a"),
                                                        leaderNode.term);
    ASSERT_TRUE(leader);
    auto standby = replication::ReplicationStandby::start(
        *standbyNode.registry, quickConfig("b"), address(**leader), standbyNode.term, nullptr);
    ASSERT_TRUE(standby);
    ASSERT_TRUE(eventually([&] { return standbyNode.count() == 1; }));
    (*standby)->stop();
    (*leader)->stop();

    auto local = standbyNode.registry->initDatabase("local");
    ASSERT_TRUE(local);
    EXPECT_EQ((*local)->backend().listUsers().value(), std::vector<std::string>{"standbyown"});
    EXPECT_FALSE((*local)->backend().verifyUser("leaderonly", "pw").value());
    EXPECT_TRUE((*local)->backend().verifyUser("standbyown", "pw").value());
    std::ifstream file(standbyNode.folder / "data" / "local" / "data.mdb", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(bytes.find("leaderonly"), std::string::npos);
  }
}

TEST(ReplicationStream, AStandbyOfALaterTermFencesTheLeader) {
  StreamNode leaderNode;
  StreamNode standbyNode;
  ASSERT_TRUE(standbyNode.term->observe(5));
  ASSERT_TRUE(leaderNode.run("g.addV('person')").ok());
  auto leader = replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a"),
                                                      leaderNode.term);
  ASSERT_TRUE(leader);
  std::atomic<std::uint64_t> fencedAt{0};
  (*leader)->onFenced = [&](std::uint64_t term) { fencedAt.store(term); };
  auto standby = replication::ReplicationStandby::start(
      *standbyNode.registry, quickConfig("b"), address(**leader), standbyNode.term, nullptr);
  ASSERT_TRUE(standby);
  ASSERT_TRUE(eventually([&] { return fencedAt.load() == 5; }));
  EXPECT_EQ(leaderNode.term->current(), 5u);
  (*standby)->stop();
  (*leader)->stop();
}

TEST(ReplicationStream, ASilentLeaderIsLeftAndTheStandbyPromotes) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  StreamNode leaderNode;
  StreamNode standbyNode;
  ASSERT_TRUE(leaderNode.run("g.addV('person')").ok());
  auto leader = replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a"),
                                                      leaderNode.term);
  ASSERT_TRUE(leader);
  replication::ReplicationConfig config = quickConfig("b");
  MadeUpClock clock;
  config.silenceClock = clock.reader();
  config.timings.failoverBaseMillis = 600;
  config.onPromote = "exit 3";
  std::atomic<bool> promoted{false};
  auto standby =
      replication::ReplicationStandby::start(*standbyNode.registry, config, address(**leader),
                                             standbyNode.term, [&] { promoted.store(true); });
  ASSERT_TRUE(standby);
  ASSERT_TRUE(eventually([&] { return standbyNode.count() == 1; }));
  (*leader)->stop();
  // However long the machine took so far, the leader has not been silent yet.
  EXPECT_FALSE(promoted.load());
  EXPECT_FALSE(logs.contains("attempting failover"));
  clock.advance(600ms);
  ASSERT_TRUE(eventually([&] { return promoted.load(); }));
  EXPECT_TRUE(logs.contains("attempting failover"));
  EXPECT_TRUE(logs.contains("promoted to leader — now accepting writes"));
  ASSERT_TRUE(eventually([&] { return logs.contains("on_promote hook exited with code 3"); }));
  EXPECT_EQ(standbyNode.term->current(), leaderNode.term->current() + 1);
  EXPECT_TRUE(standbyNode.run("g.addV('person')").ok());
  EXPECT_EQ(standbyNode.count(), 2);
  (*standby)->stop();
}

}  // namespace
}  // namespace korvane::server::replication

namespace korvane::server::replication {
namespace {

// A standby written by hand: what the leader sends, message by message.
TEST(ReplicationSession, SuccessionThenSnapshotThenLogInPiecesThenHeartbeats) {
  StreamNode leaderNode;
  ASSERT_TRUE(leaderNode.run("g.addV('person')").ok());
  // Idle heartbeats are spaced on a clock that moves only when this test moves it.
  MadeUpClock beats;
  replication::ReplicationConfig leaderConfig = quickConfig("a");
  leaderConfig.heartbeatClock = beats.reader();
  auto leader =
      replication::ReplicationLeader::start(*leaderNode.registry, leaderConfig, leaderNode.term);
  ASSERT_TRUE(leader);
  auto channel = replication::ReplicationChannel::connectTo("127.0.0.1", (*leader)->port(), 3000);
  ASSERT_TRUE(channel);
  replication::ReplicationChannel& wire = **channel;
  wire.setReceiveTimeout(static_cast<int>(korvane::testing::kHangGuard.count()));
  ASSERT_TRUE(replication::standbyHandshake(wire, quickConfig("b").trust, 0));
  ASSERT_TRUE(wire.send(replication::encodeRegister("b")));

  auto next = [&]() -> std::pair<std::uint8_t, std::string> {
    auto header = wire.readHeader();
    EXPECT_TRUE(header);
    if (!header) return {0, {}};
    auto body = wire.readBody(header->length);
    EXPECT_TRUE(body);
    return {header->type, body ? *body : std::string()};
  };
  auto [firstType, firstBody] = next();
  EXPECT_EQ(firstType, static_cast<std::uint8_t>(replication::ReplicationMessageType::kSuccession));
  auto succession = replication::parseSuccession(firstBody);
  ASSERT_TRUE(succession);
  EXPECT_EQ(succession->members, std::vector<std::string>{"b"});
  // While the leader prepares the copy it sends heartbeats, as many as the copy takes.
  auto [beginType, beginBody] = next();
  while (beginType == static_cast<std::uint8_t>(replication::ReplicationMessageType::kHeartbeat)) {
    std::tie(beginType, beginBody) = next();
  }
  EXPECT_EQ(beginType,
            static_cast<std::uint8_t>(replication::ReplicationMessageType::kSnapshotBegin));
  for (;;) {
    auto [type, body] = next();
    if (type == static_cast<std::uint8_t>(replication::ReplicationMessageType::kSnapshotEnd)) break;
    ASSERT_EQ(type, static_cast<std::uint8_t>(replication::ReplicationMessageType::kSnapshotChunk));
    EXPECT_LE(body.size(), replication::kMaxSnapshotChunkBytes);
  }

  // One transaction that grows the log by well over 3 × 32 KiB.
  ASSERT_TRUE(
      leaderNode.run("g.addV('person').property('blob','" + std::string(100000, 'x') + "')").ok());
  std::vector<std::size_t> pieces;
  std::size_t total = 0;
  storage::Wal* wal = (*leaderNode.registry->lookup("local"))->wal();
  while (total == 0 || pieces.back() == replication::kMaxWalPieceBytes) {
    auto [type, body] = next();
    if (type == static_cast<std::uint8_t>(replication::ReplicationMessageType::kHeartbeat))
      continue;
    ASSERT_EQ(type, static_cast<std::uint8_t>(replication::ReplicationMessageType::kWal));
    auto named = replication::parseNamedBody(body);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "local");
    pieces.push_back(named->data.size());
    total += named->data.size();
  }
  ASSERT_GE(pieces.size(), 4u);
  EXPECT_EQ(pieces[0], replication::kMaxWalPieceBytes);
  EXPECT_EQ(total % replication::kMaxWalPieceBytes, pieces.back());
  EXPECT_LE(total, wal->endOffset());

  // Idle: no heartbeat before the interval has passed on the leader's clock. Short of
  // it by a millisecond, the leader passes idle between writes and sends only their log.
  const auto heartbeat = static_cast<std::uint8_t>(replication::ReplicationMessageType::kHeartbeat);
  const auto log = static_cast<std::uint8_t>(replication::ReplicationMessageType::kWal);
  beats.advance(199ms);
  for (int write = 0; write < 3; ++write) {
    ASSERT_TRUE(leaderNode.run("g.addV('idle')").ok());
    for (;;) {
      auto [type, body] = next();
      ASSERT_NE(type, heartbeat);
      if (type == log) break;
    }
  }
  // Then one heartbeat once the interval is up, and the next one an interval later
  // (after what is left of the writes' log).
  for (int beat = 0; beat < 2; ++beat) {
    beats.advance(beat == 0 ? 1ms : 200ms);
    auto [type, body] = next();
    while (type == log) std::tie(type, body) = next();
    EXPECT_EQ(type, heartbeat);
  }
  (*leader)->stop();
}

TEST(ReplicationSession, ALongSnapshotOverASlowLinkCausesNoFailover) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  StreamNode leaderNode;
  StreamNode standbyNode;
  // A few MB of data: the transfer below takes well over the silence limit.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(
        leaderNode
            .run("g.addV('person').property('blob','" + std::string(100000, 'a' + i % 26) + "')")
            .ok());
  }
  auto leader = replication::ReplicationLeader::start(*leaderNode.registry, quickConfig("a"),
                                                      leaderNode.term);
  ASSERT_TRUE(leader);
  replication::ReplicationConfig config = quickConfig("b");
  // The standby's clock moves only with the link, by each piece's delay: only a
  // standby that took the copy's chunks for silence could reach the limit.
  MadeUpClock clock;
  config.silenceClock = clock.reader();
  config.timings.failoverBaseMillis = 2000;
  std::atomic<bool> promoted{false};
  FaultyLink link((*leader)->port());
  // 4 MB in 16 KiB pieces, each held 15 ms: the copy lasts at least 3.6 s.
  link.setDelay(15ms);
  link.onEachPiece([clock](std::chrono::milliseconds held) { clock.advance(held); });
  const std::int64_t began = clock.now();
  auto standby = replication::ReplicationStandby::start(
      *standbyNode.registry, config, "127.0.0.1:" + std::to_string(link.port()), standbyNode.term,
      [&] { promoted.store(true); });
  ASSERT_TRUE(standby);
  const bool arrived = eventually([&] { return standbyNode.count() == 40; });
  if (!arrived) {
    for (const std::string& line : logs.lines()) std::fprintf(stderr, "%s\n", line.c_str());
  }
  ASSERT_TRUE(arrived);
  // The transfer took longer than the standby's silence limit.
  EXPECT_GT(clock.now() - began, 2000);
  EXPECT_FALSE(promoted.load());
  EXPECT_FALSE(logs.contains("attempting failover"));
  (*standby)->stop();
  (*leader)->stop();
}

}  // namespace
}  // namespace korvane::server::replication
