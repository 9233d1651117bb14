#include "engine/storage/registry.h"

#include <gtest/gtest.h>
#include <lmdb.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal.h"
#include "lmdb_fixture.h"
#include "support/allocation_failures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;
using storage::testing::readRawTable;
using storage::testing::writeRawEnv;

constexpr std::uint64_t kMapSize = 64ull << 20;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Registry::init(dataFolder(), kMapSize, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
  }
  std::string dataFolder() const { return (dir / "data").string(); }
  std::string folder(const std::string& name) const { return dataFolder() + "/" + name; }

  korvane::testing::TempDir dir;
  std::unique_ptr<Registry> registry;
};

TEST(RegistryInit, CreatesTheDataFolderAndAcceptsAnExistingOne) {
  korvane::testing::TempDir dir;
  std::string data = (dir / "data").string();
  ASSERT_TRUE(Registry::init(data, kMapSize, std::nullopt));
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(Registry::init(data, kMapSize, std::nullopt));
  EXPECT_EQ(Registry::init((dir / "missing" / "data").string(), kMapSize, std::nullopt).error(),
            Error::FileNotFound);
}

TEST_F(RegistryTest, NewDatabaseHasItsFilesMarksAndTables) {
  korvane::testing::LogCapture logs;
  auto service = registry->initDatabase("default");
  ASSERT_TRUE(service) << errorName(service.error());
  EXPECT_EQ((*service)->graph().layout(), StorageLayout::kLayoutB);
  EXPECT_EQ((*service)->graph().path(), folder("default"));
  EXPECT_FALSE((*service)->writeExclusive());
  EXPECT_TRUE(logs.contains("(registry): Thread attempting to init database: default"));
  EXPECT_TRUE(logs.contains("(registry): Initializing db_path: " + folder("default")));
  registry->deinit();

  EXPECT_TRUE(fs::exists(folder("default") + "/data.mdb"));
  EXPECT_TRUE(fs::exists(folder("default") + "/lock.mdb"));
  auto unnamed = readRawTable(folder("default"), "");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->at("_meta:storage_format"), "layout_b_v3");
  auto catalog = readRawTable(folder("default"), "b_catalog");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(*catalog, (std::map<std::string, std::string>{{"meta:storage_format", "layout_b_v3"},
                                                          {"meta:storage_version", "v3.0"}}));
  auto tables = storage::testing::rawTableNames(folder("default"));
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables,
            (std::vector<std::string>{"b_catalog", "b_e_idx", "b_e_tbl", "b_el_dict", "b_ep_dict",
                                      "b_ep_tbl", "b_ids", "b_link_tbl", "b_v_idx", "b_v_tbl",
                                      "b_vl_dict", "b_vp_dict", "b_vp_tbl"}));
}

TEST_F(RegistryTest, ReopeningAnExistingDatabaseKeepsItsLayout) {
  ASSERT_TRUE(registry->initDatabase("db"));
  registry->deinit();
  auto again = Registry::init(dataFolder(), kMapSize, std::nullopt);
  ASSERT_TRUE(again);
  // The layout of an existing database wins over the layout for new ones.
  (*again)->newDatabaseLayout = StorageLayout::kLayoutA;
  auto service = (*again)->initDatabase("db");
  ASSERT_TRUE(service) << errorName(service.error());
  EXPECT_EQ((*service)->graph().layout(), StorageLayout::kLayoutB);
}

TEST_F(RegistryTest, MapSizeZeroGivesOneGibibyte) {
  auto service = registry->initDatabase("db", 0);
  ASSERT_TRUE(service);
  auto* store = dynamic_cast<layout_b::LayoutBStore*>(&(*service)->backend());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->mapSize(), 1073741824u);
  MDB_envinfo info;
  ASSERT_EQ(mdb_env_info(store->env(), &info), 0);
  EXPECT_EQ(info.me_mapsize, 1073741824u);
}

TEST_F(RegistryTest, TheStoreCacheAnswersLaterOpens) {
  auto service = registry->initDatabase("db", 32ull << 20);
  ASSERT_TRUE(service);
  auto again = registry->initDatabase("db", 128ull << 20);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), service->get());
  auto store = registry->getStore(folder("db"));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get(), &(*service)->backend());
  auto* layoutB = dynamic_cast<layout_b::LayoutBStore*>(store->get());
  EXPECT_EQ(layoutB->mapSize(), 32ull << 20);

  // A store opened through getStore first is the one initDatabase then uses.
  auto other = registry->getStore(folder("other"));
  ASSERT_TRUE(other);
  auto otherService = registry->initDatabase("other");
  ASSERT_TRUE(otherService);
  EXPECT_EQ(&(*otherService)->backend(), other->get());
}

TEST_F(RegistryTest, WithoutALayoutBOpenFunctionNothingIsCreated) {
  registry->openLayoutB = nullptr;
  EXPECT_EQ(registry->initDatabase("db").error(), Error::StorageFormatUnsupported);
  EXPECT_FALSE(fs::exists(folder("db") + "/data.mdb"));
  EXPECT_EQ(registry->lookup("db").value(), nullptr);
}

TEST_F(RegistryTest, AnExistingEmptyFolderBecomesANewDatabase) {
  fs::create_directories(folder("db"));
  auto service = registry->initDatabase("db");
  ASSERT_TRUE(service) << errorName(service.error());
  EXPECT_EQ((*service)->graph().layout(), StorageLayout::kLayoutB);
}

// A creation that fails at any allocation leaves nothing the next open takes for a
// database of unknown format: the next open makes the database whole, in either
// layout.
TEST_F(RegistryTest, ACreationThatRunsOutOfMemoryIsMadeAgainByTheNextOpen) {
  if (!korvane::testing::allocationFailuresAvailable()) GTEST_SKIP() << "operator new is not ours";
  for (StorageLayout layout : {StorageLayout::kLayoutB, StorageLayout::kLayoutA}) {
    // Each allocation in turn: a creation makes a few dozen.
    for (std::uint64_t allocation = 1;; ++allocation) {
      ASSERT_LT(allocation, 2000u) << "the creation never got through";
      SetUp();
      registry->newDatabaseLayout = layout;
      const std::string name =
          (layout == StorageLayout::kLayoutA ? "a" : "b") + std::to_string(allocation);
      korvane::testing::failAllocation(allocation);
      try {
        (void)registry->initDatabase(name);
      } catch (const std::bad_alloc&) {
      }
      const bool failed = korvane::testing::allocationFailed();
      registry->deinit();
      SetUp();
      registry->newDatabaseLayout = layout;
      auto service = registry->initDatabase(name);
      ASSERT_TRUE(service) << "allocation " << allocation << ": " << errorName(service.error());
      EXPECT_EQ((*service)->graph().layout(), layout) << "allocation " << allocation;
      registry->deinit();
      if (!failed) break;
    }
  }
}

TEST_F(RegistryTest, OlderLayoutDatabasesOpenInTheirLayout) {
  fs::create_directories(folder("old"));
  writeRawEnv(folder("old"),
              {{"edge_labels", {{"_meta:edge_key_format", "id"}, {"_meta:label_format", "u32"}}}});
  auto old = registry->initDatabase("old");
  ASSERT_TRUE(old) << errorName(old.error());
  EXPECT_EQ((*old)->graph().layout(), StorageLayout::kLayoutA);

  registry->newDatabaseLayout = StorageLayout::kLayoutA;
  auto fresh = registry->initDatabase("fresh");
  ASSERT_TRUE(fresh) << errorName(fresh.error());
  EXPECT_EQ((*fresh)->graph().layout(), StorageLayout::kLayoutA);
  EXPECT_EQ(fs::file_size(folder("fresh") + "/wal.log"), 0u);

  // A Registry without the older layout's open function refuses such databases and
  // creates nothing.
  registry->openLayoutA = nullptr;
  EXPECT_EQ(registry->initDatabase("other").error(), Error::LayoutANotSupported);
  EXPECT_FALSE(fs::exists(folder("other") + "/data.mdb"));
  fs::create_directories(folder("old2"));
  writeRawEnv(folder("old2"), {{"edge_labels", {{"_meta:edge_key_format", "id"}}}});
  EXPECT_EQ(registry->getStore(folder("old2")).error(), Error::LayoutANotSupported);
  EXPECT_EQ(storage::testing::rawTableNames(folder("old2")),
            std::vector<std::string>{"edge_labels"});
}

TEST_F(RegistryTest, AStoreOfAnotherLayoutIsAMismatch) {
  // An open function that answers with a store of the other layout.
  registry->newDatabaseLayout = StorageLayout::kLayoutA;
  registry->openLayoutA = &openLayoutB;
  EXPECT_EQ(registry->initDatabase("db").error(), Error::StorageFormatMismatch);
  EXPECT_EQ(registry->lookup("db").value(), nullptr);
  // Nothing was cached: the next open probes again and finds the Layout B marks.
  auto service = registry->initDatabase("db");
  ASSERT_TRUE(service) << errorName(service.error());
  EXPECT_EQ((*service)->graph().layout(), StorageLayout::kLayoutB);
}

TEST_F(RegistryTest, CreatingPastTheDatabaseCapIsRefusedAndExistingOnesStillOpen) {
  registry->maxDatabases = 3;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(registry->initDatabase(name)) << name;
  // A folder without a data file is no database and does not count.
  fs::create_directories(folder("empty"));
  auto fourth = registry->initDatabase("d");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), Error::TooManyDatabases);
  EXPECT_FALSE(fs::exists(folder("d")));
  EXPECT_TRUE(registry->initDatabase("b"));
  // Closed databases count as well: the cap is on the folder, not on what is open.
  registry->deinit();
  auto reopened = Registry::init(dataFolder(), kMapSize, std::nullopt);
  ASSERT_TRUE(reopened);
  (*reopened)->maxDatabases = 3;
  EXPECT_TRUE((*reopened)->initDatabase("a"));
  EXPECT_EQ((*reopened)->initDatabase("e").error(), Error::TooManyDatabases);
  ASSERT_TRUE((*reopened)->deleteDatabase("c"));
  EXPECT_TRUE((*reopened)->initDatabase("e"));
}

TEST_F(RegistryTest, EveryEntryRefusesUnsafeNames) {
  ASSERT_TRUE(registry->initDatabase("good"));
  const std::string bad[] = {"", ".", "..", "a/b", "/tmp", "..\\x", "a\\b", std::string("a\0b", 3),
                             "../good", "good/",
                             // Control characters, which would forge log lines and
                             // listings, and bytes that are not UTF-8.
                             "a\nb", "tab\there", "bell\a", "esc\x1b[31m", "del\x7f", "c1\xc2\x85",
                             "bad\xff", "cut\xc3", "over\xc0\xaf",
                             // Names that do not read back as what they are: white space
                             // at an end, a right-to-left override.
                             " ", "local ", " local",
                             "\u202e"
                             "evil",
                             "zero\u200bwidth"};
  for (const auto& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(registry->initDatabase(name).error(), Error::BadPathName);
    EXPECT_EQ(registry->lookup(name).error(), Error::BadPathName);
    EXPECT_EQ(registry->deleteDatabase(name).error(), Error::BadPathName);
    EXPECT_EQ(registry->getStore(dataFolder() + "/" + name).error(), Error::BadPathName);
    SessionDatabase session{registry.get(), nullptr, ""};
    EXPECT_EQ(switchDatabase(session, name).error(), Error::BadPathName);
    EXPECT_EQ(session.service, nullptr);
  }
  EXPECT_EQ(registry->getStore(dataFolder()).error(), Error::BadPathName);
  EXPECT_EQ(registry->getStore((dir / "elsewhere").string()).error(), Error::BadPathName);
  EXPECT_EQ(registry->getStore(dataFolder() + "x/db").error(), Error::BadPathName);
  // Nothing was made outside the data folder, and the good database is still there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_NE(registry->lookup("good").value(), nullptr);
}

TEST_F(RegistryTest, NamesInAnyScriptAreFine) {
  for (const char* name : {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "with space", "a.b-c_d"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(registry->initDatabase(name));
  }
}

TEST_F(RegistryTest, OpeningOnlyAnExistingDatabaseCreatesNothing) {
  EXPECT_EQ(registry->openExistingDatabase("absent").error(), Error::DatabaseNotFound);
  EXPECT_FALSE(fs::exists(folder("absent")));
  SessionDatabase session{registry.get(), nullptr, ""};
  EXPECT_EQ(switchDatabase(session, "absent", OpenMode::kExistingOnly).error(),
            Error::DatabaseNotFound);
  EXPECT_EQ(session.service, nullptr);
  EXPECT_FALSE(fs::exists(folder("absent")));

  // Open, closed with its files in place, or only in the store cache: all exist.
  auto open = registry->initDatabase("open");
  ASSERT_TRUE(open);
  EXPECT_EQ(registry->openExistingDatabase("open").value(), *open);
  ASSERT_TRUE(registry->initDatabase("closed"));
  registry->deinit();
  auto again = Registry::init(dataFolder(), kMapSize, std::nullopt);
  ASSERT_TRUE(again);
  registry = std::move(*again);
  EXPECT_TRUE(registry->openExistingDatabase("closed"));
  ASSERT_TRUE(registry->getStore(folder("cached")));
  EXPECT_TRUE(registry->openExistingDatabase("cached"));
  session.registry = registry.get();
  EXPECT_TRUE(switchDatabase(session, "closed", OpenMode::kExistingOnly));
}

TEST_F(RegistryTest, IdleDatabasesAreClosedLeastRecentlyUsedFirst) {
  korvane::testing::LogCapture logs;
  registry->maxOpenDatabases = 3;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(registry->initDatabase(name));
  EXPECT_EQ(registry->openDatabaseCount(), 3u);
  // "a" is used again, so "b" is now the least recently used.
  auto a = registry->initDatabase("a");
  ASSERT_TRUE(a);
  ASSERT_TRUE((*a)->beginReadAccess());
  a->reset();

  auto d = registry->initDatabase("d");
  ASSERT_TRUE(d) << errorName(d.error());
  EXPECT_EQ(registry->openDatabaseCount(), 3u);
  EXPECT_EQ(registry->lookup("b").value(), nullptr);
  EXPECT_NE(registry->lookup("a").value(), nullptr);
  EXPECT_TRUE(
      logs.contains("[info] (registry): Closed idle database 'b' to stay within 3 open "
                    "databases"));
  // A closed database opens again with what it held.
  EXPECT_TRUE(registry->openExistingDatabase("b"));
  EXPECT_EQ(registry->openDatabaseCount(), 3u);
}

TEST_F(RegistryTest, DatabasesInUseAreNeverClosed) {
  registry->maxOpenDatabases = 2;
  // Held by a session.
  SessionDatabase session{registry.get(), nullptr, ""};
  ASSERT_TRUE(switchDatabase(session, "held"));
  // Running a transaction through a plain reference, with no one else holding it.
  Service* busy = registry->initDatabase("busy").value().get();
  auto running = busy->beginReadAccess();
  ASSERT_TRUE(running);

  auto refused = registry->initDatabase("third");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::TooManyOpenDatabases);
  EXPECT_FALSE(fs::exists(folder("third") + "/data.mdb"));
  EXPECT_EQ(registry->getStore(folder("third")).error(), Error::TooManyOpenDatabases);
  EXPECT_FALSE(busy->closed());
  EXPECT_FALSE(session.service->closed());

  // Once the transaction ends, that database is idle and makes room.
  running->end();
  ASSERT_TRUE(registry->initDatabase("third"));
  EXPECT_EQ(registry->lookup("busy").value(), nullptr);
  EXPECT_NE(registry->lookup("held").value(), nullptr);
}

// A session whose database was closed as idle opens it again on its next switch.
TEST_F(RegistryTest, ASessionReopensADatabaseClosedAsIdle) {
  registry->maxOpenDatabases = 1;
  SessionDatabase session{registry.get(), nullptr, ""};
  ASSERT_TRUE(switchDatabase(session, "a"));
  auto first = session.service;
  session.service.reset();
  first.reset();
  ASSERT_TRUE(registry->initDatabase("b"));
  ASSERT_TRUE(switchDatabase(session, "a"));
  ASSERT_NE(session.service, nullptr);
  EXPECT_FALSE(session.service->closed());
  EXPECT_TRUE(session.service->beginReadAccess());
}

TEST_F(RegistryTest, ConcurrentOpensShareOneService) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<Service>> services(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto s = registry->initDatabase("shared");
      if (s) services[i] = *s;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(services[0], nullptr);
  for (const auto& s : services) EXPECT_EQ(s, services[0]);
}

TEST_F(RegistryTest, SwitchDatabaseOpensKeepsAndReplaces) {
  SessionDatabase session{registry.get(), nullptr, ""};
  ASSERT_TRUE(switchDatabase(session, "a"));
  auto first = session.service;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(session.name, "a");
  EXPECT_EQ(registry->lookup("a").value(), first);
  ASSERT_TRUE(switchDatabase(session, "a"));
  EXPECT_EQ(session.service, first);

  // A failed switch leaves the session where it was.
  registry->openLayoutB = nullptr;
  EXPECT_EQ(switchDatabase(session, "b").error(), Error::StorageFormatUnsupported);
  EXPECT_EQ(session.service, first);
  EXPECT_EQ(session.name, "a");
}

TEST_F(RegistryTest, ASessionNoticesThatItsDatabaseWasDeleted) {
  SessionDatabase session{registry.get(), nullptr, ""};
  ASSERT_TRUE(switchDatabase(session, "a"));
  auto old = session.service;
  ASSERT_TRUE(registry->deleteDatabase("a").value());
  EXPECT_TRUE(old->deleted());
  // The old Service is still safe to hold; its store answers EnvClosed.
  EXPECT_EQ(old->graph().beginRead().error(), Error::EnvClosed);
  ASSERT_TRUE(switchDatabase(session, "a"));
  EXPECT_NE(session.service, old);
  EXPECT_FALSE(session.service->deleted());
  auto txn = session.service->graph().beginRead();
  ASSERT_TRUE(txn);
  session.service->graph().abort(*txn);
}

TEST_F(RegistryTest, DeleteRemovesOnlyWhatADatabaseKeeps) {
  ASSERT_TRUE(registry->initDatabase("a"));
  ASSERT_TRUE(registry->deleteDatabase("a").value());
  EXPECT_FALSE(fs::exists(folder("a")));
  EXPECT_EQ(registry->lookup("a").value(), nullptr);
  EXPECT_FALSE(registry->deleteDatabase("a").value());

  // A folder that is not a database is left alone.
  fs::create_directories(folder("notes"));
  std::ofstream(folder("notes") + "/keep.txt") << "x";
  auto notes = registry->deleteDatabase("notes");
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error(), Error::DirNotEmpty);
  EXPECT_TRUE(fs::exists(folder("notes") + "/keep.txt"));

  // A database folder with a stranger's file keeps the whole database: removing its
  // files would lose it while its name stays behind.
  ASSERT_TRUE(registry->initDatabase("b"));
  std::ofstream(folder("b") + "/mine.txt") << "x";
  auto b = registry->deleteDatabase("b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), Error::DirNotEmpty);
  EXPECT_TRUE(fs::exists(folder("b") + "/data.mdb"));
  EXPECT_TRUE(fs::exists(folder("b") + "/mine.txt"));
  ASSERT_NE(registry->lookup("b").value(), nullptr);
  fs::remove(folder("b") + "/mine.txt");
  ASSERT_TRUE(registry->deleteDatabase("b").value());
  EXPECT_FALSE(fs::exists(folder("b")));
}

TEST_F(RegistryTest, NoWalFlagWarnsAndMakesNoLog) {
  korvane::testing::LogCapture logs;
  registry->noWal = true;
  registry->openWal = [](GraphStore& graph, std::string_view folder) -> Result<WalHandle> {
    ADD_FAILURE() << "log opened with the no-WAL flag set";
    (void)graph;
    (void)folder;
    return noWal();
  };
  auto service = registry->initDatabase("default");
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)->wal(), nullptr);
  EXPECT_TRUE(logs.contains(
      "[warn] (registry): WAL disabled (--no-wal): crash durability off for database 'default'"));
  EXPECT_FALSE(fs::exists(folder("default") + "/wal.log"));
}

TEST_F(RegistryTest, TheLogOpenIsLinkedIntoTheStore) {
  registry->openWal = [](GraphStore& graph, std::string_view folder) -> Result<WalHandle> {
    auto wal = openWalForStore(graph, folder);
    if (!wal) return fail(wal.error());
    return WalHandle(wal->release(), [](Wal* w) { delete w; });
  };
  auto service = registry->initDatabase("default");
  ASSERT_TRUE(service) << errorName(service.error());
  ASSERT_NE((*service)->wal(), nullptr);
  auto* store = dynamic_cast<layout_b::LayoutBStore*>(&(*service)->backend());
  EXPECT_EQ(store->attachedWal(), (*service)->wal());
  EXPECT_TRUE(fs::exists(folder("default") + "/wal.log"));
  (*service)->deinit();
  EXPECT_EQ(store->attachedWal(), nullptr);

  // A log that cannot be opened keeps the database out of the Registry.
  fs::create_directories(folder("bad"));
  std::ofstream(folder("bad") + "/wal.log", std::ios::binary) << "TESW\x01";
  auto refused = registry->initDatabase("bad");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::IncompatibleWalFormat);
  EXPECT_EQ(registry->lookup("bad").value(), nullptr);
}

TEST_F(RegistryTest, OpenHookAndStandbyReachEveryService) {
  std::vector<std::string> opened;
  registry->onOpenHook = [&](std::string_view name, Service&) { opened.emplace_back(name); };
  auto a = registry->initDatabase("a");
  ASSERT_TRUE(a);
  ASSERT_TRUE(registry->initDatabase("a"));
  EXPECT_EQ(opened, std::vector<std::string>{"a"});

  registry->setStandby(true);
  EXPECT_TRUE((*a)->standbyReadOnly());
  // A standby's databases come from its leader: only those it sends are created.
  auto missing = registry->initDatabase("b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::DatabaseNotFound);
  auto b = registry->initDatabase("b", std::nullopt, OpenMode::kFromLeader);
  ASSERT_TRUE(b);
  EXPECT_TRUE((*b)->standbyReadOnly());
  registry->setStandby(false);
  EXPECT_FALSE((*a)->standbyReadOnly());
  EXPECT_FALSE((*b)->standbyReadOnly());

  std::vector<std::string> names;
  registry->forEachService([&](std::string_view name, Service&) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvane::storage
