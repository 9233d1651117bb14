/*
 * Builds the reply frames that carry no query values and pushes each one through the writer's
 * sink, flushing at once so it does not wait for a batch to fill. Frames whose size depends on a
 * name or text are built in a heap string, and running out of memory there is returned as an
 * error. The end and page-pause frames are built in a stack array instead. Nothing is kept between
 * calls: the request id and the sink both come from the writer.
 */
#include "server/tesk/tesk_frames.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "base/byte_order.h"
#include "base/dassert.h"
#include "engine/exec/run_options.h"
#include "wire/tesk_frame.h"

namespace korvane::server::tesk {

namespace {

using wire::TeskMessageType;

constexpr std::size_t kMaxBookmark = exec::PagingBookmark::kCapacity;
constexpr std::uint8_t kBinaryString = 5;

// Reserves room for the payload too, so appending exactly `payloadLength` bytes does not
// reallocate. May throw bad_alloc, which the callers turn into OutOfMemory.
std::string frameHeader(const wire::ResultChunkWriter& writer, TeskMessageType type,
                        std::uint32_t payloadLength) {
  wire::TeskFrameHeader header;
  header.messageType = static_cast<std::uint8_t>(type);
  header.requestId = writer.requestId;
  header.payloadLength = payloadLength;
  KORVANE_DASSERT(payloadLength <= wire::kMaxTeskPayload);
  std::string out;
  out.reserve(wire::kTeskHeaderSize + payloadLength);
  wire::appendTeskHeader(out, header);
  return out;
}

// A frame of at most `kMaxBookmark` payload bytes, built where it cannot fail for
// want of memory: the end of a response must reach the client even then.
std::string_view smallFrame(std::array<char, wire::kTeskHeaderSize + kMaxBookmark>& out,
                            const wire::ResultChunkWriter& writer, TeskMessageType type,
                            std::string_view payload) {
  wire::TeskFrameHeader header;
  header.messageType = static_cast<std::uint8_t>(type);
  header.requestId = writer.requestId;
  header.payloadLength = static_cast<std::uint32_t>(payload.size());
  KORVANE_DASSERT(payload.size() <= kMaxBookmark);
  wire::encodeTeskHeader(out.data(), header);
  std::copy(payload.begin(), payload.end(), out.begin() + wire::kTeskHeaderSize);
  // The view points into `out`, so the caller's array must live until the bytes are written.
  return std::string_view(out.data(), wire::kTeskHeaderSize + payload.size());
}

Result<void> writeAndFlush(wire::ByteSink& sink, std::string_view bytes) {
  KORVANE_TRY_VOID(sink.writeAll(bytes));
  return sink.flush();
}

}  // namespace

void sendEndFrame(wire::ResultChunkWriter& writer) {
  // Left uninitialised: smallFrame fills the front and returns only that part, here 28 of the 92
  // bytes.
  std::array<char, wire::kTeskHeaderSize + kMaxBookmark> frame;
  (void)writeAndFlush(*writer.sink, smallFrame(frame, writer, TeskMessageType::kEnd, {}));
}

void sendPagePause(wire::ResultChunkWriter& writer, std::string_view bookmark) {
  std::array<char, wire::kTeskHeaderSize + kMaxBookmark> frame;
  (void)writeAndFlush(*writer.sink, smallFrame(frame, writer, TeskMessageType::kPagePause,
                                               bookmark.substr(0, kMaxBookmark)));
}

Result<void> sendErrorFrame(wire::ResultChunkWriter& writer, Error error) {
  const std::string_view name = errorName(error);
  try {
    // 5 is one type byte plus four length bytes, not kBinaryString: a 12-character name gives
    // payload length 17 and a 45-byte frame.
    std::string frame =
        frameHeader(writer, TeskMessageType::kError, static_cast<std::uint32_t>(5 + name.size()));
    frame.push_back(static_cast<char>(kBinaryString));
    appendBe32(frame, static_cast<std::uint32_t>(name.size()));
    frame.append(name);
    return writeAndFlush(*writer.sink, frame);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> sendStringChunk(wire::ResultChunkWriter& writer, std::string_view text) {
  // Keeps the sum below from wrapping: a text of 4294967291 bytes would announce a payload of 0.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() - 5) return fail(Error::Overflow);
  try {
    const std::string header =
        frameHeader(writer, TeskMessageType::kResult, static_cast<std::uint32_t>(5 + text.size()));
    std::string length;
    appendBe32(length, static_cast<std::uint32_t>(text.size()));
    wire::ByteSink& sink = *writer.sink;
    // The text goes to the sink directly, so no second copy of a long one is built here.
    KORVANE_TRY_VOID(sink.writeAll(header));
    KORVANE_TRY_VOID(sink.writeByte(kBinaryString));
    KORVANE_TRY_VOID(sink.writeAll(length));
    KORVANE_TRY_VOID(sink.writeAll(text));
    return sink.flush();
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> sendEmptyResult(wire::ResultChunkWriter& writer) {
  try {
    // Header only, without a type byte; an empty string sent by sendStringChunk has a payload of 5
    // bytes.
    return writeAndFlush(*writer.sink, frameHeader(writer, TeskMessageType::kResult, 0));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::server::tesk
