/*
 * Pins the byte layout of the TESK frame header and the set of message types. One test encodes a
 * header, compares it with bytes written out by hand and decodes it again, so an error made alike
 * in encoder and decoder still shows. The others damage single bytes of a good header and check
 * which error each yields.
 */
#include "wire/tesk_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::wire {
namespace {

// Sixteen different bytes, 0xA0 to 0xAF, so a reversed or shifted id cannot compare equal.
wire::RequestId sampleId() {
  wire::RequestId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

TEST(TeskFrameTest, HeaderBytesAreBigEndianAfterMagicAndVersion) {
  wire::TeskFrameHeader header;
  header.messageType = static_cast<std::uint8_t>(wire::TeskMessageType::kPagePause);
  header.requestId = sampleId();
  header.nameLength = 0x0102;
  header.payloadLength = 0x0A0B0C0D;
  // The leading byte shows that appendTeskHeader adds to the string and leaves its content alone.
  std::string bytes = "x";
  wire::appendTeskHeader(bytes, header);

  std::string expected = "xTESK\x03\x07";
  for (auto b : sampleId()) expected.push_back(static_cast<char>(b));
  // Each byte of the two lengths differs, which makes a swapped byte order visible.
  expected += std::string("\x01\x02\x0A\x0B\x0C\x0D", 6);
  EXPECT_EQ(bytes, expected);
  ASSERT_EQ(bytes.size(), 1 + wire::kTeskHeaderSize);

  auto decoded = wire::decodeTeskHeader(std::string_view(bytes).substr(1));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->messageType, 7);
  EXPECT_EQ(decoded->requestId, sampleId());
  EXPECT_EQ(decoded->nameLength, 0x0102);
  EXPECT_EQ(decoded->payloadLength, 0x0A0B0C0Du);
}

TEST(TeskFrameTest, DecodeRefusesShortBadMagicAndOtherVersions) {
  wire::TeskFrameHeader header;
  std::string good;
  wire::appendTeskHeader(good, header);

  // One byte short of the 28-byte header.
  EXPECT_EQ(wire::decodeTeskHeader(good.substr(0, 27)).error(), Error::TruncatedFrame);
  std::string magic = good;
  magic[3] = 'S';
  EXPECT_EQ(wire::decodeTeskHeader(magic).error(), Error::InvalidFrameMagic);
  std::string version = good;
  version[4] = 2;
  EXPECT_EQ(wire::decodeTeskHeader(version).error(), Error::UnsupportedFrameVersion);
  // An unknown type is the dispatcher's to answer: the header still decodes.
  std::string unknown = good;
  // 2 lies in the gap between type 0 and types 4 to 12.
  unknown[5] = 2;
  auto decoded = wire::decodeTeskHeader(unknown);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(wire::isTeskMessageType(decoded->messageType));
}

TEST(TeskFrameTest, MessageTypeMembers) {
  // Covers every value a byte can hold, so a type added or removed by mistake fails here.
  for (int value = 0; value < 256; ++value) {
    const bool member = value == 0 || (value >= 4 && value <= 12);
    EXPECT_EQ(wire::isTeskMessageType(static_cast<std::uint8_t>(value)), member) << value;
  }
  EXPECT_EQ(static_cast<int>(wire::TeskMessageType::kResult), 5);
  EXPECT_EQ(static_cast<int>(wire::TeskMessageType::kEnd), 6);
  EXPECT_EQ(static_cast<int>(wire::TeskMessageType::kMcpHello), 12);
}

}  // namespace
}  // namespace korvane::wire
