// A drop() of many vertices is one transaction: a writer killed while it runs leaves
// either every deletion or none of them after the database is opened again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/log.h"
#include "engine/storage/registry.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"

namespace korvane::exec {
namespace {

constexpr std::uint64_t kMapSize = 64ull << 20;
constexpr int kVertices = 3000;

// The vertices and edges there are, read in a fresh registry (recovery runs first).
std::pair<std::uint64_t, std::uint64_t> countGraph(const std::string& folder) {
  auto registry = storage::Registry::init(folder, kMapSize, std::nullopt);
  EXPECT_TRUE(registry);
  auto service = (*registry)->initDatabase("graph");
  EXPECT_TRUE(service);
  auto& graph = (*service)->graph();
  auto txn = graph.beginRead();
  EXPECT_TRUE(txn);
  auto vertices = graph.vertexCount(*txn);
  auto edges = graph.edgeCount(*txn);
  graph.abort(*txn);
  EXPECT_TRUE(vertices && edges);
  std::pair<std::uint64_t, std::uint64_t> counts{*vertices, *edges};
  (*registry)->deinit();
  return counts;
}

void populate(const std::string& folder) {
  auto registry = storage::Registry::init(folder, kMapSize, std::nullopt);
  ASSERT_TRUE(registry);
  (*registry)->newDatabaseLayout = korvane::testing::testLayout();
  auto service = (*registry)->initDatabase("graph");
  ASSERT_TRUE(service);
  auto& graph = (*service)->graph();
  auto txn = graph.beginWrite();
  ASSERT_TRUE(txn);
  std::uint64_t previous = 0;
  for (int i = 0; i < kVertices; ++i) {
    auto id = graph.addVertex(*txn, "n");
    ASSERT_TRUE(id);
    ASSERT_TRUE(graph.setProperty(*txn, *id, "i", storage::PropertyValue::ofInteger(i)));
    if (i > 0) {
      ASSERT_TRUE(graph.addEdge(*txn, previous, *id, "next", {}));
    }
    previous = *id;
  }
  ASSERT_TRUE(graph.commit(*txn));
  (*registry)->deinit();
}

TEST(DropCrash, KilledDropLeavesAllOrNothing) {
  korvane::testing::TempDir dir;
  const std::string folder = (dir / "data").string();
  const auto oldLevel = log::level();
  log::setLevel(log::Level::kError);
  bool sawAll = false;
  bool sawNone = false;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round == 0 || countGraph(folder).first == 0) populate(folder);
    ASSERT_EQ(countGraph(folder).first, static_cast<std::uint64_t>(kVertices));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto registry = storage::Registry::init(folder, kMapSize, std::nullopt);
      if (!registry) _exit(2);
      korvane::testing::ScriptSession session(**registry, "graph");
      const char go = 1;
      if (::write(ready[1], &go, 1) != 1) _exit(3);
      auto dropped = session.run("g.V().drop()");
      _exit(dropped ? 0 : 4);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    // Early and later moments: before, during and (sometimes) after the commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * round * 8));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto [vertices, edges] = countGraph(folder);
    if (vertices == 0) {
      EXPECT_EQ(edges, 0u);
      sawNone = true;
    } else {
      EXPECT_EQ(vertices, static_cast<std::uint64_t>(kVertices)) << "a half-applied drop";
      EXPECT_EQ(edges, static_cast<std::uint64_t>(kVertices - 1));
      sawAll = true;
    }
  }
  log::setLevel(oldLevel);
  // Which rounds ended which way depends on the machine's speed; at least one kill
  // must have come before the commit for the test to mean anything.
  EXPECT_TRUE(sawAll);
  (void)sawNone;
}

}  // namespace
}  // namespace korvane::exec
