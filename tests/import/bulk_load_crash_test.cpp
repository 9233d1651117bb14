// A bulk load killed with SIGKILL at varied moments leaves a consistent database:
// after reopening (log recovery, then the links of edges committed ahead of them) it
// holds whole batches only, every edge with both adjacency rows, every vertex with all
// its properties and index rows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/log.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/registry.h"
#include "import/ldbc_dataset.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace korvane::import {
namespace {

constexpr int kPersons = 3000;
constexpr int kKnows = 6000;
constexpr std::uint64_t kBatch = 200;

void writeDataset(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream persons(folder / "person_0_0.csv");
  persons << "id|name\n";
  for (int i = 1; i <= kPersons; ++i) persons << i << "|n" << i << "\n";
  std::ofstream knows(folder / "person_knows_person_0_0.csv");
  knows << "src|dst|since\n";
  for (int i = 0; i < kKnows; ++i)
    knows << 1 + i % kPersons << "|" << 1 + (i * 7) % kPersons << "|" << i << "\n";
}

Result<std::unique_ptr<storage::Registry>> openData(const std::string& dataFolder) {
  return storage::Registry::init(dataFolder, 256ull << 20, std::nullopt);
}

// Loads the dataset and writes the record count to `reportFd` after every commit.
[[noreturn]] void runLoader(const std::string& dataFolder, const std::string& dataset,
                            int reportFd) {
  log::setLevel(log::Level::kError);
  auto registry = openData(dataFolder);
  if (!registry) _exit(2);
  auto service = (*registry)->initDatabase("db");
  if (!service) _exit(3);
  Loader loader;
  loader.service = service->get();
  loader.batchSize = kBatch;
  loader.delimiter = '|';
  loader.silent = true;
  loader.progressCallback = [reportFd](std::uint64_t records, std::uint64_t) {
    if (::write(reportFd, &records, sizeof records) != static_cast<ssize_t>(sizeof records)) {
      _exit(4);
    }
  };
  auto result = importLdbcDirectory(loader, dataset);
  _exit(result ? 0 : 5);
}

class BulkLoadCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldLevel = log::level();
    log::setLevel(log::Level::kError);
    writeDataset(dir / "dataset");
  }
  void TearDown() override { log::setLevel(oldLevel); }

  // Counts what the reopened database holds and checks that it is whole.
  void verify(std::uint64_t reported, int round) {
    SCOPED_TRACE(round);
    auto registry = openData((dir / "data").string());
    ASSERT_TRUE(registry);
    auto service = (*registry)->initDatabase("db");
    ASSERT_TRUE(service) << errorName(service.error());
    storage::GraphStore& graph = (*service)->graph();
    auto& store = dynamic_cast<storage::layout_b::LayoutBStore&>(graph);
    auto txn = graph.beginRead();
    ASSERT_TRUE(txn);

    std::uint64_t vertices = 0;
    std::uint64_t named = 0;
    {
      auto scan = graph.vertices(*txn, nullptr);
      ASSERT_TRUE(scan);
      for (auto next = (*scan)->next(); next && *next; next = (*scan)->next()) {
        ++vertices;
        auto name = graph.getVertexProperty(*txn, **next, "name");
        auto id = graph.getVertexProperty(*txn, **next, "id");
        ASSERT_TRUE(name && id);
        named += (*name && *id) ? 1 : 0;
      }
    }
    std::uint64_t edges = 0;
    std::uint64_t linked = 0;
    {
      auto scan = graph.edges(*txn, nullptr);
      ASSERT_TRUE(scan);
      for (auto next = (*scan)->next(); next && *next; next = (*scan)->next()) {
        ++edges;
        auto out = graph.outEdges(*txn, (*next)->outVertexId, "knows", nullptr);
        ASSERT_TRUE(out);
        for (auto e = (*out)->next(); e && *e; e = (*out)->next()) {
          if ((*e)->edgeId == (*next)->edgeId) ++linked;
        }
      }
    }
    std::uint64_t links = 0;
    std::uint64_t indexRows = 0;
    for (auto [table, counter] : {std::pair{storage::layout_b::Table::kLinks, &links},
                                  std::pair{storage::layout_b::Table::kVertexIndex, &indexRows}}) {
      auto cursor =
          storage::layout_b::Cursor::open(*txn, store.dbi(table), Error::LmdbCursorOpenFailed);
      ASSERT_TRUE(cursor);
      for (auto row = cursor->first(); row && *row; row = cursor->next()) ++*counter;
    }
    // A load killed between its edges and their links left its marker; the open above
    // wrote the links and removed it.
    auto marker =
        store.get(*txn, storage::layout_b::Table::kCatalog, storage::layout_b::kLoadLinksKey);
    ASSERT_TRUE(marker);
    EXPECT_FALSE(*marker);
    graph.abort(*txn);

    EXPECT_EQ(named, vertices);                  // no vertex without its properties
    EXPECT_EQ(indexRows, vertices);              // every name has its index row
    EXPECT_EQ(linked, edges);                    // every edge reachable from its source
    EXPECT_EQ(links, 2 * edges);                 // and no link without an edge
    EXPECT_EQ((vertices + edges) % kBatch, 0u);  // whole batches only
    EXPECT_GE(vertices + edges, reported);       // every reported batch is there
    EXPECT_TRUE(edges == 0 || vertices == kPersons);
  }

  korvane::testing::TempDir dir;
  log::Level oldLevel;
};

TEST_F(BulkLoadCrashTest, AKilledLoadLeavesWholeBatches) {
  const int killAfter[] = {1, 8, 17, 30, 40};
  int round = 0;
  for (int reports : killAfter) {
    // Each round loads into a fresh database whose index exists before the load, so
    // the load must keep it current.
    std::filesystem::remove_all(dir / "data" / "db");
    {
      auto registry = openData((dir / "data").string());
      ASSERT_TRUE(registry);
      auto service = (*registry)->initDatabase("db");
      ASSERT_TRUE(service);
      storage::GraphStore& graph = (*service)->graph();
      auto txn = graph.beginWrite();
      ASSERT_TRUE(graph.registerIndex(*txn, "vertex", "", "name"));
      ASSERT_TRUE(graph.commit(*txn));
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      runLoader((dir / "data").string(), (dir / "dataset").string(), pipeFds[1]);
    }
    ::close(pipeFds[1]);
    std::uint64_t reported = 0;
    int seen = 0;
    while (seen < reports) {
      pollfd poll{pipeFds[0], POLLIN, 0};
      // A silent loader only guards against a hang: load never stops the reports early.
      if (::poll(&poll, 1, static_cast<int>(korvane::testing::kHangGuard.count())) <= 0) break;
      std::uint64_t records = 0;
      if (::read(pipeFds[0], &records, sizeof records) != static_cast<ssize_t>(sizeof records)) {
        break;
      }
      reported = records;
      ++seen;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    verify(reported, round++);
  }
}

}  // namespace
}  // namespace korvane::import
