/*
 * Converts the fixed-size frame header between its struct and its bytes, using the same offsets
 * for writing and reading. Decoding validates size, magic and version, in that order, before it
 * copies any field.
 */
#include "wire/tesk_frame.h"

#include <cstring>

#include "base/byte_order.h"

namespace korvane::wire {

// Mirrors the enum's members, so a new member outside 4 to 12 is refused until this range is
// widened.
bool isTeskMessageType(std::uint8_t value) { return value == 0 || (value >= 4 && value <= 12); }

void encodeTeskHeader(char* out, const TeskFrameHeader& header) {
  std::memcpy(out, kTeskMagic.data(), kTeskMagic.size());
  out[4] = static_cast<char>(kTeskVersion);
  out[5] = static_cast<char>(header.messageType);
  std::memcpy(out + 6, header.requestId.data(), header.requestId.size());
  storeBe<std::uint16_t>(out + 22, header.nameLength);
  storeBe<std::uint32_t>(out + 24, header.payloadLength);
}

void appendTeskHeader(std::string& out, const TeskFrameHeader& header) {
  // Kept as an offset because the resize may move the buffer.
  const std::size_t at = out.size();
  out.resize(at + kTeskHeaderSize);
  encodeTeskHeader(out.data() + at, header);
}

Result<TeskFrameHeader> decodeTeskHeader(std::string_view bytes) {
  // Must come first: the reads below reach byte 27.
  if (bytes.size() < kTeskHeaderSize) return fail(Error::TruncatedFrame);
  if (bytes.substr(0, 4) != kTeskMagic) return fail(Error::InvalidFrameMagic);
  if (static_cast<std::uint8_t>(bytes[4]) != kTeskVersion) {
    return fail(Error::UnsupportedFrameVersion);
  }
  TeskFrameHeader header;
  header.messageType = static_cast<std::uint8_t>(bytes[5]);
  std::memcpy(header.requestId.data(), bytes.data() + 6, header.requestId.size());
  // Big-endian, so bytes 01 02 give 258.
  header.nameLength = loadBe16(bytes.data() + 22);
  header.payloadLength = loadBe32(bytes.data() + 24);
  return header;
}

}  // namespace korvane::wire
