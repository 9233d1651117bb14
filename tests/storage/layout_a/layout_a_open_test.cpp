// Opening a Layout A folder: the environment settings, the manifest and format checks
// and the marks they leave, the environment operations and the transaction begin.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/byte_order.h"
#include "engine/storage/layout_a/layout_a_checks.h"
#include "engine/storage/store_open.h"
#include "layout_a_fixture.h"
#include "storage/lmdb_fixture.h"
#include "support/log_capture.h"

namespace korvane::storage::layout_a {
namespace {

namespace fs = std::filesystem;
using storage::testing::deleteRawKeys;
using storage::testing::hexBytes;
using storage::testing::readRawTable;
using storage::testing::writeRawEnv;

// Leaves the database unopened, so that each test can shape the folder first: it plants raw
// tables, opens through openWith and checks the error, the log lines and the tables left behind.
// Tests that work on the fixture's own store call openStore() themselves. Raw access and an open
// store must not overlap on one folder, so stores are dropped or closed before the raw helpers
// run.
class LayoutAOpenTest : public storage::testing::LayoutAFixture {
 protected:
  // Replaces the base fixture's SetUp, which therefore does not run; a test decides for itself
  // when the first open happens.
  void SetUp() override {}

  // The caller owns the returned store. Used directly inside ASSERT_TRUE, the result is a
  // temporary that is destroyed within that check, so the database is closed again by the next
  // statement.
  Result<std::unique_ptr<LayoutAStore>> openWith(std::uint64_t mapSize = 64ull << 20,
                                                 std::optional<std::int32_t> pageSize = {}) {
    OpenOptions options;
    options.folder = folder();
    options.mapSize = mapSize;
    options.pageSize = pageSize;
    return LayoutAStore::open(options);
  }

  // Creates the database, closes it and applies `change` to its raw tables.
  void createThen(const storage::testing::RawTables& change) {
    ASSERT_TRUE(openWith());
    writeRawEnv(folder(), change);
  }

  // Asks the linked LMDB library at run time, so the expected log lines and manifest fields follow
  // whichever library the tests run with.
  std::string versionText() {
    int major = 0, minor = 0, patch = 0;
    mdb_version(&major, &minor, &patch);
    return strCat(major, ".", minor, ".", patch);
  }
};

TEST_F(LayoutAOpenTest, ANewDatabaseGetsItsTablesMarksAndManifest) {
  // The capture has to exist before the open, because the lines checked below are logged while
  // opening.
  korvane::testing::LogCapture logs;
  auto opened = openWith();
  ASSERT_TRUE(opened) << errorName(opened.error());
  const std::string line =
      strCat("[info] (manifest): manifest: schema_version=1 page_size=", ::sysconf(_SC_PAGESIZE),
             " lmdb=", versionText());
  EXPECT_EQ(logs.count(line), 1u) << line;
  EXPECT_TRUE(logs.contains("index format upgraded to v2 (0 of 0 vertex index(es) rebuilt)"));
  // Destroys the store inside the result, so that the raw readers below do not open a second
  // environment on a file still in use.
  opened->reset();

  EXPECT_EQ(storage::testing::rawTableNames(folder()),
            (std::vector<std::string>{"_sys_users", "edge_labels", "indexed_properties",
                                      "property_index", "vertex_labels"}));
  auto unnamed = *readRawTable(folder(), "");
  // The whole record is 14 bytes; ManifestChecks plants one of 13 to land just under this length.
  ASSERT_EQ(unnamed["_sys:manifest"].size(), 14u);
  const Manifest manifest = decodeManifest(unnamed["_sys:manifest"]);
  EXPECT_EQ(manifest.schemaVersion, 1u);
  EXPECT_EQ(manifest.pageSize, static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(strCat(manifest.lmdbMajor, ".", manifest.lmdbMinor, ".", manifest.lmdbPatch),
            versionText());
  // The absence of these marks matters to later opens: without a value format mark the store
  // settles on ValueForm::kLegacy, and a storage format mark can make the open refuse the folder.
  EXPECT_FALSE(unnamed.contains("_meta:storage_format"));
  EXPECT_FALSE(unnamed.contains("_meta:value_format"));
  for (const char* table : {"vertex_labels", "edge_labels"}) {
    auto rows = *readRawTable(folder(), table);
    EXPECT_EQ(rows["_meta:label_format"], "u32") << table;
    EXPECT_EQ(rows["_meta:label_counts"], "1") << table;
  }
  EXPECT_EQ((*readRawTable(folder(), "edge_labels"))["_meta:edge_key_format"], "id");
  // The index format is stored as a single byte of value 2, the v2 of the log line above. A new
  // database passes through the same upgrade step with no index to rebuild.
  EXPECT_EQ((*readRawTable(folder(), "indexed_properties"))[indexFormatKey()], "\x02");

  // Later opens log nothing about the manifest or the marks.
  logs.clear();
  ASSERT_TRUE(openWith());
  EXPECT_FALSE(logs.contains("(manifest)"));
  EXPECT_FALSE(logs.contains("index format"));
}

TEST_F(LayoutAOpenTest, TheEnvironmentHasTheLayoutsSettings) {
  auto opened = openWith();
  ASSERT_TRUE(opened);
  MDB_envinfo info;
  ASSERT_EQ(mdb_env_info((*opened)->env(), &info), 0);
  EXPECT_EQ(info.me_maxreaders, 512u);
  unsigned flags = 0;
  ASSERT_EQ(mdb_env_get_flags((*opened)->env(), &flags), 0);
  // With MDB_NOTLS a reader slot belongs to the transaction object instead of the thread, so one
  // thread may hold several read transactions and a read transaction may move between threads.
  EXPECT_TRUE(flags & MDB_NOTLS);
  // The mask drops the set-id and sticky bits. The comparison is exact, so a single group or other
  // permission on the data file fails it.
  EXPECT_EQ(fs::status(folder() + "/data.mdb").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ((*opened)->layout(), StorageLayout::kLayoutA);
  EXPECT_EQ((*opened)->capabilities(), kLayoutACapabilities);
  EXPECT_FALSE((*opened)->hasVertexIdForLabelCounter());
  EXPECT_FALSE((*opened)->hasVertexPropertyReader());
}

// A manifest that is too short or has another schema version stops the open, while a different
// page size or LMDB version only produces log lines.
TEST_F(LayoutAOpenTest, ManifestChecks) {
  struct Case {
    const char* name;
    std::string manifest;
    Error error;
    const char* line;
  } cases[] = {
      {"13 bytes", std::string(13, '\x01'), Error::ManifestCorrupt,
       "[err] (manifest): manifest is too short (13 bytes), database may be corrupt"},
      {"schema 2", encodeManifest({2, 4096, 0, 9, 24}), Error::SchemaVersionMismatch,
       "[err] (manifest): schema version mismatch: on-disk=2 binary=1 — migrate or wipe the data "
       "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad manifest of the previous case must go first: createThen begins with an open that has
    // to succeed, and that manifest would make it fail.
    fs::remove_all(folder());
    createThen({{"", {{"_sys:manifest", c.manifest}}}});
    korvane::testing::LogCapture logs;
    auto opened = openWith();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
  }

  // Another page size or LMDB version is only reported.
  fs::remove_all(folder());
  // A schema version of 1 lets the open go on to the comparisons that only report. The last three
  // numbers come back in the log as 0.8.1, and 512 differs from the system page size used for the
  // new file.
  createThen({{"", {{"_sys:manifest", encodeManifest({1, 512, 0, 8, 1})}}}});
  korvane::testing::LogCapture logs;
  ASSERT_TRUE(openWith());
  EXPECT_TRUE(
      logs.contains(strCat("page_size changed: manifest=512 env=", ::sysconf(_SC_PAGESIZE))));
  EXPECT_TRUE(logs.contains(strCat("LMDB version changed: manifest=0.8.1 binary=", versionText())));
  // The stored manifest is never rewritten.
  EXPECT_EQ((*readRawTable(folder(), ""))["_sys:manifest"], encodeManifest({1, 512, 0, 8, 1}));
}

// A label table that holds rows but lacks its format mark is refused as too old, and one with an
// unknown mark as unsupported. An empty table without a mark is simply given the current one, as
// in a new database. The 2.7.x case carries a valid label mark so that the open gets past that
// check and reaches the edge key one.
TEST_F(LayoutAOpenTest, FormatMarksOfOlderDatabases) {
  struct Case {
    const char* name;
    storage::testing::RawTables tables;
    Error error;
    const char* line;
  } cases[] = {
      {"vertex labels with rows, no mark",
       {{"vertex_labels", {{"lperson", hexBytes("01")}}}, {"edge_labels", {{"x", "y"}}}},
       Error::LabelFormatTooOld,
       "old single-byte label ids"},
      {"unknown label format",
       {{"vertex_labels", {{"_meta:label_format", "u8"}}}},
       Error::LabelFormatUnsupported,
       nullptr},
      {"edges of 2.7.x",
       {{"edge_labels", {{"_meta:label_format", "u32"}, {hexBytes("00 01"), "old"}}}},
       Error::EdgeKeyFormatTooOld,
       "edges stored by an earlier version (2.7.x or older)"},
      {"unknown edge key format",
       {{"edge_labels", {{"_meta:label_format", "u32"}, {"_meta:edge_key_format", "pair"}}}},
       Error::EdgeKeyFormatUnsupported,
       nullptr},
      {"a Layout B database",
       {{"", {{"_meta:storage_format", "layout_b_v3"}}}},
       Error::StorageFormatUnsupported,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    // No open has run for this case, so nothing else has created the folder that the raw
    // environment is written into.
    fs::create_directories(folder());
    writeRawEnv(folder(), c.tables);
    // The edge and Layout B cases plant nothing in vertex_labels, so a table or mark left there by
    // the failed open would show up in the comparison below.
    const auto before = readRawTable(folder(), "vertex_labels");
    korvane::testing::LogCapture logs;
    auto opened = openWith();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    // A null line means that the case checks the error code alone.
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line));
    }
    // Nothing of the failed open was kept.
    EXPECT_EQ(readRawTable(folder(), "vertex_labels"), before);
  }
}

TEST_F(LayoutAOpenTest, LabelCountersAreFilledOnce) {
  // Builds label index rows, where the key holds both label and vertex id and the value stays
  // empty; a label's count is therefore its number of keys.
  auto rows = [](std::uint32_t label, std::initializer_list<std::uint64_t> ids) {
    std::map<std::string, std::string> out;
    for (std::uint64_t id : ids) out[labelIndexKey(label, id)] = "";
    return out;
  };
  auto vertexRows = rows(1, {1, 2, 3});
  vertexRows.merge(rows(2, {4, 5}));
  // Without this mark the planted rows would be refused as an old label format. The label_counts
  // mark is left out on purpose, as its absence is what makes the open count the rows.
  vertexRows["_meta:label_format"] = "u32";
  fs::create_directories(folder());
  writeRawEnv(folder(), {{"vertex_labels", vertexRows}});
  ASSERT_TRUE(openWith());
  auto table = *readRawTable(folder(), "vertex_labels");
  // Counters are eight bytes with the highest byte first: label 1 has the ids 1, 2 and 3, so its
  // last byte is 03, and label 2 with ids 4 and 5 ends in 02.
  EXPECT_EQ(table[labelCounterKey(1)], hexBytes("00 00 00 00 00 00 00 03"));
  EXPECT_EQ(table[labelCounterKey(2)], hexBytes("00 00 00 00 00 00 00 02"));
  EXPECT_EQ(table["_meta:label_counts"], "1");
  // Once marked, counters are not recounted.
  writeRawEnv(folder(),
              {{"vertex_labels", {{labelCounterKey(1), hexBytes("00 00 00 00 00 00 00 09")}}}});
  // The planted 9 disagrees with the three rows of label 1, so a recount during this open would
  // put 3 back and fail the check.
  ASSERT_TRUE(openWith());
  EXPECT_EQ((*readRawTable(folder(), "vertex_labels"))[labelCounterKey(1)],
            hexBytes("00 00 00 00 00 00 00 09"));
}

TEST_F(LayoutAOpenTest, TheValueFormIsTheFormatsUnlessAnEarlierBuildMarkedIt) {
  fs::create_directories(folder());
  writeRawEnv(folder(), {{"",
                          {{vertexRowKey(1), hexBytes("00 00 00 00")},
                           {vertexPropertyKey(1, "name"), hexBytes("01 43 68 61 72 6c 69 65")}}},
                         {"vertex_labels", {{"_meta:label_format", "u32"}}}});
  {
    // The inner scope closes this store before the raw table is read and changed below.
    auto opened = openWith();
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->valueForm(), ValueForm::kLegacy);
    auto txn = (*opened)->beginRead().value();
    // The stored value is one leading byte plus seven letters, eight bytes in all. That is the
    // length at which the two forms disagree: a marked database would take it for an integer,
    // while this unmarked one must return the string.
    EXPECT_EQ((*opened)->getVertexProperty(txn, 1, "name").value(),
              PropertyValue::ofString("Charlie"));
    (*opened)->abort(txn);
  }
  EXPECT_FALSE((*readRawTable(folder(), "")).contains("_meta:value_format"));
  // A database an earlier build marked keeps reading every 8-byte value as an integer.
  writeRawEnv(folder(), {{"", {{"_meta:value_format", "2"}}}});
  auto marked = openWith();
  ASSERT_TRUE(marked);
  EXPECT_EQ((*marked)->valueForm(), ValueForm::kLengthFirst);
}

TEST_F(LayoutAOpenTest, MapSizeAndPageSize) {
  fs::create_directories(folder());
  {
    std::ofstream data(folder() + "/data.mdb");
  }
  // Grows the empty file to 3 MiB, or 3145728 bytes, above the 2 MiB map requested next. It holds
  // no LMDB data, so getting MapSizeTooSmall shows that the sizes are compared before the content
  // could cause another error.
  fs::resize_file(folder() + "/data.mdb", 3ull << 20);
  korvane::testing::LogCapture logs;
  auto small = openWith(2ull << 20);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), Error::MapSizeTooSmall);
  EXPECT_TRUE(
      logs.contains("[err] (lmdb): data.mdb is 3145728 bytes but map_size is 2097152; "
                    "refusing start to avoid MDB_MAP_FULL"));

  // A page size is checked for new files only.
  fs::remove_all(folder());
  auto badPage = openWith(64ull << 20, 3000);
  ASSERT_FALSE(badPage);
  EXPECT_EQ(badPage.error(), Error::InvalidPageSize);
  // The page size is rejected before LMDB creates anything, so the next open still finds a new
  // database and may choose its own size.
  EXPECT_FALSE(fs::exists(folder() + "/data.mdb"));
  ASSERT_TRUE(openWith(64ull << 20, 65536));
  ASSERT_TRUE(openWith(64ull << 20, 3000));  // an existing file keeps its page size
}

TEST_F(LayoutAOpenTest, AccessPolicy) {
  // The first element spells out the pair type, from which the list's type is deduced; the others
  // can then be plain braces. A null value stands for a database without the policy mark.
  for (auto [value, exclusive] : {std::pair<const char*, bool>{"mcp_write_exclusive", true},
                                  {"none", false},
                                  {nullptr, false}}) {
    fs::remove_all(folder());
    // Without a value nothing is planted, and the openWith below creates the database itself.
    if (value) {
      createThen({{"", {{"_meta:access_policy", value}}}});
    }
    auto opened = openWith();
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->isWriteExclusive(), exclusive) << (value ? value : "absent");
  }
}

// Fails on every call, not just two; the store makes only two attempts, the first and one retry.
int failTwiceWithBadSlot(MDB_env*, MDB_txn*, unsigned, MDB_txn**) { return MDB_BAD_RSLOT; }
// Lives outside the stub because LMDB's begin signature leaves no room for a counter. Set it to 0
// before installing failOnceWithBadSlot, or the first call may already pass through to LMDB.
int calls = 0;
int failOnceWithBadSlot(MDB_env* env, MDB_txn* parent, unsigned flags, MDB_txn** txn) {
  if (calls++ == 0) return MDB_BAD_RSLOT;
  return mdb_txn_begin(env, parent, flags, txn);
}

TEST_F(LayoutAOpenTest, ABeginRetriesOnceAfterAStaleReaderSlot) {
  openStore();
  korvane::testing::LogCapture logs;
  store->environment().setTxnBeginForTesting(&failTwiceWithBadSlot);
  auto txn = store->beginRead();
  ASSERT_FALSE(txn);
  EXPECT_EQ(txn.error(), Error::LmdbTxnBeginFailed);
  EXPECT_EQ(logs.count("mdb_txn_begin MDB_BAD_RSLOT -- ran reader_check (reaped 0), retrying once"),
            1u);
  EXPECT_EQ(logs.count("mdb_txn_begin failed: rc=-30783"), 1u);
  // A failed begin must not stay counted as open, since resizeMap and reloadEnv refuse to run
  // while any transaction is.
  EXPECT_EQ(store->environment().openTransactions(), 0u);

  logs.clear();
  calls = 0;
  store->environment().setTxnBeginForTesting(&failOnceWithBadSlot);
  // The first test used a read transaction; this one shows that a write begin takes the same retry
  // and succeeds on the second attempt.
  auto retried = store->beginWrite();
  ASSERT_TRUE(retried);
  EXPECT_EQ(logs.count("retrying once"), 1u);
  store->abort(*retried);
  store->environment().setTxnBeginForTesting(nullptr);
}

TEST_F(LayoutAOpenTest, EnvironmentOperations) {
  openStore();
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    auto id = store->addVertex(txn, "person");
    if (!id) return fail(id.error());
    return store->registerIndex(txn, "vertex", "", "name");
  }));

  // The map only changes while no transaction of this process is open.
  auto reader = store->beginRead();
  ASSERT_TRUE(reader);
  EXPECT_EQ(store->resizeMap(128ull << 20).error(), Error::TransactionsStillOpen);
  EXPECT_EQ(store->reloadEnv().error(), Error::TransactionsStillOpen);
  // Committing a read transaction ends it just as an abort would, which is what lets the resize on
  // the next line through.
  ASSERT_TRUE(store->commit(*reader));
  EXPECT_TRUE(store->resizeMap(128ull << 20));

  EXPECT_EQ(store->compactCopy((dir / "missing" / "copy").string()).error(), Error::LmdbCopyFailed);
  // LMDB copies into a directory that already exists and does not create it, which is also why the
  // copy to the missing path above fails.
  fs::create_directories(dir / "copy");
  ASSERT_TRUE(store->compactCopy((dir / "copy").string()));
  EXPECT_TRUE(fs::exists(dir / "copy" / "data.mdb"));

  korvane::testing::LogCapture logs;
  ASSERT_TRUE(store->reloadEnv());
  EXPECT_TRUE(logs.contains("[info] (lmdb): LMDB env reloaded from " + folder()));
  // The set of indexed keys is held by the store, so a reload has to fill it again from the
  // tables; the vertex count below checks that the committed data is back too.
  EXPECT_TRUE(store->inIndexedSet("name"));
  auto txn = store->beginRead().value();
  EXPECT_EQ(store->vertexCount(txn).value(), 1u);
  store->abort(txn);

  store->deinit();
  store->deinit();  // a second release does nothing
  // After the release, calls report errors instead of touching the closed environment. The codes
  // differ by operation: resizeMap gives LmdbEnvNotOpen, while the copy and the begin give
  // EnvClosed.
  EXPECT_EQ(store->compactCopy((dir / "copy").string()).error(), Error::EnvClosed);
  EXPECT_EQ(store->resizeMap(1ull << 30).error(), Error::LmdbEnvNotOpen);
  EXPECT_EQ(store->beginRead().error(), Error::EnvClosed);
  EXPECT_FALSE(store->inIndexedSet("name"));
}

TEST_F(LayoutAOpenTest, AFailedReloadLeavesTheStoreClosed) {
  openStore();
  // The folder is changed while the store's environment is closed (one process must
  // not hold two environments on one file).
  store->deinit();
  writeRawEnv(folder(), {{"vertex_labels", {{"_meta:label_format", "u8"}}}});
  // Reloading works from a closed store and repeats the format checks, so the unknown label mark
  // planted above is met here.
  auto reloaded = store->reloadEnv();
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error(), Error::LabelFormatUnsupported);
  EXPECT_EQ(store->beginRead().error(), Error::EnvClosed);
}

TEST(OpenStoreLayoutA, LayoutAIsDetectedAndOpened) {
  korvane::testing::TempDir dir;
  auto registry = Registry::init(dir.str(), 64ull << 20, std::nullopt).value();
  registry->newDatabaseLayout = StorageLayout::kLayoutA;
  const std::string folder = registry->folderFor("db");
  ASSERT_TRUE(createFolder(folder));
  // This first open creates the Layout A tables. The returned store is a temporary, gone before
  // the registry is released and the folder is inspected.
  ASSERT_TRUE(openStore(*registry, folder, std::nullopt));
  registry.reset();
  EXPECT_EQ(detectLayout(folder).value(), StorageLayout::kLayoutA);
  // Opened again with Layout B as the layout for new databases: still Layout A, and
  // no manifest line (the stored one stands).
  auto again = Registry::init(dir.str(), 64ull << 20, std::nullopt).value();
  korvane::testing::LogCapture logs;
  auto store = openStore(*again, folder, std::nullopt);
  ASSERT_TRUE(store) << errorName(store.error());
  EXPECT_EQ((*store)->graph().layout(), StorageLayout::kLayoutA);
  EXPECT_FALSE(logs.contains("manifest"));
}

}  // namespace
}  // namespace korvane::storage::layout_a
