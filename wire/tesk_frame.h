#pragma once
// The TESK frame header: 28 bytes, numbers big-endian, in front of every frame of the
// native protocol. Clients and the server share it.
//
//   0  4  magic "TESK"
//   4  1  version (3)
//   5  1  message type
//   6 16  request id, echoed in every frame of the response
//  22  2  name length N (a database name in requests; 0 in every server frame)
//  24  4  payload length L
//  28     N name bytes, then L payload bytes

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::wire {

inline constexpr std::size_t kTeskHeaderSize = 28;
inline constexpr std::uint8_t kTeskVersion = 3;
inline constexpr std::string_view kTeskMagic = "TESK";
// The largest payload a connection accepts before it allocates for a frame.
inline constexpr std::uint32_t kMaxTeskPayload = 64u * 1024 * 1024;

// Values 1, 2, 3 and 13..255 are not members; a header keeps the raw byte so the
// dispatcher can name what it refuses.
enum class TeskMessageType : std::uint8_t {
  kQuery = 0,
  kShutdown = 4,
  kResult = 5,
  kEnd = 6,
  kPagePause = 7,
  kAdmin = 8,
  kError = 9,
  kAuth = 10,
  kFlushPrivileges = 11,
  kMcpHello = 12,
};

bool isTeskMessageType(std::uint8_t value);

using RequestId = std::array<std::uint8_t, 16>;

struct TeskFrameHeader {
  std::uint8_t messageType = 0;
  RequestId requestId{};
  std::uint16_t nameLength = 0;
  std::uint32_t payloadLength = 0;
};

// Appends the 28 header bytes.
void appendTeskHeader(std::string& out, const TeskFrameHeader& header);
// Writes the 28 header bytes at `out` (which must hold that many).
void encodeTeskHeader(char* out, const TeskFrameHeader& header);
// Reads a header from the first 28 bytes. Errors: TruncatedFrame (fewer bytes),
// InvalidFrameMagic, UnsupportedFrameVersion. The message type is not checked.
Result<TeskFrameHeader> decodeTeskHeader(std::string_view bytes);

}  // namespace korvane::wire
