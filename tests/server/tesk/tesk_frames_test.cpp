// The frames the server writes around result values: exact bytes, the request id in
// every frame, and what a failing sink does to each writer.

#include "server/tesk/tesk_frames.h"

#include <gtest/gtest.h>

#include "server/tesk_test_stream.h"

namespace korvane::server::tesk {
namespace {

using testing::binaryString;
using testing::readFrames;
using testing::requestId;
using wire::MemorySink;
using wire::ResultChunkWriter;

// Builds the expected 28 bytes by hand: magic 4, version 1, type 1, id 16, name length 2 and
// payload length 4. The explicit lengths passed for the literals matter, because the two zero
// bytes of the name length would otherwise be dropped.
std::string header(std::uint8_t type, const wire::RequestId& id, std::uint32_t length) {
  std::string out("TESK\x03", 5);
  out.push_back(static_cast<char>(type));
  out.append(reinterpret_cast<const char*>(id.data()), id.size());
  out.append("\x00\x00", 2);
  appendBe32(out, length);
  return out;
}

// Fails every call from the n-th on (0: the first).
class FailingSink final : public wire::ByteSink {
 public:
  explicit FailingSink(int failFrom) : failFrom_(failFrom) {}
  Result<void> writeAll(std::string_view) override { return step("writeAll"); }
  Result<void> writeByte(std::uint8_t) override { return step("writeByte"); }
  Result<void> flush() override { return step("flush"); }
  std::vector<std::string> calls;

 private:
  Result<void> step(const char* name) {
    // The call is recorded before the check, so the list also holds the call that failed. With
    // failFrom 1 the first call finds a size of 1 and passes, and the second finds 2 and fails.
    calls.emplace_back(name);
    if (static_cast<int>(calls.size()) > failFrom_) return fail(Error::AccessDenied);
    return {};
  }
  int failFrom_;
};

TEST(TeskFramesTest, EndFrameIsTheBareHeader) {
  MemorySink sink;
  const auto id = requestId(0xAB);
  ResultChunkWriter writer(sink, id);
  tesk::sendEndFrame(writer);
  EXPECT_EQ(sink.bytes, header(6, id, 0));
  EXPECT_EQ(sink.bytes.size(), 28u);
  // The whole header goes to the sink in a single write, followed by one flush.
  EXPECT_EQ(sink.writeCalls, 1u);
  EXPECT_EQ(sink.flushCalls, 1u);
}

TEST(TeskFramesTest, ErrorFrameCarriesTheNameAsBinaryString) {
  MemorySink sink;
  const auto id = requestId(0x11);
  ResultChunkWriter writer(sink, id);
  ASSERT_TRUE(tesk::sendErrorFrame(writer, Error::Unauthorized));
  // The payload length is 17: one kind byte, four big-endian length bytes and the 12 letters of
  // the name.
  const std::string expected =
      header(9, id, 17) + std::string("\x05\x00\x00\x00\x0c", 5) + "Unauthorized";
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_EQ(sink.writeCalls, 1u);
  EXPECT_EQ(sink.flushCalls, 1u);
}

TEST(TeskFramesTest, StringChunkWritesFourPiecesThenFlushes) {
  MemorySink sink;
  const auto id = requestId(0x5A);
  ResultChunkWriter writer(sink, id);
  ASSERT_TRUE(tesk::sendStringChunk(writer, ""));
  // An empty string still has a five-byte payload, its kind and a zero length, which sets it apart
  // from an empty result with no payload at all.
  EXPECT_EQ(sink.bytes, header(5, id, 5) + std::string("\x05\x00\x00\x00\x00", 5));
  EXPECT_EQ(sink.writeCalls, 4u);
  EXPECT_EQ(sink.flushCalls, 1u);

  // Only the bytes are cleared. The sink's call counters keep running, so they are not checked
  // again after this point.
  sink.bytes.clear();
  ASSERT_TRUE(tesk::sendStringChunk(writer, R"({"status":"ok"})"));
  auto frames = readFrames(sink.bytes);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, binaryString(R"({"status":"ok"})"));
}

TEST(TeskFramesTest, PagePauseCarriesUpToSixtyFourBookmarkBytes) {
  MemorySink sink;
  const auto id = requestId(0x01);
  ResultChunkWriter writer(sink, id);
  const std::string bookmark(64, '\x7f');
  tesk::sendPagePause(writer, bookmark);
  // A 28-byte header plus 64 bookmark bytes.
  EXPECT_EQ(sink.bytes.size(), 92u);
  EXPECT_EQ(sink.bytes, header(7, id, 64) + bookmark);

  sink.bytes.clear();
  tesk::sendPagePause(writer, "");
  EXPECT_EQ(sink.bytes, header(7, id, 0));

  // Never more than the bookmark's capacity, whatever the caller hands in.
  sink.bytes.clear();
  // The 80 bytes are cut to 64, so the frame is again 28 + 64 = 92 bytes long.
  tesk::sendPagePause(writer, std::string(80, 'x'));
  EXPECT_EQ(sink.bytes.size(), 92u);
}

TEST(TeskFramesTest, EmptyResultAcknowledges) {
  MemorySink sink;
  const auto id = requestId(0x33);
  ResultChunkWriter writer(sink, id);
  ASSERT_TRUE(tesk::sendEmptyResult(writer));
  // This is a result frame with a zero payload length, the shape in which the dispatch test sees
  // an MCP hello answered.
  EXPECT_EQ(sink.bytes, header(5, id, 0));
}

TEST(TeskFramesTest, SinkFailures) {
  {
    // end and page_pause report nothing and skip the flush after a failed write.
    FailingSink sink(0);
    // The request id can be left zeroed here, because the failing sink discards the bytes and
    // records only which calls were made.
    ResultChunkWriter writer(sink, {});
    tesk::sendEndFrame(writer);
    tesk::sendPagePause(writer, "vb12345678");
    // Each of the two writers makes one attempt. A flush in the list would mean that a writer went
    // on after its write had failed.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"writeAll", "writeAll"}));
  }
  {
    FailingSink sink(0);
    ResultChunkWriter writer(sink, {});
    auto sent = tesk::sendErrorFrame(writer, Error::PayloadTooLarge);
    ASSERT_FALSE(sent);
    // The caller gets the sink's error, not the PayloadTooLarge that the frame was meant to carry.
    EXPECT_EQ(sent.error(), Error::AccessDenied);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"writeAll"}));
  }
  {
    // The string chunk stops at the first failing piece.
    FailingSink sink(1);
    ResultChunkWriter writer(sink, {});
    auto sent = tesk::sendStringChunk(writer, "x");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), Error::AccessDenied);
    // The first write passes and the second fails, so the remaining two of the four pieces and the
    // flush are not attempted.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"writeAll", "writeByte"}));
  }
  {
    // A failing flush is reported as well.
    FailingSink sink(1);
    // The error frame is one write, which passes here, so the second call, the one that fails, is
    // the flush.
    ResultChunkWriter writer(sink, {});
    auto sent = tesk::sendErrorFrame(writer, Error::Unauthorized);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"writeAll", "flush"}));
  }
}

}  // namespace
}  // namespace korvane::server::tesk
