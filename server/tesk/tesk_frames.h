#pragma once
// The frames a server writes besides `result` values: `end`, `page_pause`, `error`,
// a JSON text as a `result` string, and the empty `result` that acknowledges `auth`
// and `mcp_hello`. Each goes straight to the writer's sink (batching is for result
// values only) and carries the writer's request id and an empty name.

#include <string_view>

#include "base/error.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::tesk {

// 28 bytes, payload empty. A sink failure is not reported: the response is over and
// the connection learns of the failure when it sends.
void sendEndFrame(wire::ResultChunkWriter& writer);

// The bookmark (at most 64 bytes; longer input is cut to 64) as the payload. A sink
// failure is not reported, as for sendEndFrame.
void sendPagePause(wire::ResultChunkWriter& writer, std::string_view bookmark);

// The error's name as a BinaryValue string: byte 5, 32-bit length, the name.
Result<void> sendErrorFrame(wire::ResultChunkWriter& writer, Error error);

// `text` as a BinaryValue string in one `result` frame, written in four pieces
// (header, type byte, length, text) and then flushed. Overflow when the text does
// not fit a 32-bit payload length.
Result<void> sendStringChunk(wire::ResultChunkWriter& writer, std::string_view text);

// A `result` frame with an empty payload.
Result<void> sendEmptyResult(wire::ResultChunkWriter& writer);

}  // namespace korvane::server::tesk
