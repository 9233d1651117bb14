/*
 * Checks how result values become frames in a buffer and when that buffer goes to a byte sink. A
 * frame is a 28-byte header with the request id, followed by the encoded value. With the default
 * limits a value is sent at once; with raised limits frames gather until either the byte or the
 * frame limit is reached, and flushResultChunks sends what is waiting. The buffer and its frame
 * count survive a failed flush, so the same batch can be sent again.
 */
#include "wire/result_chunk_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/binary_value.h"

namespace korvane::wire {

namespace {

wire::RequestId sampleId() {
  wire::RequestId id{};
  // Sixteen different bytes, so a shifted or reordered id is noticed. They run 1, 18, 35 and so
  // on; the last, 256, wraps to 0 in the cast.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17 + 1);
  return id;
}

std::string idBytes(const wire::RequestId& id) { return std::string(id.begin(), id.end()); }

// A sink that fails its writes or flushes on demand.
class FailingSink final : public wire::ByteSink {
 public:
  Result<void> writeAll(std::string_view data) override {
    // Fails before storing, so a refused write leaves bytes and writes untouched.
    if (failWrites) return fail(Error::InputOutput);
    bytes.append(data);
    ++writes;
    return {};
  }
  Result<void> writeByte(std::uint8_t byte) override {
    // Goes through writeAll, so failWrites covers single bytes as well.
    return writeAll(std::string(1, static_cast<char>(byte)));
  }
  Result<void> flush() override {
    if (failFlush) return fail(Error::InputOutput);
    return {};
  }
  bool failWrites = false;
  bool failFlush = false;
  std::string bytes;
  int writes = 0;
};

TEST(ResultChunkWriterTest, EachValueIsOneResultFrameSentAtOnce) {
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, sampleId());
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofLong(5)));

  std::string expected = "TESK\x03\x05" + idBytes(sampleId());
  // The explicit length keeps the zero bytes, which would otherwise end the literal.
  expected += std::string("\x00\x00\x00\x00\x00\x09", 6);              // N = 0, L = 9
  expected += std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x05", 9);  // long 5
  EXPECT_EQ(sink.bytes, expected);
  // Header and payload must arrive together in a single write.
  EXPECT_EQ(sink.writeCalls, 1u);
  EXPECT_EQ(sink.flushCalls, 1u);

  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofString("ab")));
  EXPECT_EQ(sink.writeCalls, 2u);
  EXPECT_EQ(sink.flushCalls, 2u);
  std::string second = sink.bytes.substr(expected.size());
  std::string payload;
  ASSERT_TRUE(wire::writeBinaryValue(payload, values::GremlinValue::ofString("ab")));
  EXPECT_EQ(second.substr(0, 6), "TESK\x03\x05");
  EXPECT_EQ(second.substr(6, 16), idBytes(sampleId()));
  EXPECT_EQ(second.substr(22, 6), std::string("\x00\x00\x00\x00\x00", 5) + char(payload.size()));
  EXPECT_EQ(second.substr(28), payload);
  EXPECT_TRUE(writer.buffer.empty());
}

TEST(ResultChunkWriterTest, FrameThresholdBatchesIntoOneWrite) {
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, sampleId());
  writer.flushBytes = 65536;
  // Far above the 99 bytes written here, so only the frame limit can trigger the send.
  writer.flushFrames = 3;
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofInt(1)));
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofInt(2)));
  EXPECT_EQ(sink.writeCalls, 0u);
  EXPECT_EQ(writer.framesBuffered, 2u);
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofInt(3)));
  EXPECT_EQ(sink.writeCalls, 1u);
  EXPECT_EQ(sink.flushCalls, 1u);
  EXPECT_EQ(sink.bytes.size(), 3u * (28 + 5));
  EXPECT_EQ(writer.framesBuffered, 0u);
  EXPECT_TRUE(writer.buffer.empty());
  // The buffer is emptied but keeps its memory for the next batch.
  EXPECT_GT(writer.buffer.capacity(), 0u);

  // Nothing buffered: no write, no flush.
  ASSERT_TRUE(wire::flushResultChunks(writer));
  EXPECT_EQ(sink.writeCalls, 1u);
  EXPECT_EQ(sink.flushCalls, 1u);
}

TEST(ResultChunkWriterTest, ByteThresholdSendsTheFrameThatReachesIt) {
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, sampleId());
  writer.flushBytes = 100;
  writer.flushFrames = 500;
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofInt(1)));  // 33 bytes
  EXPECT_EQ(sink.writeCalls, 0u);
  // This frame takes 28 + 5 + 80 = 113 bytes, bringing the buffer to 146. The limit is checked
  // after the frame is added, so it leaves with the batch and is not held back.
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofString(std::string(80, 'x'))));
  EXPECT_EQ(sink.writeCalls, 1u);
  EXPECT_EQ(sink.bytes.size(), 33u + 28 + 5 + 80);
}

TEST(ResultChunkWriterTest, SinkFailureKeepsBufferedFrames) {
  FailingSink sink;
  wire::ResultChunkWriter writer(sink, sampleId());
  writer.flushBytes = 1 << 20;
  writer.flushFrames = 2;
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofInt(1)));
  // The write succeeds and only the flush after it fails, the later of the two points where a send
  // can break.
  sink.failFlush = true;
  EXPECT_EQ(wire::writeResultChunk(writer, values::GremlinValue::ofInt(2)).error(),
            Error::InputOutput);
  EXPECT_EQ(writer.framesBuffered, 2u);
  EXPECT_EQ(writer.buffer.size(), 2u * 33);
  sink.failFlush = false;
  // The sink already stored the 66 bytes of the failed attempt. Clearing them makes the next size
  // check count the repeated send alone.
  sink.bytes.clear();
  ASSERT_TRUE(wire::flushResultChunks(writer));
  EXPECT_EQ(sink.bytes.size(), 2u * 33);

  // Unbatched: the sink's error comes back unchanged.
  FailingSink direct;
  direct.failWrites = true;
  wire::ResultChunkWriter unbatched(direct, sampleId());
  EXPECT_EQ(wire::writeResultChunk(unbatched, values::GremlinValue::ofInt(1)).error(),
            Error::InputOutput);
}

TEST(ResultChunkWriterTest, TimingAddsEncodeAndSendTime) {
  static std::int64_t ticks = 0;
  // The counter is static because the clock lambda captures nothing, so it must be reset in case
  // the test runs more than once in a process.
  ticks = 0;
  wire::FrameTiming timing;
  timing.clock = [] { return ticks += 10; };
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, sampleId());
  writer.timing = &timing;
  ASSERT_TRUE(wire::writeResultChunk(writer, values::GremlinValue::ofInt(7)));
  // Every clock reading moves time on by 10, so 10 means one step between the start and end of
  // encoding, and likewise for sending.
  EXPECT_EQ(static_cast<std::int64_t>(timing.serializeNanos), 10);
  EXPECT_EQ(static_cast<std::int64_t>(timing.transportNanos), 10);
}

}  // namespace
}  // namespace korvane::wire
