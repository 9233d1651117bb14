// Backup sets, restore, statistics, the integrity check, indexes, NDJSON and the
// access policy, on real database folders.

#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "admin/admin_harness.h"
#include "admin/backup_set.h"
#include "engine/storage/layout_a/layout_a_format.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/registry.h"

namespace korvane::admin {
namespace {

namespace fs = std::filesystem;
using storage::StorageLayout;

// Every test gets its own temporary folder, with the databases under "data" and backup sets, dumps
// and key files beside it. The data folder does not exist until a command or makeGraph creates it.
class AdminFoldersTest : public ::testing::Test {
 protected:
  std::string data() const { return (dir_ / "data").string(); }
  // Adds the data folder to every command, so callers must not pass it themselves. The arguments
  // are taken by value because they are extended here.
  AdminRun admin(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.end(), {"--data-dir", data()});
    return runAdmin(args, options);
  }
  void write(const fs::path& path, std::string_view text) {
    // Binary mode writes CR LF and the log header bytes unchanged. An existing file is truncated
    // first.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // One raw put into a named table of a database's environment, behind the engine's back.
  void rawPut(const std::string& name, const char* table, std::string_view key,
              std::string_view value, bool remove = false) {
    // The ASSERT macros return from this helper only, so a caller carries on after a failure here,
    // although the test is still marked as failed.
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    // LMDB needs the table limit before the environment is opened; without it named tables cannot
    // be opened. The map size of 1 GiB is also set first.
    mdb_env_set_maxdbs(env, 32);
    mdb_env_set_mapsize(env, std::uint64_t{1} << 30);
    ASSERT_EQ(mdb_env_open(env, (data() + "/" + name).c_str(), 0, 0600), 0);
    MDB_txn* txn = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    MDB_dbi dbi;
    // No create flag is passed, so a mistyped table name fails here instead of adding a new empty
    // table.
    ASSERT_EQ(mdb_dbi_open(txn, table, 0, &dbi), 0);
    // MDB_val has no const form, hence the casts; the put and the delete only read these bytes.
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<char*>(value.data())};
    if (remove) {
      ASSERT_EQ(mdb_del(txn, dbi, &k, nullptr), 0);
    } else {
      ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
    }
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    // The environment has to be closed before the next command runs, because LMDB must not have
    // the same environment open twice in one process.
    mdb_env_close(env);
  }

  testing::TempDir dir_;
};

// Runs the whole cycle for both layouts in one data folder: back up, refuse a second copy into the
// same set, restore under a new name, then compare dumps and run the check.
TEST_F(AdminFoldersTest, BackupAndRestoreKeepEveryElement) {
  for (auto layout : {StorageLayout::kLayoutB, StorageLayout::kLayoutA}) {
    const bool b = layout == StorageLayout::kLayoutB;
    const std::string name = b ? "g" : "old";
    makeGraph(data(), name, layout, 20);
    // Plants a size of 2 GiB so the test can see that this file travels with the set.
    write(dir_ / "data" / name / "map_size.lock", "2147483648\n");
    const std::string set = (dir_ / ("set-" + name)).string();
    auto backup = admin({"backup", "-d", name, "-o", set, "--yes"});
    ASSERT_EQ(backup.status, 0) << backup.log << backup.err;
    EXPECT_EQ(backup.log, "info(admin): backup: '" + name + "' (" +
                              (b ? "layout_b_v3" : "legacy_v2") + ") backed up into '" + set +
                              "'\n");
    // A Layout B set gets a log holding only its five-byte header, the letters TESW and a version
    // byte, with no records to replay.
    EXPECT_EQ(readFile(set + "/wal.log"), b ? std::string("TESW\x02") : std::string());
    EXPECT_EQ(readFile(set + "/map_size.lock"), "2147483648\n");
    // lock.mdb is LMDB's reader table for a live environment and has no meaning in a copy.
    EXPECT_FALSE(fs::exists(set + "/lock.mdb"));

    // The set already holds a database, so writing into it again is refused, and copy gives the
    // same error for it as a backup target would need.
    auto again = admin({"copy", "-d", name, "-o", set, "--yes"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "error: LmdbCopyFailed\n");

    const std::string copy = name + "-copy";
    auto restored = admin({"restore", "-d", copy, "-f", set, "--yes"});
    ASSERT_EQ(restored.status, 0) << restored.log << restored.err;
    EXPECT_EQ(restored.log, "info(admin): restore: '" + copy + "' (" +
                                (b ? "layout_b_v3" : "legacy_v2") + ") restored from '" + set +
                                "' into '" + data() + "/" + copy + "'\n");
    // The dumps are compared as text, so ids, labels, properties and the order of the lines must
    // all agree between source and copy.
    EXPECT_EQ(dumpOf(data(), copy), dumpOf(data(), name));
    EXPECT_EQ(admin({"check", "-d", copy}).status, 0);
  }
}

// Folders these commands make are 0700 and the files they write 0600, whatever the
// umask.
TEST_F(AdminFoldersTest, BackupCopyAndRestoreWriteForTheOwnerAlone) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 3);
  write(dir_ / "data" / "g" / "map_size.lock", "2147483648\n");
  // The mask drops the file type bits and keeps the permission bits together with setuid, setgid
  // and sticky, so an unexpected special bit also fails the comparison.
  auto modeOf = [](const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  // With ordinary creation modes, umask 022 would give 0755 folders and 0644 files, and umask 0
  // would give 0777 and 0666. Expecting 0700 and 0600 under both shows that the commands choose
  // the modes themselves.
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const fs::path sets = dir_ / ("sets" + std::to_string(mask));
    // Neither "sets" nor "nightly" exists yet, so the backup has to create the parents too, and
    // their modes are checked along with the set.
    const fs::path backupSet = sets / "nightly" / "set";
    const fs::path copySet = sets / "copy";
    const std::string restored = "g-restored" + std::to_string(mask);
    auto backup = admin({"backup", "-d", "g", "-o", backupSet.string(), "--yes"});
    auto copy = admin({"copy", "-d", "g", "-o", copySet.string(), "--yes"});
    auto restore = admin({"restore", "-d", restored, "-f", backupSet.string(), "--yes"});
    ::umask(old);
    // The umask belongs to the whole process, so it is put back before these assertions, which
    // leave the test at once on failure.
    ASSERT_EQ(backup.status, 0) << backup.err << backup.log;
    ASSERT_EQ(copy.status, 0) << copy.err << copy.log;
    ASSERT_EQ(restore.status, 0) << restore.err << restore.log;
    for (const fs::path& folder :
         {sets, sets / "nightly", backupSet, copySet, dir_ / "data" / restored}) {
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
          EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
        }
      }
    }
    // LMDB creates lock.mdb when an environment is opened, so its presence means the loop above
    // checked the mode of that file as well.
    EXPECT_TRUE(fs::exists(dir_ / "data" / restored / "lock.mdb"));
  }
}

TEST_F(AdminFoldersTest, RestoreNeverOverwritesAndAlwaysWritesAFreshLog) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 3);
  const std::string set = (dir_ / "set").string();
  ASSERT_EQ(admin({"backup", "-d", "g", "-o", set, "--yes"}).status, 0);

  // makeGraph opened the database and left this file behind. It serves as a marker that the
  // refused restore does not tidy up inside a folder it may not touch.
  const fs::path lock = dir_ / "data" / "g" / "lock.mdb";
  ASSERT_TRUE(fs::exists(lock));
  auto over = admin({"restore", "-d", "g", "-f", set, "--yes"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "error: LmdbCopyFailed\n");
  EXPECT_TRUE(fs::exists(lock));

  // A source that is no backup set is rejected before the target folder is created, so a failed
  // restore leaves no empty database behind.
  auto empty = admin({"restore", "-d", "h", "-f", (dir_ / "nothing").string(), "--yes"});
  EXPECT_EQ(empty.err, "error: InvalidBackup\n");
  EXPECT_FALSE(fs::exists(dir_ / "data" / "h"));

  // A stale log left in the target folder is replaced, never replayed onto the copy.
  fs::create_directories(dir_ / "data" / "h");
  // The planted log has a valid header, so its first bytes alone would not give it away. The
  // escape ends after 02 because "g" is not a hexadecimal digit. The folder holds no data file, so
  // the restore is allowed to use it.
  write(dir_ / "data" / "h" / "wal.log", "TESW\x02garbage-records");
  auto restored = admin({"restore", "-d", "h", "-f", set, "--yes"});
  ASSERT_EQ(restored.status, 0) << restored.err << restored.log;
  // Five bytes are just the header, four letters and the version, so the planted records are gone.
  EXPECT_EQ(fs::file_size(dir_ / "data" / "h" / "wal.log"), 5u);
  EXPECT_EQ(dumpOf(data(), "h"), dumpOf(data(), "g"));
}

TEST_F(AdminFoldersTest, MapSizeLockFiles) {
  // Surrounding white space, a plus sign and single underscores between digits are accepted. The
  // last value is 2^64, one more than fits, and gives no result instead of wrapping round to 0.
  EXPECT_EQ(parseMapSizeText(" 34359738368\r\n"), 34359738368u);
  EXPECT_EQ(parseMapSizeText("+1_024"), 1024u);
  EXPECT_EQ(parseMapSizeText("1__0"), std::nullopt);
  EXPECT_EQ(parseMapSizeText("abc"), std::nullopt);
  EXPECT_EQ(parseMapSizeText("18446744073709551616"), std::nullopt);
  fs::create_directories(dir_ / "data" / "g");
  // Lookup goes from the database's own file to the one in the data folder above it, and then to
  // the fallback passed in. With neither file present the result is the fallback, 100.
  EXPECT_EQ(readMapSizeLock(data() + "/g", 100), 100u);
  write(dir_ / "data" / "map_size.lock", "4096");
  EXPECT_EQ(readMapSizeLock(data() + "/g", 100), 4096u);
  write(dir_ / "data" / "g" / "map_size.lock", "8192");
  EXPECT_EQ(readMapSizeLock(data() + "/g", 100), 8192u);
  // Sixty-four nines do not fit in 64 bits. A file that cannot be parsed is passed over, so the
  // answer is the data folder's 4096 and not the fallback.
  write(dir_ / "data" / "g" / "map_size.lock", std::string(64, '9'));
  EXPECT_EQ(readMapSizeLock(data() + "/g", 100), 4096u);
}

TEST_F(AdminFoldersTest, StatReportsTablesLogAndLockFile) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 4);
  auto stat = admin({"stat", "-d", "g"});
  ASSERT_EQ(stat.status, 0) << stat.err;
  EXPECT_TRUE(stat.out.starts_with("STAT: " + data() + "/g\n  b_ids:\n    entries=")) << stat.out;
  // There is one row per vertex, so four entries, and they fit in a single leaf page, which LMDB
  // counts as depth 1.
  EXPECT_NE(stat.out.find("  b_v_tbl:\n    entries=4 depth=1 "), std::string::npos) << stat.out;
  EXPECT_NE(stat.out.find("  b_catalog:\n"), std::string::npos);
  EXPECT_NE(stat.out.find("\n  lock.mdb: size "), std::string::npos);

  // A log counts as TESW only when it starts with those letters. The version byte is printed as
  // found, even the value 7, while five other bytes or a three-byte file are reported as
  // headerless.
  for (auto [log, line] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "  WAL: legacy/headerless, size: 3 bytes\n"},
           {"TESW\x07", "  WAL: TESW format 0x07, size: 5 bytes\n"},
           {"XXXXX", "  WAL: legacy/headerless, size: 5 bytes\n"}}) {
    write(dir_ / "data" / "g" / "wal.log", log);
    EXPECT_NE(admin({"stat", "-d", "g"}).out.find(line), std::string::npos) << line;
  }
  fs::remove(dir_ / "data" / "g" / "wal.log");
  EXPECT_NE(admin({"stat", "-d", "g"}).out.find("  WAL: none\n"), std::string::npos);

  makeGraph(data(), "old", StorageLayout::kLayoutA, 2);
  auto legacy = admin({"stat", "-d", "old"});
  // Layout A keeps vertices, edges and properties together in the unnamed default table, so stat
  // prints one combined entry for them.
  EXPECT_NE(legacy.out.find("\n  default (vertices/edges/props):\n    entries="), std::string::npos)
      << legacy.out;
  EXPECT_NE(legacy.out.find("\n  property_index:\n"), std::string::npos);
  EXPECT_EQ(legacy.out.find("_sys_users"), std::string::npos);
}

TEST_F(AdminFoldersTest, CheckOnLayoutBFindsAnOrphanedLinkRow) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 10);
  auto sound = admin({"check", "-d", "g"});
  ASSERT_EQ(sound.status, 0) << sound.err;
  // A ring of ten vertices has ten edges, and each edge has two link rows, one for each direction,
  // which gives the expected 20.
  EXPECT_EQ(sound.out, "CHECK: " + data() +
                           "/g (layout_b_v3)\n  vertices: 10\n  edges: 10\n  links: 20 (expected "
                           "~20)\n  status: OK\n");
  // An out-link of vertex (1, 1) to vertex (1, 2) through an edge that was never written.
  auto row = storage::layout_b::linkRow(*storage::layout_b::composeId(1, 1), 1,
                                        *storage::layout_b::composeId(1, 2),
                                        *storage::layout_b::composeId(1, 999));
  // Only the link table changes, so the edge count stays 10 and the expectation stays 20 while 21
  // links are found. The extra row names edge (1, 999), which does not exist, and is counted as
  // the one orphan.
  rawPut("g", "b_link_tbl", row, "");
  auto broken = admin({"check", "-d", "g"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "CHECK: " + data() +
                            "/g (layout_b_v3)\n  vertices: 10\n  edges: 10\n  links: 21 (expected "
                            "~20)\n  orphaned links: 1\n  status: ERRORS FOUND\n");
  EXPECT_EQ(broken.err, "error: IntegrityCheckFailed\n");
}

TEST_F(AdminFoldersTest, CheckFindsDamagedPagesByName) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 200);
  // The database must pass first, so that the later failure can only come from the bytes
  // overwritten below.
  ASSERT_EQ(admin({"check", "-d", "g"}).status, 0);
  // The newer meta page names the main table's root; that page is made to claim
  // another page number, as a stray write would leave it.
  const fs::path file = fs::path(data()) / "g" / "data.mdb";
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  // Reads eight bytes in the machine's own byte order, as LMDB stores them. The fixed offsets used
  // below fit the file format of a 64-bit build.
  auto read64 = [&](std::uint64_t at) {
    std::uint64_t value = 0;
    bytes.seekg(static_cast<std::streamoff>(at));
    bytes.read(reinterpret_cast<char*>(&value), 8);
    return value;
  };
  std::uint32_t pageSize = 0;
  // The first meta page records the page size at byte 40, and the second meta page starts exactly
  // one page size into the file.
  bytes.seekg(40);
  bytes.read(reinterpret_cast<char*>(&pageSize), 4);
  ASSERT_GE(pageSize, 4096u);
  // Both meta pages hold a transaction number at offset 144, and the higher one is current. With
  // 4096-byte pages and numbers 4 and 5, the second wins, so meta is 4096 and the root is read
  // from byte 4224.
  const std::uint64_t meta = read64(144) > read64(pageSize + 144) ? 0 : pageSize;
  const std::uint64_t root = read64(meta + 128);
  // Pages 0 and 1 are the meta pages, so a real root has a higher number. An empty table's root
  // would not be a usable page either.
  ASSERT_GT(root, 1u);
  const std::uint64_t bogus = root + 7777;
  // A page begins with its own number, so replacing those eight bytes makes the page contradict
  // its position while the rest of it stays intact.
  bytes.seekp(static_cast<std::streamoff>(root * pageSize));
  bytes.write(reinterpret_cast<const char*>(&bogus), 8);
  // Closing flushes the change to the file before the check opens it.
  bytes.close();
  auto broken = admin({"check", "-d", "g"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "error: StorageCorrupt\n");
  // The log must quote the false number, which ties the error to the page changed here.
  EXPECT_NE(broken.log.find("names itself page " + std::to_string(bogus)), std::string::npos)
      << broken.log;
}

TEST_F(AdminFoldersTest, CheckOnLayoutAFindsAMissingReverseEdge) {
  makeGraph(data(), "old", StorageLayout::kLayoutA, 3);
  auto sound = admin({"check", "-d", "old"});
  ASSERT_EQ(sound.status, 0) << sound.out << sound.err;
  // Three vertices in a ring give three edges, and every problem counter must be zero. The whole
  // report is compared, so a change in wording or alignment fails too.
  EXPECT_EQ(sound.out, "CHECK: " + data() +
                           "/old\n"
                           "  Vertices:             3\n"
                           "  Edges:                3\n"
                           "  Bad label refs:       0\n"
                           "  Missing reverse edge: 0\n"
                           "  Label index orphans:  0\n"
                           "  Edge-label index entries without an edge: 0\n"
                           "  Edges without an edge-label index entry:  0\n"
                           "  Counters out of step with the data:       0\n"
                           "  Property index orphans: 0 of 0\n"
                           "  Status: OK\n");
  // Remove the first reverse edge row ("re" ...) with raw LMDB.
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 32);
  ASSERT_EQ(mdb_env_open(env, (data() + "/old").c_str(), 0, 0600), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  MDB_dbi main;
  // A null name opens the unnamed main table, where Layout A keeps its edge rows. rawPut always
  // takes a table name, so the steps are written out here.
  ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &main), 0);
  MDB_cursor* cursor = nullptr;
  ASSERT_EQ(mdb_cursor_open(txn, main, &cursor), 0);
  MDB_val k{2, const_cast<char*>("re")};
  MDB_val v{};
  // The search stops at the first key that is equal to or greater than "re" and points k at the
  // key it found.
  ASSERT_EQ(mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE), 0);
  // Without this check the search could have run past the prefix, and the delete would remove an
  // unrelated row.
  ASSERT_EQ(std::string_view(static_cast<char*>(k.mv_data), 2), "re");
  ASSERT_EQ(mdb_cursor_del(cursor, 0), 0);
  // A write transaction closes its remaining cursors when it ends, so an explicit close has to
  // come before the commit.
  mdb_cursor_close(cursor);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);

  auto broken = admin({"check", "-d", "old"});
  EXPECT_EQ(broken.status, 1);
  // Exactly one reverse row was removed, so exactly one edge is reported as lacking its
  // counterpart.
  EXPECT_NE(broken.out.find("  Missing reverse edge: 1\n"), std::string::npos) << broken.out;
  EXPECT_TRUE(broken.out.ends_with("  Status: ERRORS FOUND\n"));
  EXPECT_EQ(broken.err, "error: IntegrityCheckFailed\n");
}

TEST_F(AdminFoldersTest, IndexCommands) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 5);
  EXPECT_EQ(admin({"list", "index", "-d", "g"}).out, "No indexes registered on 'g'.\n");
  // The file mixes a plain key, a blank line, a comment and a padded key with a CR, so it yields
  // "age" and "name". The latter repeats the key given by --key.
  write(dir_ / "keys", "age\n\n# a comment\n  name \r\n");
  auto created =
      admin({"create-index", "-d", "g", "--key", "name", "--keys-file", (dir_ / "keys").string()});
  ASSERT_EQ(created.status, 0) << created.err << created.log;
  // The count is of keys as given: one from --key and two from the file make 3, although "name"
  // appears twice. The listing below shows just two indexes, so the repeated key does no harm.
  EXPECT_NE(created.log.find("info(admin): create-index: registering 3 vertex keys, then building "
                             "in one pass\n"),
            std::string::npos);
  EXPECT_NE(created.log.find("info(admin): create-index: 3 vertex keys ready in 'g'\n"),
            std::string::npos);
  auto listed = admin({"list", "index", "-d", "g"});
  // Names are padded to 32 characters: "age" with 29 blanks and "name" with 28. Each index has one
  // entry for each of the five vertices.
  EXPECT_EQ(listed.out, "Indexes on 'g' (2):\n  vertex   age" + std::string(29, ' ') +
                            " 5 entries\n  vertex   name" + std::string(28, ' ') + " 5 entries\n");

  auto reindexed = admin({"reindex", "-d", "g", "--index", "name"});
  ASSERT_EQ(reindexed.status, 0) << reindexed.err;
  // The reported count is 10 although "name" alone has five entries; it equals the total that
  // reindex-all gives for both indexes.
  EXPECT_EQ(reindexed.log,
            "info(admin): reindex: 'name' in 'g' -- 10 vertex index entries written\n");
  // A key of 501 bytes is refused for its length, and the byte 0xff below is refused because it
  // can never occur in valid UTF-8.
  EXPECT_EQ(admin({"reindex", "-d", "g", "--index", std::string(501, 'k')}).err,
            "error: NameTooLong\n");
  EXPECT_EQ(admin({"reindex", "-d", "g", "--index", "\xff"}).err, "error: InvalidUtf8Name\n");
  auto all = admin({"reindex-all", "-d", "g"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.log, "info(admin): reindex-all: 'g' -- 10 vertex and 0 edge entries rebuilt\n");

  makeGraph(data(), "old", StorageLayout::kLayoutA, 2);
  auto legacy = admin({"create-index", "-d", "old", "--key", "name"});
  EXPECT_EQ(legacy.err, "error: CreateIndexUnsupportedOnLegacy\n");
  // On Layout A an index is added through the add command instead. The listing that follows
  // already shows both vertices, so existing data is indexed without a separate reindex.
  auto registered = admin({"add", "--db", "old", "--index", "name"});
  ASSERT_EQ(registered.status, 0) << registered.err << registered.log;
  EXPECT_TRUE(registered.log.ends_with(
      "info(admin): Successfully registered secondary index for property key 'name' inside "
      "database namespace 'old'\n"))
      << registered.log;
  EXPECT_EQ(admin({"list", "index", "-d", "old"}).out,
            "Indexes on 'old' (1):\n  vertex   name" + std::string(28, ' ') + " 2 entries\n");
  auto legacyAll = admin({"reindex-all", "-d", "old"});
  EXPECT_NE(legacyAll.log.find("info(admin): reindex-all: 'old' -- 1 vertex index(es) rebuilt, 2 "
                               "entries total\n"),
            std::string::npos)
      << legacyAll.log;
}

TEST_F(AdminFoldersTest, NdjsonRoundTripAndBadLines) {
  makeGraph(data(), "g", StorageLayout::kLayoutB, 6);
  const std::string dump = (dir_ / "g.ndjson").string();
  auto exported = admin({"export", "-d", "g", "-o", dump, "--yes"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.log, "info(admin): export complete: " + data() + "/g\n");

  // CR LF line ends and blank lines import like plain ones.
  std::string crlf;
  // Each LF becomes two CR LF pairs, so every record is followed by a blank line that the import
  // has to skip.
  for (char c : readFile(dump)) {
    if (c == '\n')
      crlf += "\r\n\r\n";
    else
      crlf += c;
  }
  write(dir_ / "crlf.ndjson", crlf);
  // Database n2 does not exist beforehand; the import creates it. Six vertices in a ring bring six
  // edges, and the check confirms that the imported links are complete.
  auto imported = admin({"import", "-d", "n2", "-f", (dir_ / "crlf.ndjson").string(), "--yes"});
  ASSERT_EQ(imported.status, 0) << imported.err << imported.log;
  EXPECT_NE(imported.log.find("info(admin): import complete: 6 vertices, 6 edges imported\n"),
            std::string::npos)
      << imported.log;
  EXPECT_NE(imported.log.find("info(admin): import: prepared serializer indexes ("),
            std::string::npos);
  EXPECT_EQ(admin({"check", "-d", "n2"}).status, 0);

  // The broken record is on the third line. The blank second line is skipped as data but still
  // counted, so the number in the warning matches what an editor shows.
  write(dir_ / "bad.ndjson",
        "{\"type\":\"V\",\"id\":1,\"label\":\"a\"}\n\n{\n{\"type\":\"V\",\"id\":2,\"label\":\"a\"}"
        "\n");
  auto bad = admin({"import", "-d", "n3", "-f", (dir_ / "bad.ndjson").string(), "--yes"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.log.find("warning(admin): import line 3: malformed JSON: "), std::string::npos)
      << bad.log;
  EXPECT_EQ(bad.err, "error: MalformedImportLine\n");

  // The dump was taken from Layout B, so this also shows that it can be loaded into the other
  // layout. No serializer indexes are prepared in that case.
  auto legacy = admin({"import", "-d", "n4", "-f", dump, "--layout", "legacy", "--yes"});
  ASSERT_EQ(legacy.status, 0) << legacy.err << legacy.log;
  EXPECT_EQ(legacy.log.find("serializer"), std::string::npos);
  EXPECT_NE(admin({"stat", "-d", "n4"}).out.find("default (vertices"), std::string::npos);
}

TEST_F(AdminFoldersTest, AnOverlongLineIsSkippedAndTheImportFails) {
  std::string text = "{\"type\":\"V\",\"id\":1,\"label\":\"a\"}\n";
  // Five MiB is 5242880 bytes, more than the 4194304 bytes of the read buffer. The valid records
  // on either side show that reading resumes at the next line, and the last one has no line end.
  text += std::string(5 * 1024 * 1024, 'x') + "\n";
  text += "{\"type\":\"V\",\"id\":2,\"label\":\"a\"}";
  write(dir_ / "long.ndjson", text);
  auto run = admin({"import", "-d", "g", "-f", (dir_ / "long.ndjson").string(), "--yes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.log.find("warning(admin): import: line exceeds read buffer (4194304 bytes); "
                         "skipping\n"),
            std::string::npos);
  // Both vertices are still imported and counted; the skipped line only turns the final status
  // into a failure, unlike the malformed line above, which is named as its own error.
  EXPECT_NE(run.log.find("import complete: 2 vertices, 0 edges imported"), std::string::npos);
  EXPECT_EQ(run.err, "error: ImportLinesSkipped\n");
}

TEST_F(AdminFoldersTest, AccessPolicy) {
  makeGraph(data(), "old", StorageLayout::kLayoutA, 1);
  makeGraph(data(), "g", StorageLayout::kLayoutB, 1);
  // The database is on Layout A, where the policy is supported, so the refusal is due to the name
  // alone: policy names are case-sensitive.
  auto upper = admin({"policy", "MCP_WRITE_EXCLUSIVE", "-d", "old", "--yes"});
  EXPECT_EQ(upper.log,
            "error(admin): unknown policy 'MCP_WRITE_EXCLUSIVE': use "
            "mcp_write_exclusive or none\n");
  EXPECT_EQ(upper.err, "error: UnknownPolicy\n");
  auto layoutB = admin({"policy", "mcp_write_exclusive", "-d", "g", "--yes"});
  EXPECT_EQ(layoutB.log,
            "error(admin): set-policy is supported on Layout A only; Layout B has no "
            "access-policy setting\n");
  EXPECT_EQ(layoutB.err, "error: LayoutBPolicyUnsupported\n");

  // Opens a new registry for every question, so the answer comes from what the command stored and
  // not from an object opened earlier. Both locals are released on return, before the next command
  // opens the folder.
  auto isExclusive = [&] {
    auto registry = storage::Registry::init(data(), 0, std::nullopt);
    auto service = (*registry)->initDatabase("old");
    return (*service)->backend().isWriteExclusive();
  };
  // Setting the policy logs two lines, one from the manifest and one from the command, while
  // clearing it with "none" logs only the command's line.
  auto set = admin({"policy", "mcp_write_exclusive", "-d", "old", "--yes"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.log,
            "info(manifest): access policy set: mcp_write_exclusive\ninfo(admin): policy "
            "'mcp_write_exclusive' applied to database 'old'\n");
  EXPECT_TRUE(isExclusive());
  auto none = admin({"policy", "none", "-d", "old", "--yes"});
  EXPECT_EQ(none.log, "info(admin): policy 'none' applied to database 'old'\n");
  // Reading the state again after "none" shows that the flag was really cleared and not just
  // reported as such.
  EXPECT_FALSE(isExclusive());
}

}  // namespace
}  // namespace korvane::admin
