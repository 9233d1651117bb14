/*
 * Fixes the byte format of the write-ahead log, both as written and as read back. Instructions are
 * gathered in a buffer, wrapped with a transaction id and a count into a length-prefixed record,
 * then taken apart again by a frame reader, a transaction decoder and an instruction reader. The
 * layers treat bad input differently: the frame reader ends quietly where no whole record follows,
 * while the two decoders inside a frame report MalformedWalRecord. Expected bytes are written out
 * by hand, so an encoder and decoder that are wrong in the same way still fail.
 */
#include "engine/storage/wal_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"

namespace korvane::storage {
namespace {

// Takes ints because values above 0x7F would be a narrowing error in a list of signed chars. Zero
// bytes are kept, as the string is built byte by byte.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The layout B header is four magic bytes and the format byte 2. Layout A has none, so its first
// record starts at offset 0.
TEST(WalFormatTest, HeaderIsMagicAndFormatForLayoutBAndEmptyForLayoutA) {
  EXPECT_EQ(encodeWalHeader(kWalFormatLayoutB), bytes({0x54, 0x45, 0x53, 0x57, 0x02}));
  EXPECT_EQ(encodeWalHeader(kWalFormatLayoutA), "");
  EXPECT_EQ(walHeaderLength(kWalFormatLayoutB), 5u);
  EXPECT_EQ(walHeaderLength(kWalFormatLayoutA), 0u);
}

TEST(WalFormatTest, RecordOfASmallTransactionIsByteExact) {
  WalInstructionBuffer buffer;
  ASSERT_TRUE(buffer.put(wal_tag::kBVertexTable, "ab", "xyz"));
  ASSERT_TRUE(buffer.del(wal_tag::kBCatalog, "k"));
  // A put is op 1, tag, key length, key, value length, value: 1+1+4+2+4+3 = 15 bytes here. A
  // delete is op 2, tag, key length, key: 7 bytes. Lengths are 32-bit little-endian.
  const std::string instructions =
      bytes({0x01, 0x06, 0x02, 0x00, 0x00, 0x00, 'a',  'b',  0x03, 0x00, 0x00,
             0x00, 'x',  'y',  'z',  0x02, 0x0D, 0x01, 0x00, 0x00, 0x00, 'k'});
  EXPECT_EQ(buffer.bytes(), instructions);
  EXPECT_EQ(buffer.count(), 2u);

  // The eight bytes of the id all differ, so a wrong byte order cannot pass unnoticed. With 22
  // instruction bytes the length field holds 35, since it counts what follows it, and the record
  // takes 39 bytes.
  auto record = encodeWalRecord(0x0102030405060708ull, buffer.count(), buffer.bytes());
  ASSERT_TRUE(record);
  const std::size_t n = instructions.size();
  EXPECT_EQ(record->size(), 17 + n);
  const std::string head = bytes({static_cast<int>(n + 13), 0x00, 0x00, 0x00,      // L = n + 13
                                  0x03,                                            // type
                                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // tx id
                                  0x02, 0x00, 0x00, 0x00});                        // count
  EXPECT_EQ(*record, head + instructions);

  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.bytes(), "");
}

TEST(WalFormatTest, WritesThatCannotBeLoggedAreRefusedBeforeTheyAreRecorded) {
  WalInstructionBuffer buffer;
  EXPECT_EQ(buffer.checkPut(0x100000000ull, 0).error(), Error::WalRecordTooLarge);
  EXPECT_EQ(buffer.checkPut(1, 0x100000000ull).error(), Error::WalRecordTooLarge);
  EXPECT_EQ(buffer.checkDelete(0x100000000ull).error(), Error::WalRecordTooLarge);
  // Together the fields would push the record's length past 32 bits.
  EXPECT_EQ(buffer.checkPut(0xFFFFFFFFull, 0xFFFFFFFFull).error(), Error::WalRecordTooLarge);
  // The largest put that fits: 13 bytes of type, id and count plus 10 bytes of op, tag and two
  // length fields bring the record's length to exactly 0xFFFFFFFF.
  EXPECT_TRUE(buffer.checkPut(0xFFFFFFFFull - 13 - 10, 0));
  EXPECT_EQ(buffer.count(), 0u);
}

// An empty record is 17 bytes, four of length and 13 of body. The reader's position stays at the
// end of the last whole record, which tells a caller where the usable log ends.
TEST(WalFormatTest, FrameReaderStopsQuietlyAtTheEndOfWholeRecords) {
  const std::string one = *encodeWalRecord(1, 0, "");
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t frames;
    std::size_t position;
  };
  // A zero length stops the reader even though a whole record follows. The length near 2^32 must
  // not wrap when it is added to an offset, or the frame would seem to fit.
  const std::vector<Case> cases = {
      {"empty", "", 0, 0},
      {"two whole records", one + one, 2, 34},
      {"fewer than four bytes left", one + bytes({0x05, 0x00}), 1, 17},
      {"zero length", one + bytes({0, 0, 0, 0}) + one, 1, 17},
      {"body past the end", one + bytes({0x20, 0, 0, 0, 0x03, 1, 2}), 1, 17},
      {"length near 2^32", one + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x03}), 1, 17},
  };
  for (const auto& c : cases) {
    WalFrameReader reader(c.bytes);
    std::size_t frames = 0;
    while (auto frame = reader.next()) {
      EXPECT_EQ(frame->offset, frames * 17) << c.name;
      EXPECT_EQ(frame->type(), 3) << c.name;
      ++frames;
    }
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(reader.position(), c.position) << c.name;
    EXPECT_FALSE(reader.next()) << c.name;
  }
}

TEST(WalFormatTest, TransactionBodyShorterThanItsFieldsIsMalformed) {
  // The body is one delete with an empty key, six bytes. Decoders get a frame without its length
  // field, hence the substr(4).
  const std::string record = *encodeWalRecord(9, 1, bytes({2, 1, 0, 0, 0, 0}));
  auto decoded = decodeWalTransaction(std::string_view(record).substr(4));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->txId, 9u);
  EXPECT_EQ(decoded->count, 1u);
  EXPECT_EQ(decoded->instructions.size(), 6u);

  EXPECT_EQ(decodeWalTransaction(std::string_view(record).substr(4, 12)).error(),
            Error::MalformedWalRecord);
  // This body has the full 13 bytes but type 1, so the type is checked as well as the size.
  EXPECT_EQ(decodeWalTransaction(bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).error(),
            Error::MalformedWalRecord);
}

TEST(WalFormatTest, InstructionReaderReadsCountedInstructionsAndIgnoresTheRest) {
  std::string data;
  appendWalPutInstruction(data, wal_tag::kBIds, "key", "value");
  appendWalDeleteInstruction(data, wal_tag::kBLinkTable, "gone");
  // An op byte this format does not know carries no value fields.
  data += bytes({0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 'z'});
  data += "trailing bytes after the counted instructions";

  // The count of 3, not the end of the data, stops the reader. The unknown op 7 is read in the
  // shape of a delete and handed on with its number.
  WalInstructionReader reader(data, 3);
  auto first = reader.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->op, 1);
  EXPECT_EQ((*first)->tag, wal_tag::kBIds);
  EXPECT_EQ((*first)->key, "key");
  EXPECT_EQ((*first)->value, "value");
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->op, 2);
  EXPECT_EQ((*second)->key, "gone");
  EXPECT_EQ((*second)->value, "");
  auto third = reader.next();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->op, 7);
  EXPECT_EQ((*third)->key, "z");
  // The end is a success holding an empty optional, which keeps it apart from the error a broken
  // instruction gives.
  auto end = reader.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(WalFormatTest, LyingLengthsAreMalformedNeverReadPastTheEnd) {
  std::string put;
  appendWalPutInstruction(put, wal_tag::kBCatalog, "key", "value");
  std::string lyingKey = put;
  // In a put with a three-byte key, the key length sits at offset 2, after op and tag, and the
  // value length at 2+4+3 = 9. The huge key length also catches a bounds check whose sum wraps.
  storeLe<std::uint32_t>(lyingKey.data() + 2, 0xFFFFFFF0u);
  std::string lyingValue = put;
  storeLe<std::uint32_t>(lyingValue.data() + 9, 6);  // one byte more than is there

  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t count;
  };
  const std::vector<Case> cases = {
      {"no bytes for a counted instruction", "", 1},
      {"op without tag", bytes({1}), 1},
      {"key length field cut", bytes({1, 13, 3, 0}), 1},
      {"key length past the end", lyingKey, 1},
      {"value length field cut", put.substr(0, 11), 1},
      {"value length past the end", lyingValue, 1},
      {"second instruction missing", put, 2},
  };
  for (const auto& c : cases) {
    // A copy of exactly the given size lets the address sanitizer catch any overread.
    const std::unique_ptr<char[]> exact(new char[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    WalInstructionReader reader(std::string_view(exact.get(), c.bytes.size()), c.count);
    // Reads on past good instructions, since the last case fails at its second one. A reader that
    // came to a normal end instead would leave a success here and fail the assertion.
    Result<std::optional<WalInstruction>> got = reader.next();
    while (got && *got) got = reader.next();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), Error::MalformedWalRecord) << c.name;
  }
}

}  // namespace
}  // namespace korvane::storage
