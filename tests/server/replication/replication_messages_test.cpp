/*
 * Pins the replication messages to exact bytes and checks what the parsers accept and refuse. A
 * message is a five-byte header, the type and then a little-endian four-byte body length, followed
 * by the body. The parsers take the body alone, so the tests cut off the header with substr(5)
 * before parsing. Expected bytes are `s` literals because a plain C string would end at its first
 * zero byte.
 */
#include "server/replication/replication_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::server::replication {
namespace {

using namespace std::string_literals;

TEST(ReplicationMessages, RegisterBytes) {
  // The body is 0x02, the name length 1 and the name, so the header's length is 3. The name is
  // written \x62 because a plain b after \x01 would be read as one more hex digit.
  EXPECT_EQ(replication::encodeRegister("b"), "\x01\x03\x00\x00\x00\x02\x01\x62"s);
  // A longer instance name registers under its first 64 bytes.
  std::string longName(70, 'n');
  std::string encoded = replication::encodeRegister(longName);
  EXPECT_EQ(encoded.size(), 5u + 2 + 64);
  auto parsed = replication::parseRegisterBody(std::string_view(encoded).substr(5));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, std::string(64, 'n'));
  EXPECT_EQ(
      replication::encodeReplicationMessage(replication::ReplicationMessageType::kHeartbeatReply),
      "\x04\x00\x00\x00\x00"s);
}

TEST(ReplicationMessages, RegistrationsThatAreRefused) {
  struct Case {
    const char* what;
    std::string body;
  };
  // The encoder shortens a long name, but the parser refuses one. In the first case the length
  // byte is true (0x41 is 65, and 2 + 65 = 67), so only the 64-byte limit is broken; in the
  // second, 10 is promised and 9 bytes follow.
  const Case cases[] = {
      {"65-byte name (L = 67)", "\x02\x41"s + std::string(65, 'x')},
      {"length byte 10 with L = 11", "\x02\x0a"s + std::string(9, 'x')},
      {"first byte not 0x02", "\x03\x01x"s},
      {"too short", "\x02"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replication::parseRegisterBody(c.body).error(), Error::BadTaggedMessage) << c.what;
  }
}

TEST(ReplicationMessages, NamedBodies) {
  std::string wal =
      replication::encodeNamedMessage(replication::ReplicationMessageType::kWal, "local", "abc");
  // Length 9 is one byte for the name length, five for the name and three for the data, which has
  // no length of its own.
  EXPECT_EQ(wal, "\x02\x09\x00\x00\x00\x05localabc"s);
  auto named = replication::parseNamedBody(std::string_view(wal).substr(5));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "local");
  EXPECT_EQ(named->data, "abc");
  EXPECT_EQ(replication::parseNamedBody("").error(), Error::BadTaggedMessage);
  // The name length must be below the body length.
  EXPECT_EQ(replication::parseNamedBody("\x05loca"s).error(), Error::BadTaggedMessage);
  // An empty data part is allowed.
  auto noData = replication::parseNamedBody("\x04loca"s);
  // Name length 4 is below the body length 5, and the name uses up all that is left.
  ASSERT_TRUE(noData);
  EXPECT_EQ(noData->name, "loca");
  EXPECT_TRUE(noData->data.empty());
  std::string begin = replication::encodeSnapshotBegin("db", 0x0102);
  auto beginBody = replication::parseNamedBody(std::string_view(begin).substr(5));
  ASSERT_TRUE(beginBody);
  // 0x0102 travels as eight little-endian bytes, low byte 02 first.
  EXPECT_EQ(beginBody->data, "\x02\x01\x00\x00\x00\x00\x00\x00"s);
}

TEST(ReplicationMessages, SuccessionLists) {
  std::string encoded = replication::encodeSuccession({"a", "bb"}, 7);
  auto parsed = replication::parseSuccession(std::string_view(encoded).substr(5));
  ASSERT_TRUE(parsed);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(parsed->members, (std::vector<std::string>{"a", "bb"}));
  EXPECT_EQ(parsed->term, 7u);

  // Count 0 with L = 1 empties the list.
  auto empty = replication::parseSuccession("\x00"s);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->members.empty());
  // Three counted, two present.
  EXPECT_EQ(replication::parseSuccession("\x03\x01"
                                         "a\x01"
                                         "b"s)
                .error(),
            Error::BadSuccessionPayload);
  // Unlike a zero count, an empty body lacks even the count byte.
  EXPECT_EQ(replication::parseSuccession("").error(), Error::BadSuccessionPayload);
  // Bytes after the last counted entry are accepted.
  auto extra = replication::parseSuccession(
      "\x01\x01"
      "a"
      "xyz"s);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->members, std::vector<std::string>{"a"});
  // The three spare bytes are not taken for a term, which reads as 0.
  EXPECT_EQ(extra->term, 0u);
}

TEST(ReplicationMessages, HeartbeatsCarryTheTerm) {
  std::string beat = replication::encodeHeartbeat(42);
  EXPECT_EQ(beat.substr(0, 5), "\x03\x08\x00\x00\x00"s);
  EXPECT_EQ(replication::parseHeartbeatTerm(std::string_view(beat).substr(5)), 42u);
  // A heartbeat without a body is no error: its term reads as 0.
  EXPECT_EQ(replication::parseHeartbeatTerm(""), 0u);
}

TEST(ReplicationMessages, PlainDatabaseNames) {
  EXPECT_TRUE(replication::isPlainDatabaseName("local"));
  // Both slash styles are refused, as are the dot names, which a file system reads as the current
  // or parent folder.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "../x"}) {
    EXPECT_FALSE(replication::isPlainDatabaseName(name)) << name;
  }
}

}  // namespace
}  // namespace korvane::server::replication
