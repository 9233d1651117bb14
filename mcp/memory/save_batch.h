#pragma once
// memory_save_batch: many entities and the relations between them in one call, as
// one write transaction and one durable commit where the backend can hold one.
// Every relation is checked before anything is written (its form, its properties,
// and that both ends are in the batch or already in memory); then the entities are
// saved and the relations made. In a transaction the batch is all or nothing: the
// first failure ends it with nothing written. A backend without transactions writes
// text by text, and each failure is logged and counted out.

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

// The reply to one call with its arguments object. The summary counts what was
// written; a failed save or relation gives an error reply (see above). Errors: a
// failed endpoint lookup (nothing written), OutOfMemory.
Result<ToolReply> saveBatch(const ToolContext& context, const JsonValue& arguments);

}  // namespace korvane::mcp::memory
