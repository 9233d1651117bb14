/*
 * Checks a Layout B store at the level of its stored rows and its write-ahead log. Most tests open
 * a transaction, act on dictionaries, counters or raw keys, and end it before looking again, since
 * committed state is read back through a fresh read transaction or straight from the files. The
 * logging tests first attach a log; from then on a put or delete is also appended to the store's
 * pending instructions, which a commit writes out as one record and an abort drops. Another group
 * goes the other way and feeds encoded instructions to the store as a logged transaction.
 */
#include "engine/storage/layout_b/layout_b_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/byte_order.h"
#include "engine/storage/wal.h"
#include "storage/lmdb_fixture.h"
#include "store_fixture.h"

namespace korvane::storage::layout_b {
namespace {

namespace fs = std::filesystem;
using storage::testing::hexBytes;

// Adds a log and byte-level readers to the shared store fixture. A test starts without a log and
// calls attachLog() when it needs one.
class LayoutBStoreTest : public storage::testing::StoreFixture {
 protected:
  // Hands back an open write transaction, which the caller has to commit or abort. LMDB allows one
  // writer at a time, so a second call before that would have to wait for the first to end.
  Transaction write() {
    auto txn = store->beginWrite();
    EXPECT_TRUE(txn);
    return *txn;
  }

  // The value of `key`, read in a transaction of its own.
  std::optional<std::string> read(Table table, std::string_view key) {
    auto txn = store->beginRead();
    EXPECT_TRUE(txn);
    auto value = store->get(*txn, table, key);
    EXPECT_TRUE(value);
    // Copied into a string of its own before the abort, because LMDB guarantees the bytes of a
    // read only while its transaction is open.
    std::optional<std::string> out;
    if (value && *value) out = std::string(**value);
    store->abort(*txn);
    return out;
  }

  // Opens the log for this store's folder and starts recording. The store gets a plain pointer
  // while the fixture keeps ownership, so the log must stay alive as long as the store may write
  // to it.
  void attachLog() {
    auto opened = openWalForStore(*store, store->path());
    ASSERT_TRUE(opened) << errorName(opened.error());
    wal = std::move(*opened);
    store->attachWal(wal.get());
  }

  // Reads the whole log file from disk, header included, so offsets into the result are file
  // offsets. Binary mode keeps the bytes as they are.
  std::string logBytes() {
    std::ifstream in(dir / "db" / "wal.log", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::unique_ptr<Wal> wal;
};

TEST_F(LayoutBStoreTest, FirstNameOfADictionaryGetsIdOne) {
  Transaction txn = write();
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "person").value(), 1);
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "place").value(), 2);
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "person").value(), 1);
  // Dictionaries are separate: the first edge label is 1 as well.
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kEdgeLabelDict, "knows").value(), 1);
  ASSERT_TRUE(store->commit(txn));
  store->close();

  // The raw reader opens the folder itself, so the names are committed and the store closed first.
  auto rows = storage::testing::readRawTable((dir / "db").string(), "b_vl_dict");
  ASSERT_TRUE(rows);
  // Each name has two rows: the name maps to its two-byte big-endian id, and a zero byte followed
  // by that id maps back to the name. next_id holds the last id given out, so it is 2 after two
  // names, and asking for "person" again did not move it.
  EXPECT_EQ(*rows, (std::map<std::string, std::string>{
                       {hexBytes("00 00 01"), "person"},
                       {hexBytes("00 00 02"), "place"},
                       {"next_id", hexBytes("00 02")},
                       {"person", hexBytes("00 01")},
                       {"place", hexBytes("00 02")},
                   }));
}

TEST_F(LayoutBStoreTest, LookupsAndReverseNames) {
  Transaction txn = write();
  ASSERT_TRUE(store->dictGetOrCreate(txn, Table::kVertexPropertyDict, "name"));
  EXPECT_EQ(store->dictLookup(txn, Table::kVertexPropertyDict, "name").value(), 1);
  EXPECT_EQ(store->dictLookup(txn, Table::kVertexPropertyDict, "age").value(), std::nullopt);
  EXPECT_EQ(store->dictName(txn, Table::kVertexPropertyDict, 1).value(), "name");
  EXPECT_EQ(store->dictName(txn, Table::kVertexPropertyDict, 2).value(), std::nullopt);
  // The control row is not a name.
  EXPECT_EQ(store->dictLookup(txn, Table::kVertexPropertyDict, "next_id").value(), std::nullopt);
  EXPECT_EQ(store->dictLookup(txn, Table::kVertexPropertyDict, "").value(), std::nullopt);
  store->abort(txn);
}

// Names share the table with next_id and the reverse rows, so a name equal to either kind of key
// would overwrite it. The three bytes 00 00 01 are the reverse key of id 1. The other refusals are
// an empty name, one of 501 bytes, and C3, a UTF-8 lead byte with nothing after it.
TEST_F(LayoutBStoreTest, NamesThatCollideWithControlRowsAreRefused) {
  Transaction txn = write();
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "next_id").error(),
            Error::ReservedName);
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, std::string("\0\0\1", 3)).error(),
            Error::ReservedName);
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "").error(), Error::EmptyName);
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, std::string(501, 'x')).error(),
            Error::NameTooLong);
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "\xC3").error(),
            Error::InvalidUtf8Name);
  // A refused name must not use up an id: the row that counts them was not even created.
  EXPECT_EQ(store->get(txn, Table::kVertexLabelDict, "next_id").value(), std::nullopt);
  store->abort(txn);
}

TEST_F(LayoutBStoreTest, AFullDictionaryRefusesNewNamesOnly) {
  Transaction txn = write();
  ASSERT_TRUE(store->dictGetOrCreate(txn, Table::kEdgeLabelDict, "known"));
  // 7F FF is 32767, the largest id. With it marked as given out, a new name fails and leaves no
  // row, while a known name is still found.
  ASSERT_TRUE(store->walPut(txn, Table::kEdgeLabelDict, "next_id", hexBytes("7F FF")));
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kEdgeLabelDict, "new").error(),
            Error::LabelLimitReached);
  EXPECT_EQ(store->get(txn, Table::kEdgeLabelDict, "new").value(), std::nullopt);
  EXPECT_EQ(*store->get(txn, Table::kEdgeLabelDict, "next_id").value(), hexBytes("7F FF"));
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kEdgeLabelDict, "known").value(), 1);

  // One step back, 7F FE is 32766, so the next name gets 32767: the limit itself is still usable.
  ASSERT_TRUE(store->walPut(txn, Table::kEdgeLabelDict, "next_id", hexBytes("7F FE")));
  EXPECT_EQ(store->dictGetOrCreate(txn, Table::kEdgeLabelDict, "last").value(), 32767);
  store->abort(txn);
}

// A counter row holds the last value given out as eight big-endian bytes, and an absent row counts
// as zero. A stored 9 therefore yields 10 and is rewritten as 0A.
TEST_F(LayoutBStoreTest, CountersStartAtOneAndCountOn) {
  Transaction txn = write();
  EXPECT_EQ(store->nextCounterValue(txn, kVertexCounter).value(), 1u);
  EXPECT_EQ(*store->get(txn, Table::kIds, kVertexCounter).value(),
            hexBytes("00 00 00 00 00 00 00 01"));
  EXPECT_EQ(store->nextCounterValue(txn, kVertexCounter).value(), 2u);

  ASSERT_TRUE(store->walPut(txn, Table::kIds, kEdgeCounter, hexBytes("00 00 00 00 00 00 00 09")));
  EXPECT_EQ(store->nextCounterValue(txn, kEdgeCounter).value(), 10u);
  EXPECT_EQ(*store->get(txn, Table::kIds, kEdgeCounter).value(),
            hexBytes("00 00 00 00 00 00 00 0A"));

  // Eight FF bytes are the largest 64-bit value; counting on would wrap to 0 and repeat ids, so
  // the call fails.
  ASSERT_TRUE(store->walPut(txn, Table::kIds, kEdgeCounter, std::string(8, '\xFF')));
  EXPECT_EQ(store->nextCounterValue(txn, kEdgeCounter).error(), Error::CounterOverflow);
  // A short stored value counts as absent.
  ASSERT_TRUE(store->walPut(txn, Table::kIds, kEdgeCounter, hexBytes("05")));
  EXPECT_EQ(store->nextCounterValue(txn, kEdgeCounter).value(), 1u);
  store->abort(txn);
}

TEST_F(LayoutBStoreTest, WithoutALogNothingIsRecorded) {
  Transaction txn = write();
  ASSERT_TRUE(store->walPut(txn, Table::kVertices, u64Key(1), ""));
  EXPECT_EQ(store->instructionCount(), 0u);
  ASSERT_TRUE(store->commit(txn));
  EXPECT_EQ(read(Table::kVertices, u64Key(1)), "");
}

TEST_F(LayoutBStoreTest, RecordsPutsAndDeletesButNotLocalKeys) {
  attachLog();
  Transaction txn = write();
  // These four writes belong to this database alone: they reach the tables, as the read of
  // user:alice shows, but add nothing to the log.
  ASSERT_TRUE(store->walPut(txn, Table::kCatalog, "_meta:wal_applied", std::string(8, '\0')));
  ASSERT_TRUE(store->walPut(txn, Table::kCatalog, "user:alice", "record"));
  ASSERT_TRUE(store->walPut(txn, Table::kCatalog, "meta:x", "y"));
  ASSERT_TRUE(store->walPut(txn, Table::kUnnamed, "scratch", "z"));
  EXPECT_EQ(store->instructionCount(), 0u);
  EXPECT_EQ(*store->get(txn, Table::kCatalog, "user:alice").value(), "record");

  ASSERT_TRUE(store->walPut(txn, Table::kCatalog, "idx:vertex:p:name", "\x01"));
  EXPECT_EQ(store->instructionCount(), 1u);
  // A put is 01, the table tag (0D, 13, for the catalog), the key length, the key, the value
  // length and the value. Lengths are four little-endian bytes: 11 is 17, the size of the index
  // key, and the value is one byte long.
  EXPECT_EQ(store->instructions(),
            hexBytes("01 0D 11 00 00 00") + "idx:vertex:p:name" + hexBytes("01 00 00 00 01"));

  // Deleting an absent key returns false and records nothing, so the count stays at 1.
  EXPECT_FALSE(store->walDel(txn, Table::kVertices, u64Key(42)).value());
  EXPECT_EQ(store->instructionCount(), 1u);
  ASSERT_TRUE(store->walPut(txn, Table::kVertices, u64Key(42), ""));
  EXPECT_TRUE(store->walDel(txn, Table::kVertices, u64Key(42)).value());
  EXPECT_EQ(store->instructionCount(), 3u);
  // A delete ends after its key: 02, tag 06, a four-byte length of 8 and the eight key bytes make
  // 14, the size of the tail compared here.
  EXPECT_EQ(store->instructions().substr(store->instructions().size() - 14),
            hexBytes("02 06 08 00 00 00 00 00 00 00 00 00 00 2A"));
  EXPECT_TRUE(store->walDel(txn, Table::kCatalog, "user:alice").value());
  EXPECT_EQ(store->instructionCount(), 3u);
  store->abort(txn);
}

TEST_F(LayoutBStoreTest, LoggedCommitsTakeRisingIds) {
  attachLog();
  std::uint64_t headerOnly = logBytes().size();
  ASSERT_EQ(headerOnly, 5u);

  Transaction txn = write();
  ASSERT_TRUE(store->walPut(txn, Table::kVertices, u64Key(7), ""));
  std::string instructions(store->instructions());
  ASSERT_TRUE(store->commit(txn));
  // The applied id is stored little-endian, unlike the counters and ids in the other tables. It is
  // in the store as soon as the commit is done.
  EXPECT_EQ(read(Table::kCatalog, kWalAppliedKey), hexBytes("01 00 00 00 00 00 00 00"));
  std::string log = logBytes();
  // After the 5-byte file header, a record has 17 bytes before its instructions: a four-byte
  // length, then 13 more that the length counts along with the instructions. The type byte is at
  // offset 9, the transaction id at 10 to 17, and the instructions start at 22.
  ASSERT_EQ(log.size(), 5 + 17 + instructions.size());
  EXPECT_EQ(loadLe32(log.data() + 5), instructions.size() + 13);
  EXPECT_EQ(log[9], '\x03');
  EXPECT_EQ(loadLe64(log.data() + 10), 1u);
  EXPECT_EQ(log.substr(22), instructions);

  txn = write();
  ASSERT_TRUE(store->walPut(txn, Table::kVertices, u64Key(8), ""));
  ASSERT_TRUE(store->commit(txn));
  EXPECT_EQ(store->walAppliedTxId().value(), 2u);

  // Only local keys: no record, and the applied id stays.
  std::size_t before = logBytes().size();
  txn = write();
  ASSERT_TRUE(store->walPut(txn, Table::kCatalog, "user:bob", "r"));
  ASSERT_TRUE(store->commit(txn));
  EXPECT_EQ(logBytes().size(), before);
  EXPECT_EQ(store->walAppliedTxId().value(), 2u);
  EXPECT_EQ(read(Table::kCatalog, "user:bob"), "r");
}

TEST_F(LayoutBStoreTest, EndingAReadTransactionKeepsTheWritersRecord) {
  attachLog();
  Transaction writer = write();
  ASSERT_TRUE(store->walPut(writer, Table::kVertices, u64Key(1), ""));
  auto reader = store->beginRead();
  ASSERT_TRUE(reader);
  // The pending instructions belong to the writer. If ending the reader cleared them, the first
  // put would be missing from the log and the count below would be 1.
  ASSERT_TRUE(store->commit(*reader));
  ASSERT_TRUE(store->walPut(writer, Table::kVertices, u64Key(2), ""));
  EXPECT_EQ(store->instructionCount(), 2u);
  ASSERT_TRUE(store->commit(writer));
  EXPECT_EQ(store->walAppliedTxId().value(), 1u);
  EXPECT_GT(logBytes().size(), 5u);
}

TEST_F(LayoutBStoreTest, AbortDropsTheRecordedWrites) {
  attachLog();
  Transaction txn = write();
  ASSERT_TRUE(store->walPut(txn, Table::kVertices, u64Key(1), ""));
  store->abort(txn);
  // No transaction owns pending instructions any more, so the next writer starts with none. The
  // log still has just its 5-byte header.
  EXPECT_EQ(store->recordedTransaction(), nullptr);
  EXPECT_EQ(read(Table::kVertices, u64Key(1)), std::nullopt);
  EXPECT_EQ(logBytes().size(), 5u);
}

// Encodes one put as the log stores it, so that tests can join instructions into a transaction.
std::string putInstruction(std::uint8_t tag, std::string_view key, std::string_view value) {
  std::string out;
  appendWalPutInstruction(out, tag, key, value);
  return out;
}
std::string deleteInstruction(std::uint8_t tag, std::string_view key) {
  std::string out;
  appendWalDeleteInstruction(out, tag, key);
  return out;
}

TEST_F(LayoutBStoreTest, ApplyingALoggedTransaction) {
  // Tag 1 is the id table and tag 6 the vertex table. Vertex 99 does not exist, and deleting it
  // must not stop the puts around it.
  std::string ins = putInstruction(1, "v_counter", hexBytes("00 00 00 00 00 00 00 05")) +
                    deleteInstruction(6, u64Key(99)) + putInstruction(6, u64Key(5), "");
  ASSERT_TRUE(store->applyWalTransaction(12, ins, 3));
  EXPECT_EQ(read(Table::kIds, "v_counter"), hexBytes("00 00 00 00 00 00 00 05"));
  EXPECT_EQ(read(Table::kVertices, u64Key(5)), "");
  // The mark takes the id passed in, jumping from 0 to 12, rather than counting on by one.
  EXPECT_EQ(store->walAppliedTxId().value(), 12u);

  // Bytes after the counted instructions are ignored.
  ASSERT_TRUE(store->applyWalTransaction(13, putInstruction(6, u64Key(6), "") + "junk", 1));
  EXPECT_EQ(read(Table::kVertices, u64Key(6)), "");
}

// Each case begins with a valid put of vertex 1, so a store that applied instructions as it went
// would leave that row behind when a later one fails.
TEST_F(LayoutBStoreTest, ApplyingRefusesBadRecordsWhole) {
  std::string good = putInstruction(6, u64Key(1), "");
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t count;
    Error error;
  };
  // Tags run from 1 to 13, so 0 and 14 fall just outside. The short case keeps 7 bytes: operation,
  // tag, a key length of 8 and a single key byte. The last case announces two instructions but
  // holds one.
  const Case cases[] = {
      {"tag 0", good + putInstruction(0, "k", "v"), 2, Error::MalformedWalRecord},
      {"tag 14", good + putInstruction(14, "k", "v"), 2, Error::MalformedWalRecord},
      {"user key", good + putInstruction(13, "user:x", "r"), 2, Error::LocalCatalogKeyInWal},
      {"meta key delete", good + deleteInstruction(13, "_meta:wal_applied"), 2,
       Error::LocalCatalogKeyInWal},
      {"short", good + putInstruction(6, u64Key(2), "").substr(0, 7), 2, Error::MalformedWalRecord},
      {"count past the end", good, 2, Error::MalformedWalRecord},
  };
  for (const auto& c : cases) {
    // All cases can use transaction id 5, because a refused transaction leaves the applied id at
    // 0.
    EXPECT_EQ(store->applyWalTransaction(5, c.bytes, c.count).error(), c.error) << c.name;
    EXPECT_EQ(read(Table::kVertices, u64Key(1)), std::nullopt) << c.name;
    EXPECT_EQ(store->walAppliedTxId().value(), 0u) << c.name;
  }
}

TEST_F(LayoutBStoreTest, FixedAnswersOfTheLayout) {
  Transaction txn = write();
  EXPECT_EQ(store->addVertexWithId(txn, "a", 5).error(), Error::UserSuppliedIdsUnsupported);
  EXPECT_EQ(store->nextVertexId(txn).error(), Error::UserSuppliedIdsUnsupported);
  EXPECT_EQ(store->addEdgeWithId(txn, 1, 2, 3, "e", {}).error(), Error::UserSuppliedIdsUnsupported);
  EXPECT_EQ(store->relabelVertex(txn, 1, "b").error(), Error::LabelsAreFinal);
  // Setting the next vertex id is accepted, although supplying ids is refused above.
  EXPECT_TRUE(store->setNextVertexId(txn, 100));
  EXPECT_EQ(store->getEdgeRecord(txn, 1).value(), std::nullopt);
  store->abort(txn);
  EXPECT_TRUE(store->reloadEnv());
  EXPECT_FALSE(store->isWriteExclusive());
  EXPECT_EQ(store->capabilities(), kLayoutBCapabilities);
  EXPECT_EQ(store->layout(), StorageLayout::kLayoutB);
  EXPECT_TRUE(store->hasVertexIdForLabelCounter());
  EXPECT_TRUE(store->hasVertexPropertyReader());
}

TEST_F(LayoutBStoreTest, AClosedStoreAnswersEnvClosed) {
  store->close();
  // Closing twice is allowed; the second call has nothing left to do.
  store->close();
  EXPECT_EQ(store->beginRead().error(), Error::EnvClosed);
  EXPECT_EQ(store->beginWrite().error(), Error::EnvClosed);
  EXPECT_EQ(store->walAppliedTxId().error(), Error::EnvClosed);
  EXPECT_EQ(store->applyWalTransaction(1, "", 0).error(), Error::EnvClosed);
  EXPECT_EQ(store->compactCopy((dir / "copy").string()).error(), Error::EnvClosed);
}

TEST_F(LayoutBStoreTest, CompactCopyAndResize) {
  // The copy does not create its target folder: it fails while the folder is missing and works
  // once it exists.
  EXPECT_EQ(store->compactCopy((dir / "missing" / "copy").string()).error(), Error::LmdbCopyFailed);
  fs::create_directories(dir / "copy");
  ASSERT_TRUE(store->compactCopy((dir / "copy").string()));
  EXPECT_TRUE(fs::exists(dir / "copy" / "data.mdb"));
  ASSERT_TRUE(store->resizeMap(128ull << 20));
  EXPECT_EQ(store->mapSize(), 128ull << 20);
}

TEST_F(LayoutBStoreTest, ReopeningKeepsDataAndMarks) {
  Transaction txn = write();
  ASSERT_TRUE(store->dictGetOrCreate(txn, Table::kVertexLabelDict, "person"));
  ASSERT_TRUE(store->commit(txn));
  // The old store goes first, because LMDB forbids opening one environment twice in the same
  // process. The new one takes its place in the fixture so that read() uses it.
  store.reset();
  OpenOptions options;
  options.folder = (dir / "db").string();
  auto reopened = LayoutBStore::open(options);
  ASSERT_TRUE(reopened);
  store = std::move(*reopened);
  EXPECT_EQ(read(Table::kVertexLabelDict, "person"), hexBytes("00 01"));
  EXPECT_EQ(read(Table::kCatalog, kCatalogFormatKey), "layout_b_v3");
}

}  // namespace
}  // namespace korvane::storage::layout_b
