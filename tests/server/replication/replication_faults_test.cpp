// The link between a leader and its standby cut, paused and slowed by a small TCP
// proxy: once the link heals the standby holds what the leader holds.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/query/script_execution.h"
#include "engine/storage/registry.h"
#include "engine/values/bytecode_format.h"
#include "faulty_link.h"
#include "replication_test_node.h"
#include "server/replication/replication_leader.h"
#include "server/replication/replication_standby.h"
#include "server/replication/replication_term.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace korvane::server::replication {
namespace {

using namespace std::chrono_literals;

struct Node : ReplicationTestNode {
  // The script's results as text, or the error's name.
  std::string answer(std::string_view script) {
    auto result = run(script);
    if (!result.ok()) return std::string(errorName(*result.error));
    return values::formatBytecode(result.value);
  }
};

replication::ReplicationConfig linkConfig(std::string instance) {
  replication::ReplicationConfig config;
  config.instanceName = std::move(instance);
  config.trust.secret = "a fleet secret";
  config.timings.heartbeatMillis = 100;
  config.timings.idlePassMillis = 5;
  // No failover in this test: the standby's clock never moves.
  config.silenceClock = MadeUpClock().reader();
  config.timings.reconnectPauseMillis = 50;
  config.timings.watchdogTickMillis = 50;
  return config;
}

TEST(ReplicationFaults, TheStandbyConvergesAfterEveryCutPauseAndDelay) {
  Node leaderNode;
  Node standbyNode;
  (void)leaderNode.answer("g.addV('person').property('n',0)");
  auto leader =
      replication::ReplicationLeader::start(*leaderNode.registry, linkConfig("a"), leaderNode.term);
  ASSERT_TRUE(leader);
  FaultyLink link((*leader)->port());
  auto standby = replication::ReplicationStandby::start(*standbyNode.registry, linkConfig("b"),
                                                        "127.0.0.1:" + std::to_string(link.port()),
                                                        standbyNode.term, nullptr);
  ASSERT_TRUE(standby);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const char* const kContent[] = {"g.V().id()", "g.V().values('n')", "g.V().out().id()"};
  int next = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int fault = static_cast<int>(random() % 3);
    if (fault == 0) link.cut();
    if (fault == 1) link.setPaused(true);
    if (fault == 2) link.setDelay(std::chrono::milliseconds(random() % 20));
    const int writes = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < writes; ++i, ++next) {
      std::string script = "g.addV('person').property('n'," + std::to_string(next) + ")";
      if (random() % 3 == 0) {
        script = "g.V().has('n'," + std::to_string(random() % next) +
                 ").addE('knows').to(__.V().has('n'," + std::to_string(random() % next) + "))";
      }
      (void)leaderNode.answer(script);
    }
    if (fault == 0 && random() % 2 == 0) link.cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
    link.setPaused(false);
    link.setDelay(0ms);
    // A link cut late in the round may still bring a fresh snapshot after the copies
    // first agree; the answers compared are those of one pass that agreed.
    std::string mismatch;
    const bool same = korvane::testing::eventually([&] {
      for (const char* query : kContent) {
        const std::string expected = leaderNode.answer(query);
        const std::string got = standbyNode.answer(query);
        if (got != expected) {
          mismatch = std::string(query) + ": standby " + got + ", leader " + expected;
          return false;
        }
      }
      return true;
    });
    ASSERT_TRUE(same) << mismatch;
  }
  (*standby)->stop();
  (*leader)->stop();
}

}  // namespace
}  // namespace korvane::server::replication
