// The older v1 log: decoding its instructions, and its replay and migration when a
// Layout A database is opened.

#include "engine/storage/wal_v1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/byte_order.h"
#include "engine/storage/registry.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

// Exercises the v1 write-ahead log at two levels: instruction bytes decoded in memory, and whole
// logs replayed when a Layout A database opens. Small builders make instructions, which the
// engine's own encoder turns into a body, while the record framing around it is written by hand so
// that it can be made wrong on purpose. The migration tests share a fixture that creates a
// database, overwrites its log, opens it again and then checks the stored vertices, the captured
// messages and the log size. A log capture has to exist before that reopening, since replay runs
// inside it.
V1Instruction addV(std::string label) {
  V1Instruction i;
  i.op = V1Op::kAddVertex;
  i.text = std::move(label);
  return i;
}
// Both endpoints are vertex ids: the out vertex travels in id and the in vertex in inId.
V1Instruction addE(std::uint64_t out, std::uint64_t in, std::string label) {
  V1Instruction i;
  i.op = V1Op::kAddEdge;
  i.id = out;
  i.inId = in;
  i.text = std::move(label);
  return i;
}
V1Instruction setProperty(std::uint64_t id, std::string key, PropertyValue value) {
  V1Instruction i;
  i.op = V1Op::kSetProperty;
  i.id = id;
  i.text = std::move(key);
  i.value = std::move(value);
  return i;
}
V1Instruction withId(V1Op op, std::uint64_t id, std::string text = {}) {
  V1Instruction i;
  i.op = op;
  i.id = id;
  i.text = std::move(text);
  return i;
}

std::string instructions(const std::vector<V1Instruction>& list) {
  std::string out;
  for (const V1Instruction& i : list) out += encodeV1Instruction(i);
  return out;
}

// The length prefix leaves out its own four bytes. The 21 is one type byte, eight for the
// transaction id, four for the count and eight zero bytes, so an empty body gives a prefix of 21
// and 25 bytes in total. The count is passed apart from the body so that a test can make the two
// disagree.
std::string writeRecord(std::uint64_t txId, std::uint32_t count, std::string_view body) {
  std::string out;
  appendLe32(out, static_cast<std::uint32_t>(21 + body.size()));
  out.push_back('\x01');
  appendLe64(out, txId);
  appendLe32(out, count);
  out.append(8, '\0');
  out += body;
  return out;
}
std::string writeRecord(std::uint64_t txId, const std::vector<V1Instruction>& list) {
  return writeRecord(txId, static_cast<std::uint32_t>(list.size()), instructions(list));
}
// A commit has no body: the type byte and the id make 9, or 13 bytes with the prefix.
std::string commitRecord(std::uint64_t txId) {
  std::string out;
  appendLe32(out, 9);
  out.push_back('\x02');
  appendLe64(out, txId);
  return out;
}

TEST(WalV1Format, InstructionsRoundTripAndBadBytesAreNamed) {
  const std::vector<V1Instruction> list = {addV("person"),
                                           addE(1, 2, "knows"),
                                           setProperty(1, "age", PropertyValue::ofLong(-5)),
                                           setProperty(1, "score", PropertyValue::ofDouble(1.5)),
                                           setProperty(1, "ok", PropertyValue::ofBoolean(true)),
                                           setProperty(1, "nothing", PropertyValue::ofNull()),
                                           withId(V1Op::kDeleteVertex, 3),
                                           withId(V1Op::kRelabelVertex, 4, "place"),
                                           withId(V1Op::kDeleteEdge, 5)};
  auto decoded = decodeV1Instructions(instructions(list), static_cast<std::uint32_t>(list.size()));
  ASSERT_TRUE(decoded) << errorName(decoded.error());
  ASSERT_EQ(decoded->size(), list.size());
  // Fields an instruction does not use are compared too, so decoding must leave them at their
  // defaults.
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ((*decoded)[i].op, list[i].op);
    EXPECT_EQ((*decoded)[i].id, list[i].id);
    EXPECT_EQ((*decoded)[i].inId, list[i].inId);
    EXPECT_EQ((*decoded)[i].text, list[i].text);
    EXPECT_EQ((*decoded)[i].value, list[i].value);
  }
  EXPECT_EQ(decodeV1Instructions("\x09", 1).error(), Error::InvalidWalOpcode);
  std::string badTag = encodeV1Instruction(setProperty(1, "k", PropertyValue::ofNull()));
  // A null value has no payload, so the last byte of this encoding is the value's tag.
  badTag.back() = '\x0A';
  EXPECT_EQ(decodeV1Instructions(badTag, 1).error(), Error::InvalidWalValueTag);
  const std::string whole = encodeV1Instruction(addV("person"));
  EXPECT_EQ(decodeV1Instructions(whole.substr(0, whole.size() - 1), 1).error(),
            Error::UnexpectedEndOfStream);
  // One complete instruction with a count of two: the decoder must run out of bytes rather than
  // return a short list.
  EXPECT_EQ(decodeV1Instructions(whole, 2).error(), Error::UnexpectedEndOfStream);
}

class WalV1Migration : public ::testing::Test {
 protected:
  // Creates the database on disk first, so that a test has a log file to replace before it calls
  // open() again.
  void SetUp() override {
    open();
    registry.reset();
  }

  void open() {
    auto made = Registry::init(dir.str(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(made);
    registry = std::move(*made);
    // Must be set before initDatabase, which creates the database on the first call.
    registry->newDatabaseLayout = StorageLayout::kLayoutA;
    auto opened = registry->initDatabase("db");
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
  }

  void writeLog(const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // open() reads it. Binary mode keeps them unaltered.
    std::ofstream(dir / "db" / "wal.log", std::ios::binary | std::ios::trunc) << bytes;
  }
  std::uintmax_t logSize() const { return fs::file_size(dir / "db" / "wal.log"); }

  std::vector<std::string> labels() {
    GraphStore& graph = service->graph();
    auto txn = graph.beginRead().value();
    std::vector<std::string> out;
    auto scan = graph.vertices(txn, nullptr).value();
    // Stops at the end of the scan or at the first error.
    for (auto v = scan->next(); v && *v; v = scan->next()) {
      out.push_back(graph.getVertex(txn, **v).value().label);
    }
    // The scan was opened under this transaction, so it is released before the transaction ends.
    scan.reset();
    graph.abort(txn);
    return out;
  }

  void TearDown() override {
    service.reset();
    registry.reset();
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<Registry> registry;
  std::shared_ptr<Service> service;
};

TEST_F(WalV1Migration, OnlyTransactionsWithoutACommitAreReplayedThenTheLogIsEmptied) {
  writeLog(
      writeRecord(7, {addV("committed")}) + commitRecord(7) +
      writeRecord(8, {addV("person"), setProperty(1, "name", PropertyValue::ofString("ann"))}));
  korvane::testing::LogCapture logs;
  open();
  EXPECT_EQ(labels(), std::vector<std::string>{"person"});
  GraphStore& graph = service->graph();
  auto txn = graph.beginRead().value();
  EXPECT_EQ(graph.getVertexProperty(txn, 1, "name").value(), PropertyValue::ofString("ann"));
  graph.abort(txn);
  EXPECT_TRUE(
      logs.contains("[info] (wal): WAL: v1 log found, replaying it before switching to v2"));
  EXPECT_TRUE(logs.contains("WAL: replaying uncommitted transaction tx_id=8 (2 instructions)"));
  EXPECT_FALSE(logs.contains("tx_id=7"));
  EXPECT_TRUE(logs.contains("WAL: recovery complete — replayed 1 transactions"));
  EXPECT_TRUE(logs.contains("[info] (wal): WAL: migrated to v2 (v1 log emptied)"));
  EXPECT_EQ(logSize(), 0u);

  // The next open finds a current log and replays nothing again.
  service.reset();
  registry.reset();
  // Drops the first open's messages, which would otherwise match "v1" below.
  logs.clear();
  open();
  EXPECT_FALSE(logs.contains("v1"));
  EXPECT_EQ(labels(), std::vector<std::string>{"person"});
}

TEST_F(WalV1Migration, ATransactionIsReplayedWholeOrNotAtAll) {
  // Transaction 1 fails at its second instruction (no vertex 99): nothing of it may
  // stay. Transaction 2 is torn (two instructions announced, one written). Transaction
  // 3 spans two records and skips an edge to an unresolved vertex.
  const std::string torn = writeRecord(2, 2, instructions({addV("torn")}));
  writeLog(writeRecord(1, {addV("first"), withId(V1Op::kRelabelVertex, 99, "x")}) + torn +
           writeRecord(3, {addV("split")}) + writeRecord(3, {addE(0, 1, "knows")}));
  korvane::testing::LogCapture logs;
  open();
  EXPECT_EQ(labels(), std::vector<std::string>{"split"});
  EXPECT_TRUE(logs.contains("WAL: replay of uncommitted tx_id=1 failed (NotFound); dropping it"));
  EXPECT_TRUE(logs.contains("WAL: replay of uncommitted tx_id=2 failed (UnexpectedEndOfStream)"));
  EXPECT_TRUE(logs.contains("WAL replay: skipping addE with unresolved id (out=0, in=1)"));
  EXPECT_TRUE(
      logs.contains("[warn] (wal): WAL: recovery complete — replayed 1 transactions, "
                    "dropped 2 that failed to replay"));
  // The log is emptied even though two transactions were dropped, so they are not tried again on
  // the next open.
  EXPECT_EQ(logSize(), 0u);
}

TEST_F(WalV1Migration, MalformedAndUnknownRecordsAreReported) {
  std::string shortWrite;
  appendLe32(shortWrite, 5);
  // The explicit length is needed because the literal contains zero bytes.
  shortWrite += std::string("\x01\x00\x00\x00\x00", 5);
  std::string shortCommit;
  appendLe32(shortCommit, 3);
  shortCommit += std::string("\x02\x00\x00", 3);
  std::string unknown;
  appendLe32(unknown, 2);
  unknown += "\x09x";
  // Each bad record has a valid length prefix, so reading resumes after it: 4 + 5 bytes put the
  // commit at offset 9, and 4 + 3 more put the unknown type at 16. The tail is shorter than a
  // length prefix, hence the partial record.
  writeLog(shortWrite + shortCommit + unknown + writeRecord(4, {addV("kept")}) + "\x10\x00");
  korvane::testing::LogCapture logs;
  open();
  EXPECT_EQ(labels(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(logs.contains("WAL: malformed WRITE record at offset 0, skipping"));
  EXPECT_TRUE(logs.contains("WAL: malformed COMMIT record at offset 9, skipping"));
  EXPECT_TRUE(logs.contains("WAL: unknown record type 9 at offset 16, skipping"));
  EXPECT_TRUE(logs.contains("WAL: partial record at offset"));
  EXPECT_EQ(logSize(), 0u);
}

}  // namespace
}  // namespace korvane::storage
