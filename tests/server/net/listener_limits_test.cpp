// The connection cap under the descriptor limit, the setting texts, and when a
// connection's first message counts as complete.

#include "server/net/listener_limits.h"

#include <gtest/gtest.h>

#include "server/net/listener_reception.h"

namespace korvane::server::net {
namespace {

using namespace std::chrono_literals;

// Each row gives the requested connection cap, the soft descriptor limit, and the cap and local
// share expected from them. At a limit of 1,024 the reserve of 320 leaves 1024 - 320 = 704 places,
// fewer than the 4,096 asked for. At 20,000 the reserve is an eighth of the limit, and the
// requested cap still fits.
TEST(ConnectionLimitsTest, TheCapStaysBelowTheDescriptorLimitMinusItsReserve) {
  struct Case {
    std::uint32_t asked;
    std::uint64_t softLimit;
    std::size_t cap;
    std::size_t localReserve;
  };
  // 64 open databases: 64 + 4 x 64 = 320 descriptors kept back at least.
  const Case cases[] = {
      {4096, 1'048'576, 4096, 16},  // plenty of descriptors
      {4096, 20'000, 4096, 16},     // reserve 2,500
      {4096, 1024, 704, 16},        // reserve 320
      {4096, 400, 80, 16},          // reserve 320
      {4096, 100, 1, 0},            // nothing left but one
      {8, 1024, 8, 2},              // small caps keep a quarter for the local socket
      {1, 1024, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.softLimit);
    net::ConnectionSettings settings;
    settings.maxConnections = c.asked;
    net::ConnectionLimits limits = net::limitsFor(settings, c.softLimit);
    EXPECT_EQ(limits.cap, c.cap);
    EXPECT_EQ(limits.localReserve, c.localReserve);
    // Cap and reserve together must fit under the limit, except where the reserve alone exceeds
    // it. At a limit of 100 the cap is still 1, so the sum is 321, and the second argument of max
    // allows exactly that.
    EXPECT_LE(limits.cap + limits.descriptorReserve,
              std::max<std::uint64_t>(c.softLimit, limits.descriptorReserve + 1));
  }
  // More open databases keep more back.
  net::ConnectionSettings many;
  // The reserve becomes 64 + 4 x 200 = 864, which leaves 2048 - 864 = 1184 for connections.
  many.maxOpenDatabases = 200;
  EXPECT_EQ(net::limitsFor(many, 2048).descriptorReserve, 864u);
  EXPECT_EQ(net::limitsFor(many, 2048).cap, 1184u);
}

// The first argument of admits is the number of connections already open, the second whether the
// new one comes over the local socket. With a cap of 8 and 2 places kept, TCP peers get in while
// fewer than 6 are open, local ones while fewer than 8 are.
TEST(ConnectionLimitsTest, TheLastPlacesAreForTheLocalSocket) {
  net::ConnectionSettings settings;
  settings.maxConnections = 8;
  net::ConnectionLimits limits = net::limitsFor(settings, 1024);
  EXPECT_TRUE(limits.admits(5, false));
  EXPECT_FALSE(limits.admits(6, false));
  EXPECT_TRUE(limits.admits(7, true));
  EXPECT_FALSE(limits.admits(8, true));
}

// The call acts on the limit of the test process itself, so getrlimit is read before and after it.
// The reported descriptorLimit has to be the one in force afterwards, or the cap would rest on an
// outdated number.
TEST(ConnectionLimitsTest, RaisingTheDescriptorLimitNeverLowersIt) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  net::ConnectionLimits limits = net::applyConnectionLimits({});
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_GE(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(limits.descriptorLimit, after.rlim_cur);
  EXPECT_LE(limits.cap, net::kDefaultMaxConnections);
}

// Malformed text and zero give InvalidCharacter, while a well-formed number above the range gives
// Overflow.
TEST(ConnectionLimitsTest, SettingTexts) {
  EXPECT_EQ(net::parseMaxConnections("1"), 1u);
  EXPECT_EQ(net::parseMaxConnections("4096"), 4096u);
  EXPECT_EQ(net::parseMaxConnections("0").error(), Error::InvalidCharacter);
  EXPECT_EQ(net::parseMaxConnections("").error(), Error::InvalidCharacter);
  EXPECT_EQ(net::parseMaxConnections("-1").error(), Error::InvalidCharacter);
  EXPECT_EQ(net::parseMaxConnections("12k").error(), Error::InvalidCharacter);
  EXPECT_EQ(net::parseMaxConnections("1000001").error(), Error::Overflow);
  // This number does not fit in 64 bits either, so it must be reported as too large and not wrap
  // round to an acceptable value.
  EXPECT_EQ(net::parseMaxConnections("99999999999999999999999").error(), Error::Overflow);

  // The second argument says whether zero is allowed. The upper bound is inclusive: 86,400,000 ms,
  // which is 24 hours, passes and one more overflows.
  EXPECT_EQ(net::parseTimeoutMillis("250", false), 250ms);
  EXPECT_EQ(net::parseTimeoutMillis("0", true), 0ms);
  EXPECT_EQ(net::parseTimeoutMillis("0", false).error(), Error::InvalidCharacter);
  EXPECT_EQ(net::parseTimeoutMillis("1.5", true).error(), Error::InvalidCharacter);
  EXPECT_EQ(net::parseTimeoutMillis("86400000", true), 86'400'000ms);
  EXPECT_EQ(net::parseTimeoutMillis("86400001", true).error(), Error::Overflow);
}

// Builds a header of 28 bytes: 4 of magic, version, a zero byte, 16 filler bytes, 2 of name length
// and 4 of payload length. Both lengths go high byte first, so a payload length of 3 becomes 00 00
// 00 03.
std::string teskHeader(std::uint8_t version, std::uint16_t nameLength, std::uint32_t length) {
  std::string out = "TESK";
  out.push_back(static_cast<char>(version));
  out.push_back('\0');
  out.append(16, '\x01');
  out.push_back(static_cast<char>(nameLength >> 8));
  out.push_back(static_cast<char>(nameLength & 0xff));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
  return out;
}

TEST(FirstMessageTest, CompleteOnlyWithAWholeFrameHeadOrLine) {
  // A name of 2 bytes and a payload of 3 make the whole frame 28 + 2 + 3 = 33 bytes long.
  const std::string header = teskHeader(3, 2, 3);
  struct Case {
    std::string bytes;
    net::FirstMessage status;
  };
  // One byte short of the frame is incomplete, and bytes past its end do no harm. A bad version or
  // a length over 64 MiB is a violation from the header alone, without waiting for the payload.
  // "GREM" is refused only once 28 bytes are in, so 14 bytes of it are still incomplete. Blank
  // lines before a JSON line do not count as a message.
  const Case cases[] = {
      {"", net::FirstMessage::kIncomplete},
      {"TES", net::FirstMessage::kIncomplete},
      {header.substr(0, 27), net::FirstMessage::kIncomplete},
      {header + "db" + "ab", net::FirstMessage::kIncomplete},
      {header + "db" + "abc", net::FirstMessage::kComplete},
      {header + "db" + "abc" + "TESK", net::FirstMessage::kComplete},
      {teskHeader(2, 0, 0), net::FirstMessage::kViolation},
      {teskHeader(3, 0, 64u * 1024 * 1024 + 1), net::FirstMessage::kViolation},
      {teskHeader(3, 0, 64u * 1024 * 1024), net::FirstMessage::kIncomplete},
      {"GREM" + header.substr(4), net::FirstMessage::kViolation},
      {"GREM" + std::string(10, 'x'), net::FirstMessage::kIncomplete},
      {"GET / HTTP/1.1\r\nHost: x\r\n", net::FirstMessage::kIncomplete},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", net::FirstMessage::kComplete},
      {"\n\n\n\n", net::FirstMessage::kIncomplete},
      {"\n\n{\"a\":1}", net::FirstMessage::kIncomplete},
      {"\n\n{\"a\":1}\n", net::FirstMessage::kComplete},
      {"{\"a\":1}\r\n", net::FirstMessage::kComplete},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::firstMessageStatus(c.bytes), c.status) << c.bytes;
  }
}

// The explicit length of 5 is needed because the literal contains a zero byte, at which a plain
// conversion to string would stop. With the 5 bytes announced, the record is complete at 10.
TEST(FirstMessageTest, ATlsRecordIsCompleteWithAllTheBytesItsHeaderAnnounces) {
  // A handshake record (22) of version 3.1 announcing 5 bytes.
  const std::string header("\x16\x03\x01\x00\x05", 5);
  struct Case {
    std::string bytes;
    net::FirstMessage status;
  };
  // Four bytes of a handshake header are incomplete, but the four bytes of "TESK" are already a
  // violation: a wrong record type is refused before the header is whole.
  const Case cases[] = {
      {"", net::FirstMessage::kIncomplete},
      {header.substr(0, 4), net::FirstMessage::kIncomplete},
      {header + "abcd", net::FirstMessage::kIncomplete},
      {header + "abcde", net::FirstMessage::kComplete},
      {header + "abcde" + "more", net::FirstMessage::kComplete},
      // Not a handshake: the TLS layer answers it at once.
      {"TESK", net::FirstMessage::kViolation},
      {std::string("\x15\x03\x03\x00\x02", 5), net::FirstMessage::kViolation},
  };
  for (const Case& c : cases) {
    // A failure prints the size because the bytes themselves are binary.
    EXPECT_EQ(net::firstTlsRecordStatus(c.bytes), c.status) << c.bytes.size();
  }
}

}  // namespace
}  // namespace korvane::server::net
