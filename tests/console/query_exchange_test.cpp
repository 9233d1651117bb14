// One query and its reply frames, over an in-memory stream: what is sent, how each
// reply frame is shown, and which failures leave the stream usable.

#include "console/query_exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/io.h"
#include "tests/console/fake_peer.h"

namespace korvane::console {
namespace {

using testing::binary;
using testing::endFrame;
using testing::errorFrame;
using testing::resultFrame;
using testing::teskFrame;
using values::GremlinValue;

// Holds the whole reply from the start and keeps whatever is sent. Reads do not wait for a query,
// so a test can lay several response pages one after the other.
class MemoryConnection final : public ConsoleConnection {
 public:
  explicit MemoryConnection(std::string incoming) : incoming_(std::move(incoming)) {}
  Result<void> readExact(char* destination, std::size_t n) override {
    // A read gives all n bytes or none: on a short rest the position stays where it was. The
    // subtraction cannot wrap, because pos_ moves only after this check and so never passes the
    // size.
    if (incoming_.size() - pos_ < n) return fail(Error::EndOfStream);
    incoming_.copy(destination, n, pos_);
    pos_ += n;
    return {};
  }
  Result<void> writeAll(std::string_view bytes) override {
    written.append(bytes);
    return {};
  }
  // Shows how far the exchange has read, which tells whether the next response would start at the
  // right byte.
  std::size_t unread() const { return incoming_.size() - pos_; }
  std::string written;

 private:
  std::string incoming_;
  std::size_t pos_ = 0;
};

struct Outcome {
  Result<void> result;
  std::string err;
  std::string written;
  std::size_t unread = 0;
};

// Runs one query against a canned reply and gathers all that can be seen of it: the result, the
// text shown, the bytes sent and the bytes left over.
Outcome exchange(std::string reply, std::string_view db = "", std::string_view script = "g") {
  MemoryConnection connection(std::move(reply));
  cli::StringIo io;
  Outcome outcome;
  {
    // The writer lives in its own block so that it is gone before io.err is read, and whatever it
    // writes by then is included.
    ErrWriter out(io);
    outcome.result = runQuery(connection, db, script, out);
  }
  outcome.err = io.err;
  outcome.written = connection.written;
  outcome.unread = connection.unread();
  return outcome;
}

std::string withVersion(std::string frame, char version) {
  // The version is the byte right after the four of the magic. The frame is taken by value, so the
  // caller's copy is unchanged.
  frame[4] = version;
  return frame;
}

TEST(QueryExchangeTest, QueryFrameCarriesNameAndScriptUnchanged) {
  Outcome o = exchange(endFrame(), "mydb", "g.V()\n.count()\n");
  ASSERT_TRUE(o.result);
  // The header has 28 bytes: magic, version 3, type 0, 16 bytes of request id, then the name
  // length in two bytes and the script length in four, high byte first. Here they are 4 for "mydb"
  // and 15 for the script. The strings get explicit lengths because a literal would end at its
  // first NUL.
  std::string expected = std::string("TESK\x03\x00", 6) + std::string(16, '\0') +
                         std::string("\x00\x04\x00\x00\x00\x0f", 6) + "mydb" + "g.V()\n.count()\n";
  EXPECT_EQ(o.written, expected);
  EXPECT_EQ(o.err, "");
}

TEST(QueryExchangeTest, ReplyFramesAreShownAsTheyCome) {
  // An empty result takes a number; a frame of an unknown type is a result; the
  // reply's request id is not checked.
  std::string reply = teskFrame(5, "") + resultFrame(GremlinValue::ofString("a")) +
                      teskFrame(8, binary(GremlinValue::ofString("b"))) +
                      resultFrame(GremlinValue::ofInt(3)) + endFrame();
  // The first frame is a bare header of 28 bytes, the second a header and 7 bytes of payload, so
  // the third starts at 63. Offset 10 in it falls within the request id, which takes bytes 6 to
  // 21.
  reply[28 + 28 + 7 + 10] = 'X';  // inside the third frame's request id
  Outcome o = exchange(reply);
  ASSERT_TRUE(o.result) << errorName(o.result.error());
  EXPECT_EQ(o.err, "[1] \"a\"\n[2] \"b\"\n[3] 3\n");
}

TEST(QueryExchangeTest, ErrorFramesPrintTheirTextAndFailAfterTheEnd) {
  struct Case {
    std::string payload;
    const char* line;
  };
  // The payload may be a string, nothing at all, a value that decodes but is no string, or a
  // string with a control byte. Each gives its own line, and each ends in the same error.
  const Case cases[] = {
      {binary(GremlinValue::ofString("Unauthorized")), "ERROR: Unauthorized\n"},
      {"", "ERROR: <undecodable error payload>\n"},
      {binary(GremlinValue::ofLong(7)), "ERROR: (unexpected payload shape)\n"},
      {binary(GremlinValue::ofString("bad\x1b[31m")), "ERROR: bad\\x1b[31m\n"},
  };
  for (const Case& c : cases) {
    // The error frame is built from its raw type 9, so that its payload can be something
    // errorFrame would not make.
    Outcome o = exchange(resultFrame(GremlinValue::ofInt(1)) + teskFrame(9, c.payload) +
                         endFrame() + "next response");
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), Error::RemoteQueryFailed);
    EXPECT_EQ(o.err, std::string("[0] 1\n") + c.line);
    // The whole response was read: the stream is ready for the next query.
    EXPECT_EQ(o.unread, 13u);
  }
  // An error leaves the stream usable when the response was read to its end. After a cut or
  // unreadable frame nobody knows where the next one starts.
  EXPECT_TRUE(connectionUsableAfter(Error::RemoteQueryFailed));
  EXPECT_TRUE(connectionUsableAfter(Error::ResultPageNotResumed));
  EXPECT_FALSE(connectionUsableAfter(Error::EndOfStream));
  EXPECT_FALSE(connectionUsableAfter(Error::BadMagic));
}

TEST(QueryExchangeTest, RepliesOfAnotherProtocolVersionOrMagicEndTheExchange) {
  // The odd frame comes second, so the first result is already shown when the exchange stops. Its
  // value 3 must not appear.
  Outcome version = exchange(resultFrame(GremlinValue::ofInt(1)) +
                             withVersion(resultFrame(GremlinValue::ofInt(3)), 2) + endFrame());
  ASSERT_FALSE(version.result);
  EXPECT_EQ(version.result.error(), Error::UnsupportedFrameVersion);
  EXPECT_EQ(version.err, "[0] 1\n");
  EXPECT_FALSE(connectionUsableAfter(Error::UnsupportedFrameVersion));

  std::string magic = endFrame();
  magic[0] = 'X';
  Outcome badMagic = exchange(magic);
  ASSERT_FALSE(badMagic.result);
  EXPECT_EQ(badMagic.result.error(), Error::BadMagic);
}

// A paused page is resumed by the same query again until the response ends; every
// result shows, numbered on. A page that brings nothing is not asked for again.
TEST(QueryExchangeTest, PausedPagesAreResumedUntilTheResultEnds) {
  const std::string pause = teskFrame(7, "bookmark");
  // Three pages lie back to back: 1 and 2, then 3, then 4 and the end. The numbers run on across
  // the pauses instead of starting at 0 on each page.
  Outcome o = exchange(resultFrame(GremlinValue::ofInt(1)) + resultFrame(GremlinValue::ofInt(2)) +
                           pause + resultFrame(GremlinValue::ofInt(3)) + pause +
                           resultFrame(GremlinValue::ofInt(4)) + endFrame() + "next",
                       "db", "g.V()");
  ASSERT_TRUE(o.result) << errorName(o.result.error());
  EXPECT_EQ(o.err, "[0] 1\n[1] 2\n[2] 3\n[3] 4\n");
  const std::string query = std::string("TESK\x03\x00", 6) + std::string(16, '\0') +
                            std::string("\x00\x02\x00\x00\x00\x05", 6) + "db" + "g.V()";
  // The query goes out once and then once for each of the two pauses, byte for byte the same; the
  // bookmark of the pause frame is not sent back.
  EXPECT_EQ(o.written, query + query + query);
  EXPECT_EQ(o.unread, 4u);

  // The first pause follows a result, so the query is sent again. The second page holds a pause
  // and nothing else, which ends the exchange. Both pauses have been read by then, and the next
  // response is still in place.
  Outcome stuck = exchange(resultFrame(GremlinValue::ofInt(1)) + pause + pause + "next");
  ASSERT_FALSE(stuck.result);
  EXPECT_EQ(stuck.result.error(), Error::ResultPageNotResumed);
  EXPECT_EQ(stuck.err, "[0] 1\n");
  EXPECT_EQ(stuck.unread, 4u);

  // After an error frame the pause is the end of the response.
  Outcome failed = exchange(errorFrame("Timeout") + pause + "next");
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error(), Error::RemoteQueryFailed);
  EXPECT_EQ(failed.unread, 4u);
}

TEST(QueryExchangeTest, LyingPayloadLengthIsRefusedBeforeAllocating) {
  std::string header = endFrame();
  // Bytes 24 to 27 are the payload length, so this header promises 4294967295 bytes. A reader that
  // tried to fetch them would report EndOfStream instead.
  header[24] = '\xFF';
  header[25] = '\xFF';
  header[26] = '\xFF';
  header[27] = '\xFF';
  Outcome o = exchange(header);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), Error::MessageTooLarge);

  // 64 MiB exactly is allowed; the stream then simply ends.
  std::string limit = endFrame();
  limit[24] = '\x04';
  limit[25] = limit[26] = limit[27] = '\0';
  Outcome atLimit = exchange(limit);
  ASSERT_FALSE(atLimit.result);
  // EndOfStream, not MessageTooLarge, shows that the length passed the check and the read was
  // tried.
  EXPECT_EQ(atLimit.result.error(), Error::EndOfStream);
}

TEST(QueryExchangeTest, NamesTooLongForTheFrameAreRefusedBeforeSending) {
  // The name length has two bytes in the frame, so 65535 is the most it can say; 65536 would wrap
  // around to 0.
  std::string longName(65536, 'd');
  Outcome o = exchange(endFrame(), longName);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), Error::NameTooLong);
  // Not a byte has gone out, which is why the connection stays usable after this error.
  EXPECT_EQ(o.written, "");
  EXPECT_TRUE(connectionUsableAfter(Error::NameTooLong));
  EXPECT_TRUE(exchange(endFrame(), std::string(65535, 'd')).result);
}

}  // namespace
}  // namespace korvane::console
