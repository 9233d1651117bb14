#pragma once
// GraphBinary response messages, each sent as one WebSocket binary frame:
//
//   81 00 <request id: 16> <status: i32> <message: 01 | 00 i32 bytes>
//   <attributes: i32 count, then fully qualified key and value> 00000000 <result data>
//
// and the engine's result sink for them: every result is encoded as it arrives into
// the result list of one message (a Gremlin WebSocket response carries the whole
// result). Also the two writer adapters that put bytes into WebSocket frames.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/result_sink.h"
#include "wire/graphbinary_encode.h"
#include "wire/result_chunk_writer.h"
#include "wire/tesk_frame.h"

namespace korvane::wire {

// A status attribute; only `int`, `string` and lists of strings can be written.
struct StatusAttribute {
  std::string key;
  GremlinValue value;
};

// The largest response message: a result that would pass it ends its query with
// QueryResultTooLarge.
inline constexpr std::size_t kMaxResponseMessage = 64u * 1024 * 1024;

// One complete response message (without the WebSocket frame). `resultData` is one
// fully qualified value; absent: null (FE 01). Error: UnsupportedStatusAttributeType.
Result<std::string> buildResponseMessage(const RequestId& requestId, std::int32_t status,
                                         std::optional<std::string_view> message,
                                         std::span<const StatusAttribute> attributes,
                                         std::string_view resultData = {});

// Writes one response without result data as one WebSocket binary frame to `sink`,
// then flushes it. Nothing reaches the sink when building fails.
Result<void> encodeResponseEnvelope(ByteSink& sink, const RequestId& requestId, std::int32_t status,
                                    std::optional<std::string_view> message = std::nullopt,
                                    std::span<const StatusAttribute> attributes = {});
// 407 with the attribute sasl = "PLAIN".
Result<void> sendAuthChallenge(ByteSink& sink, const RequestId& requestId);
// 200 with acl_role = `role` and capabilities_mask = `mask`.
Result<void> sendAuthReply(ByteSink& sink, const RequestId& requestId, std::string_view role,
                           std::uint32_t mask);

// The engine's result sink for a Gremlin WebSocket request: results are encoded into
// one list as they arrive (each wrapped as a traverser for a bytecode request, which
// carries a bulked result once with its count; a script's results are each written
// as often as they occur). Edges leave a place for their stored properties, filled
// in by readEdgeProperties from the run's own transaction.
class GraphBinaryResultSink final : public values::ResultSink {
 public:
  explicit GraphBinaryResultSink(bool asTraversers, std::size_t maxBytes = kMaxResponseMessage - 64)
      : asTraversers_(asTraversers), maxBytes_(maxBytes) {}
  Result<void> write(GremlinValue value) override { return writeBulk(std::move(value), 1); }
  bool countsBulk() const override { return asTraversers_; }
  Result<void> writeBulk(GremlinValue value, std::uint64_t bulk) override;
  Result<void> flush() override { return {}; }
  bool wantsEdgeProperties() const override { return true; }
  // Reads the properties of every edge still waiting for them.
  Result<void> readEdgeProperties(EdgePropertySource& edges) override;

  std::uint64_t written() const { return count_; }
  // The result list as one fully qualified value. An edge whose stored properties
  // were never read carries those its value holds.
  Result<std::string> finish();

 private:
  bool asTraversers_;
  std::size_t maxBytes_;
  std::string body_;
  std::vector<DeferredEdge> holes_;
  std::uint64_t count_ = 0;
};

// Sends one complete 200 response carrying `resultData` as one WebSocket frame.
Result<void> sendResultResponse(ByteSink& sink, const RequestId& requestId,
                                std::string_view resultData);

// TESK frames carried over WebSocket: every whole TESK frame written to it, however
// it was written (in pieces, or several in one write), goes to the target as one
// WebSocket binary message of its own. Bytes of a frame not yet complete wait for
// the rest; flush passes on the frames that are complete and flushes the target.
class TeskFrameMessages final : public ByteSink {
 public:
  explicit TeskFrameMessages(ByteSink& target) : target_(target) {}
  Result<void> writeAll(std::string_view bytes) override;
  Result<void> writeByte(std::uint8_t byte) override;
  Result<void> flush() override { return target_.flush(); }

 private:
  Result<void> sendWholeFrames();

  ByteSink& target_;
  std::string pending_;
};

// Appends to an in-memory reply, framed as WebSocket binary messages when `framed`;
// flush does nothing (the reply leaves once the message is handled).
class TeskReplyWriter final : public ByteSink {
 public:
  TeskReplyWriter(std::string& target, bool framed) : target_(target), framed_(framed) {}
  Result<void> writeAll(std::string_view bytes) override;
  Result<void> writeByte(std::uint8_t byte) override;
  Result<void> flush() override { return {}; }

 private:
  std::string& target_;
  bool framed_;
};

}  // namespace korvane::wire
