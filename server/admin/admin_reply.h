#pragma once
// The four reply documents of administration commands, each sent as one `result`
// frame holding a BinaryValue string, written without spaces or a line end:
//
//   sendAdminOk          {"status":"ok","message":"<text>"}
//   sendAdminResult      {"status":"ok","result":<json>}
//   sendAdminError       {"status":"error","message":"<text>"}
//   sendAdminErrorCode   {"status":"error","code":"<code>","message":"<text>"}
//
// <text> and <code> are the fixed texts of the commands or error names; they are
// escaped as JSON strings all the same. <json> must already be JSON.
// Errors: OutOfMemory and the sink's (WriteFailed, ...).

#include <string_view>

#include "base/error.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::admin {

Result<void> sendAdminOk(wire::ResultChunkWriter& writer, std::string_view text);
Result<void> sendAdminResult(wire::ResultChunkWriter& writer, std::string_view json);
Result<void> sendAdminError(wire::ResultChunkWriter& writer, std::string_view text);
Result<void> sendAdminErrorCode(wire::ResultChunkWriter& writer, std::string_view code,
                                std::string_view text);

}  // namespace korvane::server::admin
