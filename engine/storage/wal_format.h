#pragma once
// Byte format of "wal.log": the file header, the records and the instructions inside
// them. All integers are little-endian.
//
//   file:        ["TESW"][format 0x02]  (Layout B only; a Layout A log has no header)
//                records, back to back
//   record (v2): [u32 L = n + 13][type 3][u64 transaction id][u32 count][n instruction bytes]
//   instruction: [op][table tag][u32 k][k key bytes]      and for a put:   [u32 v][v bytes]
//
// Decoders never read past the bytes they are given: every length is checked against
// what remains before it is used, and nothing is allocated from a length read off disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {

inline constexpr std::string_view kWalMagic = "TESW";
// The format number of a log equals its store's layout number.
inline constexpr std::uint8_t kWalFormatLayoutA = 1;
inline constexpr std::uint8_t kWalFormatLayoutB = 2;
inline constexpr std::size_t kWalHeaderSize = 5;

// 5 for a Layout B log, 0 otherwise.
constexpr std::size_t walHeaderLength(std::uint8_t format) {
  return format == kWalFormatLayoutB ? kWalHeaderSize : 0;
}
// The header bytes a log of `format` starts with (empty for a Layout A log).
std::string encodeWalHeader(std::uint8_t format);

// Record framing: the length field, then L body bytes. A v2 record's head is 17 bytes.
inline constexpr std::size_t kWalLengthFieldSize = 4;
inline constexpr std::size_t kWalRecordHeadSize = 17;
inline constexpr std::uint32_t kWalRecordMinLength = 13;
// L is a u32 that also counts the 13 bytes of type, id and count.
inline constexpr std::uint64_t kWalMaxInstructionBytes = 0xFFFFFFFFull - kWalRecordMinLength;

enum class WalRecordType : std::uint8_t {
  kWrite = 1,        // v1 log only, read by recovery
  kCommit = 2,       // v1 log only, read by recovery
  kTransaction = 3,  // v2
};

enum class WalOp : std::uint8_t { kPut = 1, kDelete = 2 };

// Table tags. The numbers are shared by both layouts and mean different tables.
namespace wal_tag {
// Layout B
inline constexpr std::uint8_t kBIds = 1;
inline constexpr std::uint8_t kBVertexLabelDict = 2;
inline constexpr std::uint8_t kBEdgeLabelDict = 3;
inline constexpr std::uint8_t kBVertexPropertyDict = 4;
inline constexpr std::uint8_t kBEdgePropertyDict = 5;
inline constexpr std::uint8_t kBVertexTable = 6;
inline constexpr std::uint8_t kBEdgeTable = 7;
inline constexpr std::uint8_t kBLinkTable = 8;
inline constexpr std::uint8_t kBVertexPropertyTable = 9;
inline constexpr std::uint8_t kBEdgePropertyTable = 10;
inline constexpr std::uint8_t kBVertexIndex = 11;
inline constexpr std::uint8_t kBEdgeIndex = 12;
inline constexpr std::uint8_t kBCatalog = 13;
inline constexpr std::uint8_t kBFirst = kBIds;
inline constexpr std::uint8_t kBLast = kBCatalog;
// Layout A
inline constexpr std::uint8_t kAMain = 0;
inline constexpr std::uint8_t kAVertexLabels = 1;
inline constexpr std::uint8_t kAEdgeLabels = 2;
inline constexpr std::uint8_t kAIndexedProperties = 3;
inline constexpr std::uint8_t kAPropertyIndex = 4;
inline constexpr std::uint8_t kALast = kAPropertyIndex;
}  // namespace wal_tag

// The instructions of one write transaction, as a store collects them. A write that
// could not be logged is refused by checkPut/checkDelete before LMDB is touched.
class WalInstructionBuffer {
 public:
  // WalRecordTooLarge when the instruction would not fit in one record.
  Result<void> checkPut(std::size_t keyLength, std::size_t valueLength) const;
  Result<void> checkDelete(std::size_t keyLength) const;

  // Appends one instruction (after the same check; nothing is appended on failure).
  Result<void> put(std::uint8_t tag, std::string_view key, std::string_view value);
  Result<void> del(std::uint8_t tag, std::string_view key);

  // Empties the buffer; its capacity is kept for the next transaction.
  void clear();
  // Where the buffer ends now, and the cut back to such a place (the instructions of
  // a nested transaction that was aborted).
  struct Mark {
    std::size_t bytes = 0;
    std::uint32_t count = 0;
  };
  Mark mark() const { return {bytes_.size(), count_}; }
  void cutTo(Mark mark) {
    if (mark.bytes < bytes_.size()) bytes_.resize(mark.bytes);
    count_ = mark.count;
  }

  std::string_view bytes() const { return bytes_; }
  std::uint32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  Result<void> checkGrowth(std::uint64_t added) const;

  std::string bytes_;
  std::uint32_t count_ = 0;
};

// Appends one encoded instruction to `out` (no limits checked: tests and tools).
void appendWalPutInstruction(std::string& out, std::uint8_t tag, std::string_view key,
                             std::string_view value);
void appendWalDeleteInstruction(std::string& out, std::uint8_t tag, std::string_view key);

// The 17-byte head of a v2 record carrying `instructionBytes` bytes of instructions.
// The caller has checked instructionBytes <= kWalMaxInstructionBytes.
void appendWalRecordHead(std::string& out, std::uint64_t txId, std::uint32_t count,
                         std::uint64_t instructionBytes);

// A whole v2 record; WalRecordTooLarge when the instructions do not fit in one.
Result<std::string> encodeWalRecord(std::uint64_t txId, std::uint32_t count,
                                    std::string_view instructions);

// One framed record: where its length field starts and the L bytes after it.
struct WalFrame {
  std::size_t offset = 0;
  std::string_view body;
  std::uint8_t type() const { return body.empty() ? 0 : static_cast<std::uint8_t>(body[0]); }
};

// Walks the framing of a buffer of records. It stops, without error, where fewer than
// 4 bytes remain, where a length is 0, or where a record's body runs past the end;
// position() is then the end of the last whole record.
class WalFrameReader {
 public:
  explicit WalFrameReader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<WalFrame> next();
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool done_ = false;
};

// The fields of a v2 record.
struct WalTransaction {
  std::uint64_t txId = 0;
  std::uint32_t count = 0;
  std::string_view instructions;
};

// Reads a v2 record body (type byte 3); MalformedWalRecord when it is shorter than 13
// bytes or of another type.
Result<WalTransaction> decodeWalTransaction(std::string_view body);

struct WalInstruction {
  std::uint8_t op = 0;
  std::uint8_t tag = 0;
  std::string_view key;
  std::string_view value;  // puts only
};

// Reads the instructions of one record, at most `count` of them; bytes after the last
// counted instruction are ignored. Only a put carries value fields: any other op byte
// is read as op, tag and key, and left to the caller to judge. A field that runs past
// the end is MalformedWalRecord.
class WalInstructionReader {
 public:
  WalInstructionReader(std::string_view bytes, std::uint32_t count)
      : bytes_(bytes), remaining_(count) {}
  // The next instruction, none after the last counted one, or MalformedWalRecord.
  Result<std::optional<WalInstruction>> next();
  // How many bytes the instructions read so far take.
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  std::uint32_t remaining_;
};

}  // namespace korvane::storage
