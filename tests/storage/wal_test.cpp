/*
 * Exercises the write-ahead log on real files in a temporary folder, through a file system that
 * can be told to fail. Tests append, reset and cut records, then compare the file's bytes and the
 * object's end offset, next id and generation, since these must agree after success and failure
 * alike. Opening runs through openWal, which checks the log, cuts an incomplete tail and replays
 * into a store double the records above its applied id. The last group opens one file twice to
 * stand for two processes, where each commit must take the file lock and catch up before it takes
 * an id and appends.
 */
#include "engine/storage/wal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faulty_wal_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

using testing::Faults;
using testing::FaultyFileSystem;

using korvane::testing::LogCapture;
using korvane::testing::TempDir;

std::string walBytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file, so each case starts from exactly these bytes whatever the previous one
// left behind.
void writeFile(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// With the defaults a record is 17 bytes: four of length, one of type, eight of id and four of
// count. Many offsets below are sums of these and the five header bytes.
std::string record(std::uint64_t txId, std::string_view instructions = "",
                   std::uint32_t count = 0) {
  return *encodeWalRecord(txId, count, instructions);
}

// A store double: remembers what it was asked to apply.
struct FakeStore {
  std::uint64_t applied = 0;
  // The two errors strike at different points of an open: this one when the applied id is asked
  // for, applyError when a transaction is handed over. Neither changes what the store has applied.
  std::optional<Error> appliedIdError;
  std::optional<Error> applyError;
  std::vector<std::uint64_t> appliedIds;
  std::vector<std::string> appliedInstructions;

  // The callbacks hold a pointer to this store, so it must outlive them. Assigning a fresh
  // FakeStore to the same variable is fine, as the address stays.
  WalApplier applier() {
    WalApplier a;
    a.walAppliedTxId = [this]() -> Result<std::uint64_t> {
      if (appliedIdError) return fail(*appliedIdError);
      return applied;
    };
    a.applyWalTransaction = [this](std::uint64_t txId, std::string_view instructions,
                                   std::uint32_t) -> Result<void> {
      if (applyError) return fail(*applyError);
      appliedIds.push_back(txId);
      appliedInstructions.emplace_back(instructions);
      // Moves the applied id along as a real commit would, so a later question gets the id of the
      // last transaction applied.
      applied = txId;
      return {};
    };
    return a;
  }
};

class WalTest : public ::testing::Test {
 protected:
  std::string logPath() const { return (dir_ / "wal.log").string(); }
  std::string contents() const { return readFile(dir_ / "wal.log"); }

  // Opens the file without reading records back or replaying them. A failure is reported here and
  // comes out as null, so callers still assert on the pointer before using it.
  std::unique_ptr<Wal> open(std::uint8_t format = kWalFormatLayoutB, WalOptions options = {}) {
    auto wal = Wal::open(fs_, logPath(), format, options);
    EXPECT_TRUE(wal) << errorName(wal.error());
    return wal ? std::move(*wal) : nullptr;
  }

  // The whole log open against the store double.
  Result<std::unique_ptr<Wal>> reopen(std::uint8_t format = kWalFormatLayoutB,
                                      const Wal::V1Replay& replayV1 = {}) {
    // Without a replayV1 callback a log that holds v1 records is refused, so most tests can leave
    // it out.
    return openWal(fs_, logPath(), format, store_.applier(), replayV1);
  }

  TempDir dir_;
  // A fault stays armed until it is cleared, across calls and openings. Tests that go on to expect
  // success reset it first.
  FaultyFileSystem fs_;
  FakeStore store_;
};

const std::string kHeader = walBytes({0x54, 0x45, 0x53, 0x57, 0x02});

TEST_F(WalTest, NewLayoutBLogIsExactlyTheFiveHeaderBytes) {
  auto wal = open();
  ASSERT_TRUE(wal);
  EXPECT_EQ(contents(), kHeader);
  EXPECT_EQ(wal->endOffset(), 5u);
  EXPECT_EQ(wal->generation(), 0u);
  // Zero means that no id is known yet; the first takeTxId on a fresh database then gives 1.
  EXPECT_EQ(wal->nextTxId(), 0u);
}

TEST_F(WalTest, NewLayoutALogIsEmptyAndAnExistingEmptyBLogGetsItsHeader) {
  {
    auto wal = open(kWalFormatLayoutA);
    ASSERT_TRUE(wal);
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(wal->endOffset(), 0u);
  }
  // An empty file counts as new and gets its header, whereas a file with some bytes but no full
  // header is refused as incompatible.
  auto wal = open(kWalFormatLayoutB);
  ASSERT_TRUE(wal);
  EXPECT_EQ(contents(), kHeader);
}

// The returned start is what a caller later needs to take the record back. Here the put is 11
// bytes, so the first record covers offsets 5 to 32 and the second starts at 33.
TEST_F(WalTest, AppendWritesTheRecordAtTheEndOffsetAndReturnsItsStart) {
  auto wal = open();
  ASSERT_TRUE(wal);
  std::string instructions;
  appendWalPutInstruction(instructions, wal_tag::kBVertexTable, "v", "");
  auto first = wal->appendWalRecord(1, 1, instructions);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 5u);
  EXPECT_EQ(wal->endOffset(), 5 + 17 + instructions.size());
  auto second = wal->appendWalRecord(2, 0, "");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 5 + 17 + instructions.size());
  EXPECT_EQ(contents(), kHeader + record(1, instructions, 1) + record(2));
}

TEST_F(WalTest, RecordsLargerThanTheWriteBufferArriveWhole) {
  auto wal = open();
  ASSERT_TRUE(wal);
  // One instruction is 10013 bytes, one record 10030. The second append shows that the end offset
  // is still right after a large write, as an error there would overlap or leave a hole.
  std::string instructions;
  appendWalPutInstruction(instructions, wal_tag::kBVertexPropertyTable, "key",
                          std::string(10000, 'x'));
  ASSERT_TRUE(wal->appendWalRecord(7, 1, instructions));
  ASSERT_TRUE(wal->appendWalRecord(8, 1, instructions));
  EXPECT_EQ(contents(), kHeader + record(7, instructions, 1) + record(8, instructions, 1));
}

// Record 1 is in the log and in the store, so replaying it again would be wrong; just 2 and 3 are
// handed over. The next id is one above the last record, 4.
TEST_F(WalTest, ReopenReplaysRecordsAboveTheAppliedIdAndSetsTheNextId) {
  {
    auto wal = open();
    ASSERT_TRUE(wal);
    for (std::uint64_t id : {1, 2, 3}) ASSERT_TRUE(wal->appendWalRecord(id, 0, ""));
  }
  store_.applied = 1;  // LMDB committed transaction 1 before the crash
  LogCapture capture;
  auto wal = reopen();
  ASSERT_TRUE(wal) << errorName(wal.error());
  EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ((*wal)->nextTxId(), 4u);
  EXPECT_EQ((*wal)->endOffset(), 5u + 3 * 17);
  EXPECT_TRUE(capture.contains("[info] (wal): WAL: recovery applied 2 transaction(s)"));
  // Records replayed at open stay in the log until the next reset.
  EXPECT_EQ(contents().size(), 5u + 3 * 17);
}

TEST_F(WalTest, LogWhollyAtOrBelowTheAppliedIdAppliesNothingAndLogsNothing) {
  writeFile(dir_ / "wal.log", kHeader + record(3) + record(4));
  store_.applied = 41;
  LogCapture capture;
  auto wal = reopen();
  ASSERT_TRUE(wal);
  EXPECT_TRUE(store_.appliedIds.empty());
  // The next id comes from the store here, 41 + 1, not from the log's last record 4. A log that
  // was reset may lag far behind the database, and ids must not be given out twice.
  EXPECT_EQ((*wal)->nextTxId(), 42u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(WalTest, TornTailIsCutAndTheRecordsBeforeItKept) {
  std::string put;
  appendWalPutInstruction(put, wal_tag::kBIds, "v_counter", walBytes({0, 0, 0, 0, 0, 0, 0, 1}));
  const std::string whole = kHeader + record(1, put, 1) + record(2);
  const std::string third = record(3, put, 1);
  std::string lying = third;
  // Raises the low byte of the length from 40 to 112, so the record claims 116 bytes in all where
  // 44 are left.
  lying[0] = static_cast<char>(0x70);  // says more than the file holds
  struct Case {
    const char* name;
    std::string tail;
  };
  // What these tails share is that no whole record can be found after the break. That makes them
  // the remains of one unfinished append, which may be cut.
  const std::vector<Case> cases = {
      {"record cut mid-way", third.substr(0, 20)},
      {"length lying past the end", lying},
      {"garbage bytes", walBytes({0xAA, 0xBB, 0xCC})},
      {"zero bytes", walBytes({0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "wal.log", whole + c.tail);
    // A fresh store for each case; otherwise its applied id would still be 2 and nothing would be
    // replayed.
    store_ = FakeStore{};
    LogCapture capture;
    auto wal = reopen();
    ASSERT_TRUE(wal) << errorName(wal.error());
    EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(store_.appliedInstructions[0], put);
    EXPECT_EQ(contents(), whole);
    EXPECT_EQ((*wal)->endOffset(), whole.size());
    EXPECT_TRUE(capture.contains(strCat("[warn] (wal): WAL: dropping ", c.tail.size(),
                                        " byte(s) of incomplete record at the end of the log")));
    // The next record follows the last whole one.
    auto start = (*wal)->appendWalRecord(3, 0, "");
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, whole.size());
  }
}

// A crash tears only the last record: whole records after a record whose length does
// not fit were committed, and cutting them would lose them. The open refuses the log by
// name and offset and leaves it as it was.
TEST_F(WalTest, DamageFollowedByWholeRecordsIsRefusedAndNothingIsCut) {
  std::string put;
  appendWalPutInstruction(put, wal_tag::kBIds, "v_counter", walBytes({0, 0, 0, 0, 0, 0, 0, 1}));
  const std::string first = kHeader + record(1, put, 1);
  std::string second = record(2, put, 1);
  const std::string rest = record(3, put, 1) + record(4, put, 1);
  std::string tooLong = second;
  // The second byte of the little-endian length weighs 256, so 40 becomes 0x7028 = 28712, far
  // beyond the end of this small log.
  tooLong[1] = static_cast<char>(0x70);  // the length runs past the end of the log
  std::string zero = second;
  zero.replace(0, 4, walBytes({0, 0, 0, 0}));
  struct Case {
    const char* name;
    std::string log;
  };
  // The zero bytes of the last case would be cut as a torn tail if they ended the file. The whole
  // record after them is what turns them into damage.
  const std::vector<Case> cases = {
      {"a length past the end", first + tooLong + rest},
      {"a zero length", first + zero + rest},
      {"zero bytes, then a whole record", first + walBytes({0, 0, 0, 0}) + record(2, put, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "wal.log", c.log);
    store_ = FakeStore{};
    LogCapture capture;
    auto wal = reopen();
    ASSERT_FALSE(wal);
    EXPECT_EQ(wal.error(), Error::StorageCorrupt);
    EXPECT_TRUE(capture.contains(
        strCat("[err] (wal): WAL: the record at offset ", first.size(), " is damaged")))
        << ::testing::PrintToString(capture.lines());
    EXPECT_FALSE(capture.contains("dropping"));
    EXPECT_TRUE(store_.appliedIds.empty()) << "nothing is replayed from a damaged log";
    // The bytes are compared in full: an open that fails must leave the log as evidence and as the
    // one copy of records 3 and 4.
    EXPECT_EQ(contents(), c.log);
  }
}

TEST_F(WalTest, HundredByteRecordWithAThreeByteTailIsAppliedAndTheTailCut) {
  // 83 bytes of filler and the 17 fixed ones make a record of 100 bytes. The filler is no valid
  // instruction, but replay hands the bytes on undecoded and the store double does not read them.
  const std::string instructions(100 - 17, 'i');
  writeFile(dir_ / "wal.log", kHeader + record(1, instructions, 0) + walBytes({0x10, 0x00, 0x00}));
  LogCapture capture;
  auto wal = reopen();
  ASSERT_TRUE(wal);
  EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(contents().size(), 105u);
  // The tail is cut while the log is locked, before the replay.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "[warn] (wal): WAL: dropping 3 byte(s) of incomplete record at the end of the log",
                "[info] (wal): WAL: recovery applied 1 transaction(s)"}));
}

TEST_F(WalTest, WrongHeaderIsIncompatibleAndTheFileIsLeftUntouched) {
  struct Case {
    const char* name;
    std::uint8_t format;
    std::string file;
  };
  // The check runs both ways: layout B needs its complete header, and layout A refuses a file that
  // begins with the magic. Without the latter, the magic would be read as a record length.
  const std::vector<Case> cases = {
      {"B log with format byte 1", kWalFormatLayoutB, walBytes({0x54, 0x45, 0x53, 0x57, 0x01})},
      {"B log of only the magic", kWalFormatLayoutB, "TESW"},
      {"B log without magic", kWalFormatLayoutB, record(1)},
      {"B log shorter than the magic", kWalFormatLayoutB, "TES"},
      {"A log with a B header", kWalFormatLayoutA, kHeader + record(1)},
      {"A log of only the magic", kWalFormatLayoutA, "TESW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "wal.log", c.file);
    // Calls Wal::open directly because the fixture's helper reports a failed open as a test
    // failure.
    auto wal = Wal::open(fs_, logPath(), c.format);
    ASSERT_FALSE(wal);
    EXPECT_EQ(wal.error(), Error::IncompatibleWalFormat);
    EXPECT_EQ(contents(), c.file);
  }
}

TEST_F(WalTest, HeaderlessLayoutALogIsReadFromOffsetZero) {
  writeFile(dir_ / "wal.log", record(1) + record(2));
  auto wal = reopen(kWalFormatLayoutA);
  ASSERT_TRUE(wal) << errorName(wal.error());
  EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ((*wal)->endOffset(), 34u);
}

// The two halves show the order of steps in an open. The applied id is read before the tail is
// cut, and the cut comes before the first record is applied.
TEST_F(WalTest, ReplayStopsOnTheStoresErrorAndKeepsItsRecords) {
  const std::string records = kHeader + record(1) + record(2);
  writeFile(dir_ / "wal.log", records + walBytes({1, 2}));
  store_.applyError = Error::LmdbPutFailed;
  auto wal = reopen();
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error(), Error::LmdbPutFailed);
  // The torn tail is gone but both records stay, so the next open can replay them once the store
  // works again.
  EXPECT_EQ(contents(), records);

  store_ = FakeStore{};
  store_.appliedIdError = Error::LmdbTxnBeginFailed;
  writeFile(dir_ / "wal.log", records + walBytes({1, 2}));
  wal = reopen();
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error(), Error::LmdbTxnBeginFailed);
  // The open failed before it changed the file, so even the two torn bytes are still there.
  EXPECT_EQ(contents(), records + walBytes({1, 2}));
}

TEST_F(WalTest, V1RecordsNeedTheirReplayAndThenTheLogIsReset) {
  // A v1 COMMIT record: [2][u64 id].
  const std::string commit = walBytes({9, 0, 0, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0});
  writeFile(dir_ / "wal.log", commit + record(1));
  auto refused = reopen(kWalFormatLayoutA);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::Unsupported);
  EXPECT_EQ(contents(), commit + record(1));

  int replays = 0;
  LogCapture capture;
  // The callback must run once, and the v2 record in the same log must still reach the store.
  // Afterwards the file is empty, because a layout A header has no bytes, and the generation has
  // risen by one as with other resets.
  auto wal = reopen(kWalFormatLayoutA, [&](Wal&) -> Result<void> {
    ++replays;
    return {};
  });
  ASSERT_TRUE(wal) << errorName(wal.error());
  EXPECT_EQ(replays, 1);
  EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(contents(), "");
  EXPECT_EQ((*wal)->generation(), 1u);
  EXPECT_TRUE(capture.contains("WAL: v1 log found, replaying it before switching to v2"));
  EXPECT_TRUE(capture.contains("WAL: migrated to v2 (v1 log emptied)"));
}

TEST(WalApplyTest, AppliesTheIdsAboveTheAppliedOneAndPassesOverOtherTypes) {
  FakeStore store;
  store.applied = 3;
  // A whole frame of type 1: its length 21 covers the type byte and 20 bytes of body. It has to be
  // stepped over by its length, or records 4 and 5 behind it would be missed.
  const std::string v1Write = walBytes({21, 0, 0, 0, 1}) + std::string(20, '\0');
  const std::string buffer = record(2) + record(3) + v1Write + record(4) + record(5);
  auto result = applyWalRecords(buffer, store.applier());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 2u);
  EXPECT_EQ(result->lastTxId, 5u);
  EXPECT_EQ(result->outOfOrder, 0u);
  EXPECT_EQ(store.appliedIds, (std::vector<std::uint64_t>{4, 5}));
}

// Ids rise from record to record but may jump: a failed commit does not always give
// its id back. Every record above the store's applied id is replayed, in order, across
// gaps; a record followed by one whose id is not above its own (a damaged id, a
// duplicate) is out of order and never applied, whichever of the two was damaged, so
// nothing older is written over newer data; the records after it are.
TEST(WalApplyTest, GapsAreReplayedAndARecordFollowedByALowerIdIsPassedOver) {
  struct Case {
    const char* name;
    std::uint64_t applied;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> appliedIds;
    std::vector<std::size_t> outOfOrder;  // indexes in `ids`
    std::uint64_t firstLater = 0;         // the lowest id after the first of them
  };
  // A record is out of order when its id is not below the lowest id after it. For ids 4, 5, 4, 6
  // that lowest id is 4 for the first two records, so both are passed over and the second 4 and
  // the 6 are applied. A raised last id cannot be noticed, as nothing follows it.
  const std::vector<Case> cases = {
      {"gap above the applied id", 3, {5, 6}, {5, 6}, {}},
      {"gap after applied ones", 3, {4, 5, 7, 8}, {4, 5, 7, 8}, {}},
      {"gap among applied ones", 10, {2, 5, 9, 12}, {12}, {}},
      {"an id raised above the ones after it", 10, {11, 1012, 12}, {11, 12}, {1}, 12},
      {"an id raised among applied ones", 10, {1, 1002, 3}, {}, {1}, 3},
      {"the last id raised", 3, {4, 5, 1006}, {4, 5, 1006}, {}},
      {"falling id", 3, {4, 5, 4, 6}, {4, 6}, {0, 1}, 4},
      {"duplicate id", 3, {4, 4}, {4}, {0}, 4},
      {"falling id among applied ones", 10, {1, 3, 2, 11}, {11}, {1}, 2},
      {"a jump, then a fall below it", 10, {1, 2, 107, 4}, {}, {2}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    store.applied = c.applied;
    std::string buffer;
    std::vector<std::size_t> offsets;
    for (std::uint64_t id : c.ids) {
      offsets.push_back(buffer.size());
      buffer += record(id);
    }
    LogCapture capture;
    auto result = applyWalRecords(buffer, store.applier());
    ASSERT_TRUE(result) << errorName(result.error());
    EXPECT_EQ(store.appliedIds, c.appliedIds);
    EXPECT_EQ(result->applied, c.appliedIds.size());
    EXPECT_EQ(result->outOfOrder, c.outOfOrder.size());
    ASSERT_EQ(result->firstOutOfOrder.has_value(), !c.outOfOrder.empty());
    if (c.outOfOrder.empty()) {
      // A gap in the ids is normal and must not raise a warning.
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    // Details are kept for the first record out of order; the others are just counted.
    const std::size_t first = c.outOfOrder.front();
    EXPECT_EQ(result->firstOutOfOrder->offset, offsets[first]);
    EXPECT_EQ(result->firstOutOfOrder->txId, c.ids[first]);
    EXPECT_EQ(result->firstOutOfOrder->later, c.firstLater);
    EXPECT_TRUE(
        capture.contains(strCat("[warn] (wal): WAL: record at offset ", offsets[first],
                                " has transaction id ", c.ids[first], ", not below the id ",
                                c.firstLater, " after it; it is out of order and not replayed")));
  }
}

TEST_F(WalTest, OpeningReplaysAcrossAGapAndKeepsTheLog) {
  // Records 1..3 are in LMDB; the commit of id 4 failed and its id was not handed out
  // again; 5 and 6 crashed before LMDB had them.
  const std::string log = kHeader + record(1) + record(2) + record(3) + record(5) + record(6);
  writeFile(dir_ / "wal.log", log);
  store_.applied = 3;
  LogCapture capture;
  auto wal = reopen();
  ASSERT_TRUE(wal) << errorName(wal.error());
  EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_FALSE(capture.contains("[warn]"));
  EXPECT_EQ(contents(), log);
  EXPECT_EQ((*wal)->generation(), 0u);
  // One above the highest replayed id. The unused id 4 is not filled in later, since ids have to
  // rise along the file.
  EXPECT_EQ((*wal)->nextTxId(), 7u);
}

TEST_F(WalTest, OpeningPassesOverARecordOutOfOrderAndKeepsTheLog) {
  // Records 1..3 are in LMDB, record 2's id was damaged upward to 1002, and record 4
  // crashed before its commit. Replay applies 4, never the damaged record.
  const std::string before = kHeader + record(1);
  const std::string log = before + record(1002) + record(3) + record(4);
  writeFile(dir_ / "wal.log", log);
  store_.applied = 3;
  LogCapture capture;
  auto wal = reopen();
  ASSERT_TRUE(wal) << errorName(wal.error());
  EXPECT_EQ(store_.appliedIds, (std::vector<std::uint64_t>{4}));
  EXPECT_TRUE(capture.contains(strCat("[warn] (wal): WAL: record at offset ", before.size(),
                                      " has transaction id 1002, not below the id 3 after it; "
                                      "it is out of order and not replayed")));
  EXPECT_EQ(contents(), log);
  EXPECT_EQ((*wal)->generation(), 0u);
  // The next id follows the last good record, 4, and not the damaged 1002. Taking it from the
  // damaged one would jump to 1003.
  EXPECT_EQ((*wal)->nextTxId(), 5u);
}

TEST(WalApplyTest, ZeroLengthOrOverrunEndsTheScanQuietly) {
  // Applying a buffer does not look beyond the break, so record 9 is ignored without an error.
  // Telling damage from a torn tail is left to the open, which refuses such a log before it
  // replays.
  for (const std::string& tail :
       {walBytes({0, 0, 0, 0}) + record(9), walBytes({0x40, 0, 0, 0, 3}) + record(9)}) {
    FakeStore store;
    auto result = applyWalRecords(record(1) + tail, store.applier());
    ASSERT_TRUE(result);
    EXPECT_EQ(store.appliedIds, (std::vector<std::uint64_t>{1}));
  }
}

TEST(WalApplyTest, ShortTransactionRecordIsMalformedAndErrorsArePassedOn) {
  FakeStore store;
  // The frame is whole, but its 12 bytes are one short of type, id and count. A broken body inside
  // a good frame is an error, unlike an incomplete frame, which ends the scan.
  const std::string shortRecord = walBytes({12, 0, 0, 0, 3}) + std::string(11, '\0');
  auto result = applyWalRecords(record(1) + shortRecord + record(2), store.applier());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::MalformedWalRecord);
  // Every record is read before the first is applied.
  EXPECT_TRUE(store.appliedIds.empty());

  FakeStore failing;
  failing.applyError = Error::LmdbTxnCommitFailed;
  EXPECT_EQ(applyWalRecords(record(1), failing.applier()).error(), Error::LmdbTxnCommitFailed);
}

TEST_F(WalTest, TruncationResetsOnlyALogStrictlyAboveTheThreshold) {
  for (std::uint8_t format : {kWalFormatLayoutB, kWalFormatLayoutA}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Both formats use the same path. Left in place, the layout B file would be refused as
    // incompatible when layout A opens it.
    std::filesystem::remove(dir_ / "wal.log");
    const std::uint64_t header = walHeaderLength(format);
    // The threshold is exactly the size of the header and 10 empty records.
    auto wal = open(format, WalOptions{.truncateThreshold = header + 10 * 17});
    ASSERT_TRUE(wal);
    for (std::uint64_t id = 1; id <= 10; ++id) {
      ASSERT_TRUE(wal->appendWalRecord(id, 0, ""));
      wal->truncateWalIfLarge();
    }
    EXPECT_EQ(wal->endOffset(), header + 170);
    EXPECT_EQ(wal->generation(), 0u);
    EXPECT_EQ(contents().size(), header + 170);

    ASSERT_TRUE(wal->appendWalRecord(11, 0, ""));
    wal->truncateWalIfLarge();
    EXPECT_EQ(contents(), encodeWalHeader(format));
    EXPECT_EQ(wal->endOffset(), header);
    EXPECT_EQ(wal->generation(), 1u);
    // Ids are not reset with the file.
    auto start = wal->appendWalRecord(12, 0, "");
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, header);
  }
}

TEST_F(WalTest, FailedTruncationIsLoggedAndRetriedAfterTheNextCommit) {
  // One empty record brings the log to 22 bytes, just above the threshold of 20, so a single
  // append is enough to ask for a reset.
  auto wal = open(kWalFormatLayoutB, WalOptions{.truncateThreshold = 20});
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->appendWalRecord(1, 0, ""));
  fs_.faults->setLength = Error::AccessDenied;
  {
    LogCapture capture;
    // Returns nothing, as the commit before it has already succeeded and a log that stays long
    // does no harm. The failure shows up as a warning, while the file, the end offset and the
    // generation remain as they were.
    wal->truncateWalIfLarge();
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"[warn] (wal): WAL: truncation failed (AccessDenied); "
                                       "will retry after the next commit"});
  }
  EXPECT_EQ(wal->generation(), 0u);
  EXPECT_EQ(wal->endOffset(), 22u);
  EXPECT_EQ(contents(), kHeader + record(1));

  fs_.faults->setLength.reset();
  ASSERT_TRUE(wal->appendWalRecord(2, 0, ""));
  wal->truncateWalIfLarge();
  EXPECT_EQ(contents(), kHeader);
  EXPECT_EQ(wal->generation(), 1u);
}

TEST_F(WalTest, ResetThatEmptiedTheFileButFailedLaterIsFinishedBeforeTheNextAppend) {
  auto wal = open(kWalFormatLayoutB, WalOptions{.truncateThreshold = 20});
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->appendWalRecord(1, 0, ""));
  // The sync comes after the file has been shortened, so this failure leaves the reset half done,
  // unlike a failed setLength, which leaves the records in place.
  fs_.faults->sync = Error::InputOutput;
  {
    LogCapture capture;
    wal->truncateWalIfLarge();
    EXPECT_TRUE(capture.contains("WAL: truncation failed (InputOutput)"));
  }
  EXPECT_EQ(wal->generation(), 0u);

  // Writing at the old end offset would leave a hole and no header in front of it.
  fs_.faults->sync.reset();
  // The append first completes the pending reset, which is why the record starts at 5 and not at
  // the old end 22, and why the generation rises now.
  auto start = wal->appendWalRecord(2, 0, "");
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, 5u);
  EXPECT_EQ(contents(), kHeader + record(2));
  EXPECT_EQ(wal->generation(), 1u);
}

TEST_F(WalTest, WriteWalHeaderFailuresAreReturnedAndDoNotRaiseTheGeneration) {
  auto wal = open();
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->appendWalRecord(1, 0, ""));
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list. They fail the reset at its three steps:
  // shortening, writing the header and syncing.
  for (auto arm : {+[](Faults& f) { f.setLength = Error::NoSpaceLeft; },
                   +[](Faults& f) { f.write = Error::NoSpaceLeft; },
                   +[](Faults& f) { f.sync = Error::NoSpaceLeft; }}) {
    *fs_.faults = Faults{};
    arm(*fs_.faults);
    auto reset = wal->writeWalHeader();
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), Error::NoSpaceLeft);
    // The generation tells that a reset is complete, so it must not move while one of the steps is
    // still open.
    EXPECT_EQ(wal->generation(), 0u);
  }
  *fs_.faults = Faults{};
  ASSERT_TRUE(wal->writeWalHeader());
  EXPECT_EQ(wal->generation(), 1u);
  EXPECT_EQ(contents(), kHeader);
}

// If the store's commit fails after its record was logged, the record must go, or recovery would
// later apply a transaction that its caller was told had failed.
TEST_F(WalTest, RemoveAfterAFailedCommitRestoresThePreviousEnd) {
  auto wal = open();
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->appendWalRecord(1, 0, ""));
  const std::uint64_t before = wal->endOffset();
  auto start = wal->appendWalRecord(2, 1, walBytes({2, 13, 1, 0, 0, 0, 'k'}));
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, before);

  ASSERT_TRUE(wal->removeWalRecord(*start));
  EXPECT_EQ(wal->endOffset(), before);
  EXPECT_EQ(contents(), kHeader + record(1));
  auto next = wal->appendWalRecord(3, 0, "");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, before);

  // Offset 4 lies inside the five-byte header and the other one past the end. A cut at the first
  // would destroy the header, and one at the second would lengthen the file.
  EXPECT_EQ(wal->removeWalRecord(4).error(), Error::WalOffsetOutOfRange);
  EXPECT_EQ(wal->removeWalRecord(wal->endOffset() + 1).error(), Error::WalOffsetOutOfRange);

  const std::uint64_t end = wal->endOffset();
  fs_.faults->setLength = Error::InputOutput;
  EXPECT_EQ(wal->removeWalRecord(before).error(), Error::InputOutput);
  // The end offset moves back only once the file has been shortened, so here it still matches the
  // record that could not be removed.
  EXPECT_EQ(wal->endOffset(), end);
}

TEST_F(WalTest, FailedAppendIsAnErrorAndTheNextAppendWritesAtTheSameOffset) {
  auto wal = open();
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->appendWalRecord(1, 0, ""));
  const std::string good = kHeader + record(1);
  const std::string instructions(6000, 'x');

  fs_.faults->write = Error::NoSpaceLeft;
  // Lets part of the data reach the file before the error, as a full disk does. A fault that wrote
  // nothing would leave no half record to clean up.
  fs_.faults->partialWrite = true;
  auto failed = wal->appendWalRecord(2, 1, instructions);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::NoSpaceLeft);
  EXPECT_EQ(wal->endOffset(), good.size());
  // The half-written record is not left for recovery to misread.
  EXPECT_EQ(contents(), good);

  // Also when the cut-back itself fails: the stale walBytes go before the next append.
  fs_.faults->setLength = Error::InputOutput;
  ASSERT_FALSE(wal->appendWalRecord(2, 1, instructions));
  // Makes sure that stale bytes are really there. The next record is just 17 bytes, so written
  // over them without a cut it would be followed by the rest of the old one.
  EXPECT_GT(contents().size(), good.size());
  *fs_.faults = Faults{};
  auto start = wal->appendWalRecord(3, 0, "");
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, good.size());
  EXPECT_EQ(contents(), good + record(3));
}

TEST_F(WalTest, FileErrorsAtOpenAreErrorsNeverSuccess) {
  fs_.faults->sync = Error::InputOutput;
  auto wal = Wal::open(fs_, logPath(), kWalFormatLayoutB);
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error(), Error::InputOutput);

  fs_.faults->sync.reset();
  fs_.faults->write = Error::NoSpaceLeft;
  // The failed open before this may have left a file behind. Removing it ensures that the next
  // open has a header to write and so meets the write fault.
  std::filesystem::remove(dir_ / "wal.log");
  wal = Wal::open(fs_, logPath(), kWalFormatLayoutB);
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error(), Error::NoSpaceLeft);

  *fs_.faults = Faults{};
  writeFile(dir_ / "wal.log", kHeader + record(1) + walBytes({1}));
  fs_.faults->read = Error::InputOutput;
  EXPECT_EQ(reopen().error(), Error::InputOutput);

  *fs_.faults = Faults{};
  fs_.faults->shortRead = true;
  // A file that yields fewer bytes than its size promised is an error; treated as a shorter log,
  // it would lose committed records.
  EXPECT_EQ(reopen().error(), Error::EndOfStream);

  // The cut of a torn tail must reach the disk.
  *fs_.faults = Faults{};
  fs_.faults->sync = Error::InputOutput;
  // The torn byte is still in the file, because the two opens before this failed while reading.
  // This one gets as far as the cut and has to pass on its sync error.
  EXPECT_EQ(reopen().error(), Error::InputOutput);

  // The real file system is used here: a missing folder is reported, not created.
  EXPECT_EQ(
      Wal::open(posixWalFileSystem(), (dir_ / "missing" / "wal.log").string(), kWalFormatLayoutB)
          .error(),
      Error::FileNotFound);
}

// The id taken is the larger of the stored id plus one and the next id, and the next id then
// becomes one more. With 10 and a stored 41 that gives 42; with 50 and 41 it gives 50 and leaves
// 51.
TEST_F(WalTest, TransactionIdsRiseAboveBothTheStoredAndTheNextId) {
  auto wal = open();
  ASSERT_TRUE(wal);
  EXPECT_EQ(*wal->takeTxId(0), 1u);  // fresh database
  EXPECT_EQ(*wal->takeTxId(1), 2u);
  wal->setNextTxId(10);
  EXPECT_EQ(*wal->takeTxId(41), 42u);  // the log was reset since
  wal->setNextTxId(50);
  EXPECT_EQ(*wal->takeTxId(41), 50u);
  EXPECT_EQ(wal->nextTxId(), 51u);

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(wal->takeTxId(kMax).error(), Error::Overflow);
  // The largest id given out is kMax - 1, because the next id, one higher, must fit as well. A
  // stored kMax - 1 would call for kMax and is refused.
  EXPECT_EQ(wal->takeTxId(kMax - 1).error(), Error::Overflow);
  wal->setNextTxId(kMax - 1);
  EXPECT_EQ(*wal->takeTxId(5), kMax - 1);
  EXPECT_EQ(wal->takeTxId(5).error(), Error::Overflow);
}

// Two openings of one file stand for two processes writing one database (a server
// and an import beside it): each keeps its own end offset and next id, and must still
// append after the other's records and above its ids, never over them.
class SharedWalTest : public WalTest {
 protected:
  // One logged commit as LmdbEnvironment::commitRecorded makes it, with the store's
  // applied id; returns the record's start.
  std::uint64_t commit(Wal& wal, std::string_view instructions = "") {
    // Holds the lock until the function returns, so no other opening can append between the
    // catch-up and the new applied id.
    auto held = wal.lockFile();
    EXPECT_TRUE(held) << errorName(held.error());
    // Must come before the id is taken and the record written: it brings this opening's end offset
    // and next id up to what others have done to the file. Skipping it would write over their
    // records.
    EXPECT_TRUE(wal.catchUp(applied));
    auto id = wal.takeTxId(applied);
    EXPECT_TRUE(id);
    auto start = wal.appendWalRecord(*id, 0, instructions);
    EXPECT_TRUE(start) << errorName(start.error());
    // Stands for the store's commit, which follows the append while the lock is still held. Until
    // then the record is above the applied id and counts as uncommitted.
    applied = *id;
    return start.value_or(0);
  }

  // One value for all openings in a test, as the processes share one database.
  std::uint64_t applied = 0;
};

TEST_F(SharedWalTest, EachOpeningAppendsAfterTheOthersRecordsAndAboveItsIds) {
  auto server = open();
  auto import = open();
  ASSERT_TRUE(server && import);
  EXPECT_EQ(commit(*server), 5u);
  // An empty record takes 17 bytes and one with "batch" 22, so the starts are 5, 22, 44 and 66 and
  // the log ends at 83.
  EXPECT_EQ(commit(*import, "batch"), 22u);
  EXPECT_EQ(commit(*import, "batch"), 44u);
  EXPECT_EQ(commit(*server), 66u);
  EXPECT_EQ(contents(), kHeader + record(1) + record(2, "batch") + record(3, "batch") + record(4));
  EXPECT_EQ(server->nextTxId(), 5u);
  EXPECT_EQ(server->endOffset(), 83u);
}

// The size alone cannot reveal the reset: a last saw the file end at 39, after records 1 and 2,
// and after the reset records 4 and 5 fill it to 39 again.
TEST_F(SharedWalTest, AResetByAnotherOpeningIsNoticedEvenAtTheSameSize) {
  auto a = open();
  auto b = open();
  ASSERT_TRUE(a && b);
  commit(*a);
  commit(*a);
  commit(*b);
  ASSERT_TRUE(b->writeWalHeader());
  // The file is as long as a last saw it, but the record a wrote last is gone.
  commit(*b);
  commit(*b);
  ASSERT_EQ(contents().size(), 5u + 2 * 17);
  EXPECT_EQ(commit(*a), 5u + 2 * 17);
  // This opening did not do the reset, yet its generation has to follow, because offsets it
  // remembers from before no longer mean anything.
  EXPECT_EQ(a->generation(), 1u);
  EXPECT_EQ(contents(), kHeader + record(4) + record(5) + record(6));
}

// What a process that died holding the file lock leaves at the end: the next writer,
// holding it now, cuts it before appending. A whole record above the applied id is a
// commit that never happened; followed by a committed one it is damage, and stays.
TEST_F(SharedWalTest, WhatADeadWriterLeftAtTheEndIsCutBeforeTheNextAppend) {
  struct Case {
    const char* name;
    std::string tail;
    std::string kept;
    std::uint64_t nextId;  // above every whole record's id, cut or not
  };
  // The full record would be 30 bytes; 20 of them keep the length, type, id and count and a few
  // bytes of the body.
  const std::string torn = record(3, "half a record").substr(0, 20);
  // The applied id is 1 when the tail is met. Record 3 alone lies above it and is cut, yet the
  // next id is 4, so a number seen in the file is not used again. In the last case record 1 is not
  // above it, so record 9 before it stays too and the next id is 10.
  const std::vector<Case> cases = {
      {"torn record", torn, "", 2},
      {"whole record never committed", record(3), "", 4},
      {"uncommitted record, then a torn one", record(3) + torn, "", 4},
      {"a record above a committed one", record(9) + record(1), record(9) + record(1), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "wal.log");
    applied = 0;
    auto live = open();
    ASSERT_TRUE(live);
    commit(*live);
    {
      // Writes past the live opening and without the lock, as its end offset must still be 22 when
      // the next commit looks at the file.
      std::ofstream out(dir_ / "wal.log", std::ios::binary | std::ios::app);
      out << c.tail;
    }
    LogCapture capture;
    const std::uint64_t start = commit(*live);
    EXPECT_EQ(start, 5 + 17 + c.kept.size());
    // A warning is expected exactly when something is cut, so dropped bytes do not vanish silently
    // and a kept tail raises no false alarm.
    EXPECT_EQ(capture.contains("[warn] (wal): WAL: dropping "), c.kept.size() != c.tail.size());
    EXPECT_EQ(applied, c.nextId);
    EXPECT_EQ(contents(), kHeader + record(1) + c.kept + record(c.nextId));
  }
}

// The same damage met by a writer catching up with the log: its commit fails by name
// and the records after the damage stay.
TEST_F(SharedWalTest, DamageFollowedByAWholeRecordFailsTheCommitAndIsNotCut) {
  auto live = open();
  ASSERT_TRUE(live);
  commit(*live);
  std::string put;
  appendWalPutInstruction(put, wal_tag::kBIds, "v_counter", walBytes({0, 0, 0, 0, 0, 0, 0, 1}));
  std::string damaged = record(2, put, 1);
  // The third byte of the length weighs 65536, so the record claims more than seven million bytes.
  // The whole record 3 after it rules out a torn append.
  damaged[2] = static_cast<char>(0x70);
  {
    std::ofstream out(dir_ / "wal.log", std::ios::binary | std::ios::app);
    out << damaged << record(3, put, 1);
  }
  const std::string before = contents();
  LogCapture capture;
  auto held = live->lockFile();
  ASSERT_TRUE(held);
  // Called directly rather than through commit(), which expects success at each step. The error
  // comes before an id is taken or a byte written, so the log is left unchanged.
  auto caught = live->catchUp(applied);
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error(), Error::StorageCorrupt);
  EXPECT_TRUE(
      capture.contains(strCat("WAL: the record at offset ", kHeader.size() + 17, " is damaged")));
  EXPECT_EQ(contents(), before);
}

TEST_F(SharedWalTest, AResetThatStoppedBeforeItsHeaderIsFinishedByTheNextWriter) {
  auto a = open();
  auto b = open();
  ASSERT_TRUE(a && b);
  commit(*a);
  commit(*b);
  // b died after emptying the file and before writing the header.
  std::filesystem::resize_file(dir_ / "wal.log", 2);
  EXPECT_EQ(commit(*a), 5u);
  // The id goes on from the applied 2 although the log is empty; starting again at 1 would make
  // recovery pass over the new record.
  EXPECT_EQ(contents(), kHeader + record(3));
}

TEST_F(SharedWalTest, TheFileLockExcludesEveryOtherOpeningOfTheFile) {
  auto wal = open();
  ASSERT_TRUE(wal);
  // An flock belongs to the open file description, so a second open in the same process conflicts
  // just as another process would. LOCK_NB turns the wait into an error that the test can check.
  const int other = ::open(logPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  {
    auto held = wal->lockFile();
    ASSERT_TRUE(held);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  // Succeeds because the handle from lockFile gave the lock back at the end of the block.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // Recovery waits for it too: nothing is read while another writer is mid-commit.
  fs_.faults->lock = Error::InputOutput;
  EXPECT_EQ(reopen().error(), Error::InputOutput);
  ::close(other);
}

TEST_F(WalTest, OversizedTransactionIsRefusedWithoutTouchingTheFile) {
  auto wal = open();
  ASSERT_TRUE(wal);
  // A view that claims more walBytes than a record can carry; it is never read.
  const char* anywhere = "x";
  // One byte above the limit. The size has to be checked before the data is touched, since the
  // view points at a single character.
  const std::string_view huge(anywhere, kWalMaxInstructionBytes + 1);
  EXPECT_EQ(wal->appendWalRecord(1, 1, huge).error(), Error::WalRecordTooLarge);
  // Counts the write calls, which shows that the refusal came before the file was reached and not
  // through a cut afterwards.
  EXPECT_EQ(fs_.faults->writes, 1);  // only the header at open
  EXPECT_EQ(contents(), kHeader);
}

}  // namespace
}  // namespace korvane::storage
