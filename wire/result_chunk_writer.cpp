/*
 * Encodes result values into TESK frames and passes them to a ByteSink, singly or in batches.
 * TeskResultSink::write calls writeResultChunk, which appends a frame to the writer's buffer and
 * flushes once a threshold is reached, or bypasses the buffer when flushBytes is 0. A batch below
 * the thresholds stays in the buffer until flush is called, so a run must end with one. The buffer
 * and framesBuffered describe the same batch and are reset together.
 */
#include "wire/result_chunk_writer.h"

#include "base/dassert.h"
#include "wire/binary_value.h"

namespace korvane::wire {

Result<void> MemorySink::writeAll(std::string_view data) {
  ++writeCalls;
  bytes.append(data);
  return {};
}

Result<void> MemorySink::writeByte(std::uint8_t byte) {
  ++writeCalls;
  bytes.push_back(static_cast<char>(byte));
  return {};
}

Result<void> MemorySink::flush() {
  ++flushCalls;
  return {};
}

namespace {

// Measures one step when timing is wanted; with a null `timing` the clock is not called and
// elapsed() is 0.
class Stopwatch {
 public:
  explicit Stopwatch(FrameTiming* timing) : timing_(timing) {
    if (timing_) start_ = timing_->clock();
  }
  std::int64_t elapsed() const { return timing_ ? timing_->clock() - start_ : 0; }

 private:
  FrameTiming* timing_;
  std::int64_t start_ = 0;
};

// Appends a result frame for `value` to `out`: a header placeholder, the encoded
// value, then the header filled in. On failure `out` is cut back to where it was.
Result<void> appendResultFrame(std::string& out, const RequestId& requestId,
                               const GremlinValue& value, FrameTiming* timing) {
  // Kept as an offset, not a pointer, because encoding may reallocate `out`. The buffer may
  // already hold earlier frames, which must stay untouched.
  const std::size_t start = out.size();
  out.resize(start + kTeskHeaderSize);
  Stopwatch encode(timing);
  auto written = writeBinaryValue(out, value);
  if (timing) timing->serializeNanos += encode.elapsed();
  const std::size_t payload = out.size() - start - kTeskHeaderSize;
  // Checked before the cast to 32 bits below, so an oversized payload cannot be given a shortened
  // length.
  if (written && payload > kMaxTeskPayload) written = fail(Error::QueryResultTooLarge);
  if (!written) {
    out.resize(start);
    return fail(written.error());
  }
  TeskFrameHeader header;
  header.messageType = static_cast<std::uint8_t>(TeskMessageType::kResult);
  header.requestId = requestId;
  header.payloadLength = static_cast<std::uint32_t>(payload);
  KORVANE_DASSERT(out.size() == start + kTeskHeaderSize + header.payloadLength);
  encodeTeskHeader(out.data() + start, header);
  return {};
}

Result<void> sendAndFlush(ByteSink& sink, std::string_view bytes, FrameTiming* timing) {
  Stopwatch send(timing);
  auto result = sink.writeAll(bytes);
  if (result) result = sink.flush();
  if (timing) timing->transportNanos += send.elapsed();
  return result;
}

}  // namespace

Result<void> writeResultChunk(ResultChunkWriter& writer, const GremlinValue& value) {
  if (writer.flushBytes == 0) {
    std::string frame;
    KORVANE_TRY_VOID(appendResultFrame(frame, writer.requestId, value, writer.timing));
    return sendAndFlush(*writer.sink, frame, writer.timing);
  }
  KORVANE_TRY_VOID(appendResultFrame(writer.buffer, writer.requestId, value, writer.timing));
  ++writer.framesBuffered;
  // Tested after the append, so a batch may pass flushBytes by part of its last frame. With
  // flushBytes 4096, flushFrames 10 and 500-byte frames, eight frames make 4000 and wait; the
  // ninth makes 4500 and sends all nine.
  const bool bytesReached = writer.buffer.size() >= writer.flushBytes;
  const bool framesReached = writer.flushFrames != 0 && writer.framesBuffered >= writer.flushFrames;
  if (bytesReached || framesReached) return flushResultChunks(writer);
  return {};
}

Result<void> flushResultChunks(ResultChunkWriter& writer) {
  if (writer.buffer.empty()) return {};
  KORVANE_TRY_VOID(sendAndFlush(*writer.sink, writer.buffer, writer.timing));
  writer.buffer.clear();
  writer.framesBuffered = 0;
  return {};
}

Result<void> TeskResultSink::flush() {
  if (!writer_.closingFrameFollows) return flushResultChunks(writer_);
  if (writer_.buffer.empty()) return {};
  // Writes without flushing the sink, leaving that to the closing frame. Batches sent from write
  // when a threshold is reached are still flushed.
  KORVANE_TRY_VOID(writer_.sink->writeAll(writer_.buffer));
  writer_.buffer.clear();
  writer_.framesBuffered = 0;
  return {};
}

Result<void> TeskResultSink::write(GremlinValue value) {
  KORVANE_TRY_VOID(writeResultChunk(writer_, value));
  // Counts a result once it is framed, even if it is still in the buffer.
  ++written_;
  return {};
}

}  // namespace korvane::wire
