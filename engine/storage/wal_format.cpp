#include "engine/storage/wal_format.h"

#include <limits>

#include "base/byte_order.h"

namespace korvane::storage {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// op, tag and the key length field
constexpr std::uint64_t kInstructionFixedBytes = 6;

}  // namespace

std::string encodeWalHeader(std::uint8_t format) {
  std::string header;
  if (walHeaderLength(format) == 0) return header;
  header.append(kWalMagic);
  header.push_back(static_cast<char>(format));
  return header;
}

Result<void> WalInstructionBuffer::checkGrowth(std::uint64_t added) const {
  if (count_ == kU32Max) return fail(Error::WalRecordTooLarge);
  if (added > kWalMaxInstructionBytes - bytes_.size()) return fail(Error::WalRecordTooLarge);
  return {};
}

Result<void> WalInstructionBuffer::checkPut(std::size_t keyLength, std::size_t valueLength) const {
  if (keyLength > kU32Max || valueLength > kU32Max) return fail(Error::WalRecordTooLarge);
  return checkGrowth(kInstructionFixedBytes + keyLength + 4 + valueLength);
}

Result<void> WalInstructionBuffer::checkDelete(std::size_t keyLength) const {
  if (keyLength > kU32Max) return fail(Error::WalRecordTooLarge);
  return checkGrowth(kInstructionFixedBytes + keyLength);
}

Result<void> WalInstructionBuffer::put(std::uint8_t tag, std::string_view key,
                                       std::string_view value) {
  KORVANE_TRY_VOID(checkPut(key.size(), value.size()));
  appendWalPutInstruction(bytes_, tag, key, value);
  ++count_;
  return {};
}

Result<void> WalInstructionBuffer::del(std::uint8_t tag, std::string_view key) {
  KORVANE_TRY_VOID(checkDelete(key.size()));
  appendWalDeleteInstruction(bytes_, tag, key);
  ++count_;
  return {};
}

void WalInstructionBuffer::clear() {
  bytes_.clear();
  count_ = 0;
}

void appendWalPutInstruction(std::string& out, std::uint8_t tag, std::string_view key,
                             std::string_view value) {
  out.push_back(static_cast<char>(WalOp::kPut));
  out.push_back(static_cast<char>(tag));
  appendLe32(out, static_cast<std::uint32_t>(key.size()));
  out.append(key);
  appendLe32(out, static_cast<std::uint32_t>(value.size()));
  out.append(value);
}

void appendWalDeleteInstruction(std::string& out, std::uint8_t tag, std::string_view key) {
  out.push_back(static_cast<char>(WalOp::kDelete));
  out.push_back(static_cast<char>(tag));
  appendLe32(out, static_cast<std::uint32_t>(key.size()));
  out.append(key);
}

void appendWalRecordHead(std::string& out, std::uint64_t txId, std::uint32_t count,
                         std::uint64_t instructionBytes) {
  appendLe32(out, static_cast<std::uint32_t>(instructionBytes + kWalRecordMinLength));
  out.push_back(static_cast<char>(WalRecordType::kTransaction));
  appendLe64(out, txId);
  appendLe32(out, count);
}

Result<std::string> encodeWalRecord(std::uint64_t txId, std::uint32_t count,
                                    std::string_view instructions) {
  if (instructions.size() > kWalMaxInstructionBytes) return fail(Error::WalRecordTooLarge);
  std::string record;
  record.reserve(kWalRecordHeadSize + instructions.size());
  appendWalRecordHead(record, txId, count, instructions.size());
  record.append(instructions);
  return record;
}

std::optional<WalFrame> WalFrameReader::next() {
  if (done_) return std::nullopt;
  const std::size_t remaining = bytes_.size() - position_;
  if (remaining < kWalLengthFieldSize) {
    done_ = true;
    return std::nullopt;
  }
  const std::uint32_t length = loadLe32(bytes_.data() + position_);
  if (length == 0 || length > remaining - kWalLengthFieldSize) {
    done_ = true;
    return std::nullopt;
  }
  WalFrame frame;
  frame.offset = position_;
  frame.body = bytes_.substr(position_ + kWalLengthFieldSize, length);
  position_ += kWalLengthFieldSize + length;
  return frame;
}

Result<WalTransaction> decodeWalTransaction(std::string_view body) {
  if (body.size() < kWalRecordMinLength ||
      static_cast<std::uint8_t>(body[0]) !=
          static_cast<std::uint8_t>(WalRecordType::kTransaction)) {
    return fail(Error::MalformedWalRecord);
  }
  WalTransaction transaction;
  transaction.txId = loadLe64(body.data() + 1);
  transaction.count = loadLe32(body.data() + 9);
  transaction.instructions = body.substr(kWalRecordMinLength);
  return transaction;
}

Result<std::optional<WalInstruction>> WalInstructionReader::next() {
  if (remaining_ == 0) return std::optional<WalInstruction>();
  auto left = [this] { return bytes_.size() - position_; };
  // Reads a u32 length and that many bytes; false when either runs past the end.
  auto readField = [&](std::string_view& field) {
    if (left() < 4) return false;
    const std::uint32_t length = loadLe32(bytes_.data() + position_);
    position_ += 4;
    if (length > left()) return false;
    field = bytes_.substr(position_, length);
    position_ += length;
    return true;
  };

  if (left() < 2) return fail(Error::MalformedWalRecord);
  WalInstruction instruction;
  instruction.op = static_cast<std::uint8_t>(bytes_[position_]);
  instruction.tag = static_cast<std::uint8_t>(bytes_[position_ + 1]);
  position_ += 2;
  if (!readField(instruction.key)) return fail(Error::MalformedWalRecord);
  if (instruction.op == static_cast<std::uint8_t>(WalOp::kPut) && !readField(instruction.value)) {
    return fail(Error::MalformedWalRecord);
  }
  --remaining_;
  return std::optional<WalInstruction>(instruction);
}

}  // namespace korvane::storage
