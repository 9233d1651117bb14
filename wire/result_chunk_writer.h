#pragma once
// ResultChunkWriter: turns the result values of one request into TESK `result`
// frames, one value per frame, and sends them to the request's byte sink, at once
// or in batches. Built by whoever serves the request (the TESK dispatcher, the
// WebSocket handler, the in-process script runner) and used by the engine while
// the traversal runs. Belongs to one thread; nothing here locks.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/result_sink.h"
#include "wire/tesk_frame.h"

namespace korvane::wire {

using values::GremlinValue;

// Where frames go: a connection's response buffer, a WebSocket message writer, or
// memory. Each operation returns the transport's error unchanged.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> writeAll(std::string_view bytes) = 0;
  virtual Result<void> writeByte(std::uint8_t byte) = 0;
  // Pushes what was written towards the peer.
  virtual Result<void> flush() = 0;
};

// Keeps everything written in `bytes`; counts the calls so tests can see batching.
class MemorySink final : public ByteSink {
 public:
  Result<void> writeAll(std::string_view data) override;
  Result<void> writeByte(std::uint8_t byte) override;
  Result<void> flush() override;

  std::string bytes;
  std::uint64_t writeCalls = 0;
  std::uint64_t flushCalls = 0;
};

// Time spent encoding values and handing frames to the sink, in nanoseconds of the
// monotonic clock.
struct FrameTiming {
  __int128 serializeNanos = 0;
  __int128 transportNanos = 0;
  std::int64_t (*clock)() = &monotonicNanos;
};

class ResultChunkWriter {
 public:
  ResultChunkWriter(ByteSink& sink, const RequestId& requestId)
      : sink(&sink), requestId(requestId) {}

  ByteSink* sink;
  // When set, encode and send times are added to it.
  FrameTiming* timing = nullptr;
  // Whole frames waiting for flushResultChunks; its capacity survives flushes.
  std::string buffer;
  std::uint64_t framesBuffered = 0;
  // 0: every frame is sent and flushed as soon as it is written. Otherwise frames
  // are buffered until the buffer holds `flushBytes` bytes or `flushFrames` frames
  // (0 frames: no frame threshold).
  std::uint64_t flushBytes = 0;
  std::uint64_t flushFrames = 0;
  // Set by a caller that always ends the response with a frame it flushes itself
  // (end, error or page pause): the run's closing flush then only hands the last
  // batch to the sink, and the last results leave with that frame in one write.
  bool closingFrameFollows = false;
  RequestId requestId;
};

// Frames `value` as one `result` frame (its BinaryValue as the payload). Errors: the
// encoder's (Overflow when the payload would not fit in 32 bits) and the sink's. A
// value that fails to encode leaves nothing of itself in the buffer; a sink failure
// while flushing a batch keeps the batch buffered.
Result<void> writeResultChunk(ResultChunkWriter& writer, const GremlinValue& value);

// Sends the buffered frames with one write and one flush, then empties the buffer.
// With nothing buffered it does nothing. On a sink failure the buffer is kept.
Result<void> flushResultChunks(ResultChunkWriter& writer);

// The engine's result sink for TESK: every result becomes one `result` frame through
// a ResultChunkWriter, flushed by its batching thresholds as the traversal runs. A
// value whose frame would pass the protocol's 64 MiB payload limit ends the query
// with QueryResultTooLarge instead of a frame no client accepts.
class TeskResultSink final : public values::ResultSink {
 public:
  explicit TeskResultSink(ResultChunkWriter& writer) : writer_(writer) {}
  Result<void> write(GremlinValue value) override;
  Result<void> flush() override;
  std::uint64_t written() const { return written_; }

 private:
  ResultChunkWriter& writer_;
  std::uint64_t written_ = 0;
};

}  // namespace korvane::wire
