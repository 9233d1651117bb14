// Two korvanedb processes of one fleet: a leader and its standby, failover when the
// leader is killed, and the old leader fenced when it comes back. The standby measures
// the leader's silence on a clock the test moves (a file the servers read), so a
// loaded machine's late heartbeat never starts a failover.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;

using korvane::testing::eventually;

// Runs a real leader and standby from one generated fleet file and checks, through client
// connections and log lines, what each will accept. SetUp writes the clock, secret and fleet files
// before a server starts; start() launches one named instance against them, and the test steers
// time by rewriting the clock file. The count and write helpers connect afresh on each call and
// turn a failed connection or missing reply into a value, so they can be polled or compared
// directly.
class ReplicationE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    setClock(kClockStart);
    // Picked before launch because a's replication port appears twice in the file: in a's own
    // section and in b's leader_addr. Client ports stay 0 and are read back with waitListening().
    replicationA_ = korvane::testing::freeLoopbackPort();
    replicationB_ = korvane::testing::freeLoopbackPort();
    const std::string secretFile = (dir / "fleet.secret").string();
    std::ofstream(secretFile) << "a fleet secret\n";
    std::filesystem::permissions(
        secretFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    std::ofstream fleet(dir / "fleet.yaml");
    fleet << "instances:\n"
          << "  a:\n    bind_address: 127.0.0.1\n    port: 0\n    data_dir: "
          << (dir / "a").string() << "\n    role: leader\n    replication_port: " << replicationA_
          << "\n    replication_secret_file: " << secretFile << "\n"
          << "  b:\n    bind_address: 127.0.0.1\n    port: 0\n    data_dir: "
          << (dir / "b").string() << "\n    replication_secret_file: " << secretFile
          << "\n    role: follower\n    leader_addr: 127.0.0.1:" << replicationA_
          << "\n    replication_port: " << replicationB_ << "\n    on_promote: echo promoted > "
          << (dir / "promoted.txt").string() << "\n";
  }

  // Returns without waiting for the server to listen. Starting the same instance again reuses its
  // data_dir and configured role, which the fencing step relies on.
  std::unique_ptr<ServerProcess> start(const std::string& instance) {
    return std::make_unique<ServerProcess>(
        programPath("korvanedb"),
        std::vector<std::string>{"--config", (dir / "fleet.yaml").string(), "--instance", instance,
                                 "--no-socket"},
        dir.path(),
        std::vector<std::string>{"KORVANEDB_REPLICATION_HEARTBEAT_MS=200",
                                 "KORVANEDB_FAILOVER_TIMEOUT_MS=" + std::to_string(kSilenceLimit),
                                 "KORVANEDB_REPLICATION_RETRY_MS=200",
                                 "KORVANE_TEST_REPLICATION_CLOCK=" + clockFile()});
  }

  std::string clockFile() const { return (dir / "silence.clock").string(); }
  // Written beside and renamed, so a server never reads half a number.
  void setClock(std::int64_t millis) const {
    const std::string next = clockFile() + ".next";
    // The temporary stream closes at the end of this statement, so the number is fully written
    // before the rename.
    std::ofstream(next) << millis << "\n";
    std::filesystem::rename(next, clockFile());
  }

  static constexpr std::int64_t kClockStart = 1'000'000;
  // Used both as the servers' failover timeout and as the step the test moves the clock, so the
  // two stay equal.
  static constexpr std::int64_t kSilenceLimit = 5000;

  static std::optional<std::int64_t> count(std::uint16_t port) {
    auto client = TeskClient::connectTcp(port);
    if (!client) return std::nullopt;
    auto replies = client->query("g.V().count()");
    if (replies.empty()) return std::nullopt;
    return longValue(replies[0]);
  }

  // Looks at the first reply alone: "ok" means it was not an error, otherwise the error's own name
  // comes back for comparison.
  static std::string write(std::uint16_t port, const std::string& script) {
    auto client = TeskClient::connectTcp(port);
    if (!client) return "no connection";
    auto replies = client->query(script);
    if (replies.empty()) return "no reply";
    if (replies[0].type == kError) return errorValue(replies[0]).value_or("unreadable error");
    return "ok";
  }

  testing::TempDir dir;
  std::uint16_t replicationA_ = 0;
  std::uint16_t replicationB_ = 0;
};

TEST_F(ReplicationE2e, FailoverKeepsAcknowledgedWritesAndTheOldLeaderIsFenced) {
  auto a = start("a");
  const std::uint16_t portA = a->waitListening();
  ASSERT_NE(portA, 0) << a->err();
  ASSERT_TRUE(a->waitForLine("[info] (main): HA: primary, replication on :")) << a->err();
  auto b = start("b");
  const std::uint16_t portB = b->waitListening();
  ASSERT_NE(portB, 0) << b->err();
  ASSERT_TRUE(b->waitForLine("HA: 'local' reloaded, resuming WAL stream")) << b->err();

  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(write(portA, "g.addV('person').property('n'," + std::to_string(i) + ")"), "ok");
  }
  ASSERT_TRUE(eventually([&] { return count(portB) == 40; })) << b->err();
  EXPECT_EQ(write(portB, "g.addV('person')"), "StandbyReadOnly");

  // Acknowledged, and shipped to the standby, just before the leader dies.
  for (int i = 40; i < 60; ++i) {
    ASSERT_EQ(write(portA, "g.addV('person').property('n'," + std::to_string(i) + ")"), "ok");
  }
  // Without this wait, the kill could take acknowledged writes that had not yet reached b, and the
  // count of 60 after failover would not be certain.
  ASSERT_TRUE(eventually([&] { return count(portB) == 60; })) << b->err();
  // SIGKILL cannot be caught, so a gets no orderly shutdown; waitExit() then ensures it is gone
  // before its data folder is used again.
  a->signal(SIGKILL);
  a->waitExit();
  // The standby's clock has not moved: it still waits for its leader.
  EXPECT_EQ(write(portB, "g.addV('person')"), "StandbyReadOnly");
  // Moves the clock from 1'000'000 to 1'005'000, exactly the 5000 ms timeout.
  setClock(kClockStart + kSilenceLimit);

  ASSERT_TRUE(b->waitForLine("promoted to leader — now accepting writes")) << b->err();
  EXPECT_EQ(count(portB), 60);
  EXPECT_EQ(write(portB, "g.addV('person').property('n',60)"), "ok");
  // Polled, since the on_promote command may finish after the promotion line is logged.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "promoted.txt"); }));

  // The old leader comes back, finds the later term and follows instead of leading.
  auto again = start("a");
  const std::uint16_t portAgain = again->waitListening();
  ASSERT_NE(portAgain, 0) << again->err();
  ASSERT_TRUE(again->waitForLine("leads in a later term — this server follows it")) << again->err();
  EXPECT_EQ(write(portAgain, "g.addV('person')"), "StandbyReadOnly");
  // 60 vertices from before the kill plus the one written to b while a was down; a can reach 61
  // only by receiving b's write.
  EXPECT_TRUE(eventually([&] { return count(portAgain) == 61; })) << again->err();
}

}  // namespace
}  // namespace korvane::e2e
