// A data file may end before the last page its meta page counts: LMDB never writes
// the pages a transaction allocated and freed again. Such a file is a healthy
// database and opens; a file that lacks pages in use is refused before LMDB maps it,
// never with SIGBUS. Both layouts, after the workloads that leave such files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "engine/storage/database_files.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/lmdb_data_file.h"
#include "engine/storage/registry.h"
#include "engine/storage/wal_format.h"
#include "layout_param.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLargeMapSize = 256ull << 20;

// What the meta page LMDB opens says, and the size of the file.
struct FileFacts {
  LmdbMeta meta;
  std::uint64_t size = 0;
  std::uint64_t filePages() const { return size / meta.pageSize; }
  bool endsEarly() const { return meta.lastPage + 1 > filePages(); }
};

FileFacts factsOf(const fs::path& file) {
  FileFacts facts;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto first = readLmdbMeta(fd, 0);
  auto second = first ? readLmdbMeta(fd, first->pageSize) : std::nullopt;
  EXPECT_TRUE(first && second);
  if (first && second) facts.meta = second->txnId > first->txnId ? *second : *first;
  facts.size = fs::file_size(file);
  ::close(fd);
  return facts;
}

// Every free page of the file, as its free list holds them.
std::set<std::uint64_t> freePages(const fs::path& file) {
  const FileFacts facts = factsOf(file);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto read = readLmdbFreePages(fd, facts.size, facts.meta.pageSize, facts.meta.freeRoot,
                                facts.meta.freeDepth, 0);
  ::close(fd);
  EXPECT_TRUE(read.pages) << read.problem;
  return read.pages ? std::set<std::uint64_t>(read.pages->begin(), read.pages->end())
                    : std::set<std::uint64_t>();
}

// The pages LMDB's own statistics count in every tree, read through LMDB (only for a
// file known to be whole).
std::uint64_t pagesInTrees(const fs::path& folder) {
  MDB_env* env = nullptr;
  EXPECT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 64);
  EXPECT_EQ(mdb_env_open(env, folder.c_str(), MDB_RDONLY | MDB_NOLOCK, 0600), 0);
  MDB_txn* txn = nullptr;
  EXPECT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
  auto pagesOf = [&](MDB_dbi dbi) {
    MDB_stat stat{};
    EXPECT_EQ(mdb_stat(txn, dbi, &stat), 0);
    return stat.ms_branch_pages + stat.ms_leaf_pages + stat.ms_overflow_pages;
  };
  std::uint64_t pages = pagesOf(0) + pagesOf(1);  // the free and the main table
  MDB_cursor* cursor = nullptr;
  EXPECT_EQ(mdb_cursor_open(txn, 1, &cursor), 0);
  MDB_val key, value;
  std::vector<std::string> names;
  for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
    names.emplace_back(static_cast<const char*>(key.mv_data), key.mv_size);
  }
  mdb_cursor_close(cursor);
  for (const std::string& name : names) {
    MDB_dbi dbi;
    // Keys of the main table that are not table names are passed over.
    if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) == 0) pages += pagesOf(dbi);
  }
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return pages;
}

// Opens the folder with LMDB in a child process and reads every row of every table:
// whether that ended normally (a page past the end of the file kills it with SIGBUS).
bool readsWholeInAChild(const fs::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0) _exit(2);
    mdb_env_set_maxdbs(env, 64);
    if (mdb_env_open(env, folder.c_str(), MDB_RDONLY | MDB_NOLOCK, 0600) != 0) _exit(3);
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) _exit(4);
    std::vector<MDB_dbi> tables{1};
    MDB_cursor* cursor = nullptr;
    MDB_val key, value;
    unsigned sum = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if (mdb_cursor_open(txn, tables[t], &cursor) != 0) _exit(5);
      for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
           rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
        for (std::size_t i = 0; i < value.mv_size; ++i)
          sum += static_cast<const unsigned char*>(value.mv_data)[i];
        if (t == 0) {
          MDB_dbi dbi;
          const std::string name(static_cast<const char*>(key.mv_data), key.mv_size);
          if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) == 0) tables.push_back(dbi);
        }
      }
      mdb_cursor_close(cursor);
    }
    _exit(sum == 0xFFFFFFFFu ? 6 : 0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ShortDataFileTest : public ::testing::TestWithParam<StorageLayout> {
 public:
  void openRegistry() {
    service.reset();
    registry.reset();
    auto made = Registry::init((dir / "data").string(), kLargeMapSize, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    registry->newDatabaseLayout = GetParam();
    auto opened = registry->initDatabase("db");
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
  }
  void close() {
    service.reset();
    registry.reset();
  }

  // Runs `work` in one write transaction and commits it.
  void write(const std::function<void(GraphStore&, Transaction)>& work) {
    GraphStore& graph = service->graph();
    Transaction txn = graph.beginWrite().value();
    work(graph, txn);
    auto committed = graph.commit(txn);
    ASSERT_TRUE(committed) << errorName(committed.error());
  }

  std::pair<std::uint64_t, std::uint64_t> counts() {
    GraphStore& graph = service->graph();
    Transaction txn = graph.beginRead().value();
    std::pair<std::uint64_t, std::uint64_t> both{graph.vertexCount(txn).value(),
                                                 graph.edgeCount(txn).value()};
    graph.abort(txn);
    return both;
  }

  fs::path folder() const { return dir / "data" / "db"; }
  fs::path dataFile() const { return folder() / "data.mdb"; }
  // checkDataFile on the closed database's folder.
  Result<void> checkFolder() const {
    auto claim = FolderClaim::take(folder().string());
    if (!claim) return fail(claim.error());
    return checkDataFile(folder().string(), *claim);
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<Registry> registry;
  std::shared_ptr<Service> service;
};

void addChain(GraphStore& graph, Transaction txn, int vertices, std::size_t textBytes) {
  std::uint64_t previous = 0;
  for (int i = 0; i < vertices; ++i) {
    const std::uint64_t id = graph.addVertex(txn, "n").value();
    ASSERT_TRUE(graph.setProperty(txn, id, "i", PropertyValue::ofInteger(i)));
    if (textBytes > 0) {
      ASSERT_TRUE(
          graph.setProperty(txn, id, "text", PropertyValue::ofString(std::string(textBytes, 't'))));
    }
    if (i > 0) {
      ASSERT_TRUE(graph.addEdge(txn, previous, id, "next", {}));
    }
    previous = id;
  }
}

void dropAll(GraphStore& graph, Transaction txn) {
  std::vector<std::uint64_t> ids;
  auto scan = graph.vertices(txn, nullptr).value();
  while (auto id = scan->next().value()) ids.push_back(*id);
  scan.reset();
  for (std::uint64_t id : ids) ASSERT_TRUE(graph.deleteVertex(txn, id));
}

// The drop of a write transaction that never reached LMDB, written to the log as a
// crash leaves it, so that the next open replays it.
void dropThroughTheLog(ShortDataFileTest& t) {
  GraphStore& g = t.service->graph();
  Transaction txn = g.beginWrite().value();
  dropAll(g, txn);
  std::string instructions;
  std::uint32_t count = 0;
  if (auto* a = dynamic_cast<layout_a::LayoutAStore*>(&t.service->backend())) {
    instructions = a->instructions();
    count = a->instructionCount();
  } else {
    auto* b = dynamic_cast<layout_b::LayoutBStore*>(&t.service->backend());
    instructions = b->instructions();
    count = b->instructionCount();
  }
  g.abort(txn);
  const std::uint64_t applied = g.walAppliedTxId().value();
  t.close();
  std::ofstream out(t.folder() / "wal.log", std::ios::binary | std::ios::app);
  const std::string record = encodeWalRecord(applied + 1, count, instructions).value();
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
  out.close();
  t.openRegistry();
}

// Cuts the pages at the end of the file that are free: the file LMDB leaves when it
// never wrote them. How many were cut.
std::uint64_t cutFreeTail(const fs::path& file) {
  const FileFacts facts = factsOf(file);
  const std::set<std::uint64_t> free = freePages(file);
  std::uint64_t keep = facts.filePages();
  while (keep > 2 && free.contains(keep - 1)) --keep;
  fs::resize_file(file, keep * facts.meta.pageSize);
  return facts.filePages() - keep;
}

// After each workload the free list agrees with LMDB's own page count (every page is
// in a tree, on the free list or a meta page), and the file, also with its free pages
// at the end never written, opens, reads and takes writes across restarts.
TEST_P(ShortDataFileTest, DropHeavyAndGrowThenShrinkWorkloadsReopen) {
  struct Workload {
    const char* name;
    std::function<void(ShortDataFileTest&)> run;
    std::pair<std::uint64_t, std::uint64_t> after;
  };
  const std::vector<Workload> workloads = {
      {"3,000 vertices and 2,999 edges, then all dropped",
       [](ShortDataFileTest& t) {
         t.write([](GraphStore& g, Transaction txn) { addChain(g, txn, 3000, 0); });
         t.write(dropAll);
       },
       {0, 0}},
      // On Layout B this leaves a file ending early by itself.
      {"the same drop, replayed from the log at open",
       [](ShortDataFileTest& t) {
         t.write([](GraphStore& g, Transaction txn) { addChain(g, txn, 3000, 0); });
         dropThroughTheLog(t);
       },
       {0, 0}},
      {"a large drop, then small commits",
       [](ShortDataFileTest& t) {
         t.write([](GraphStore& g, Transaction txn) { addChain(g, txn, 3000, 0); });
         t.write(dropAll);
         for (int i = 0; i < 6; ++i) {
           t.write([](GraphStore& g, Transaction txn) { addChain(g, txn, 20, 0); });
         }
       },
       {120, 114}},
      {"grown and shrunk again in one transaction",
       [](ShortDataFileTest& t) {
         t.write([](GraphStore& g, Transaction txn) { addChain(g, txn, 10, 0); });
         t.write([](GraphStore& g, Transaction txn) {
           addChain(g, txn, 1500, 3000);
           dropAll(g, txn);
           addChain(g, txn, 10, 0);
         });
       },
       {10, 9}},
      {"grown, then shrunk, three times over, with restarts",
       [](ShortDataFileTest& t) {
         for (int round = 0; round < 3; ++round) {
           t.write([](GraphStore& g, Transaction txn) { addChain(g, txn, 800, 5000); });
           t.write(dropAll);
           t.close();
           t.openRegistry();
         }
       },
       {0, 0}},
  };
  int endedEarly = 0;
  for (const auto& workload : workloads) {
    SCOPED_TRACE(workload.name);
    fs::remove_all(dir / "data");
    openRegistry();
    workload.run(*this);
    close();
    const FileFacts facts = factsOf(dataFile());
    if (!facts.endsEarly()) {
      EXPECT_EQ(freePages(dataFile()).size() + pagesInTrees(folder()) + 2, facts.meta.lastPage + 1);
    }
    cutFreeTail(dataFile());
    if (factsOf(dataFile()).endsEarly()) ++endedEarly;

    ASSERT_TRUE(checkFolder());
    openRegistry();
    EXPECT_EQ(counts(), workload.after);
    write([](GraphStore& g, Transaction txn) { addChain(g, txn, 100, 100); });
    close();
    ASSERT_TRUE(checkFolder());
    openRegistry();
    EXPECT_EQ(counts().first, workload.after.first + 100);
    close();
  }
  // Without such files the test would say little.
  EXPECT_GT(endedEarly, 1);
}

// Cut at each of the last page boundaries: a cut that takes a page in use is refused by
// name; every cut the check lets through opens and reads whole in LMDB.
TEST_P(ShortDataFileTest, ACutThatTakesPagesInUseIsRefusedAndNothingLetThroughCrashes) {
  openRegistry();
  write([](GraphStore& g, Transaction txn) { addChain(g, txn, 2000, 200); });
  write(dropAll);
  // Small commits after a large drop take their pages from the low end of the free
  // list and free the pages at the top that the drop's commit wrote: the file ends in
  // a run of free pages, and in use below them.
  for (int i = 0; i < 6; ++i) {
    write([](GraphStore& g, Transaction txn) { addChain(g, txn, 20, 0); });
  }
  close();
  const fs::path whole = dir / "whole.mdb";
  fs::copy_file(dataFile(), whole);
  const FileFacts facts = factsOf(whole);
  const std::set<std::uint64_t> free = freePages(whole);

  int refused = 0;
  int letThrough = 0;
  std::uint64_t firstRefused = 0;
  // From the whole file down through its free tail and into the pages in use below.
  for (std::uint64_t keep = facts.filePages(); keep > 2 && refused < 8; --keep) {
    SCOPED_TRACE(keep);
    fs::copy_file(whole, dataFile(), fs::copy_options::overwrite_existing);
    fs::resize_file(dataFile(), keep * facts.meta.pageSize);
    // Sound exactly when every page from the cut on is free.
    bool sound = true;
    for (std::uint64_t page = keep; page <= facts.meta.lastPage; ++page) {
      sound = sound && free.contains(page);
    }
    korvane::testing::LogCapture logs;
    auto checked = checkFolder();
    EXPECT_EQ(checked.has_value(), sound);
    if (checked) {
      // LMDB reads every row of such a file (a few of them, each in a child process).
      if (letThrough++ % 16 == 0) {
        EXPECT_TRUE(readsWholeInAChild(folder()));
      }
    } else {
      if (refused++ == 0) firstRefused = keep;
      EXPECT_EQ(checked.error(), Error::StorageCorrupt);
      EXPECT_TRUE(logs.contains("refusing to open " + dataFile().string()));
    }
  }
  ASSERT_GT(refused, 0);
  EXPECT_GT(letThrough, 1) << "no cut of free pages alone";

  // The registry refuses the first cut into pages in use by name as well.
  fs::copy_file(whole, dataFile(), fs::copy_options::overwrite_existing);
  fs::resize_file(dataFile(), firstRefused * facts.meta.pageSize);
  auto made = Registry::init((dir / "data").string(), kLargeMapSize, std::nullopt);
  ASSERT_TRUE(made);
  auto opened = (*made)->initDatabase("db");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Error::StorageCorrupt);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShortDataFileTest, testing::bothLayouts(), testing::layoutName);

}  // namespace
}  // namespace korvane::storage
