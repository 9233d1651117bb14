/*
 * Gives the document tools short forms of the shared query, argument and clock calls, filled in
 * from the context of the current call.
 */
#include "mcp/documents/rag_tool_context.h"

#include "mcp/memory/result_readers.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::documents {

Result<std::optional<JsonValue>> sendStatement(RagToolContext& context,
                                               std::string_view statement) {
  // Cleared before each statement, so an error left by an earlier one is not taken for this one's.
  context.engineError.reset();
  return memory::runCheckedQuery(context.tool, statement, context.detail, &context.engineError);
}

std::optional<std::string_view> stringArgument(const RagToolContext& context,
                                               std::string_view key) {
  return mcp::stringArgument(context.arguments, key);
}

std::int64_t nowSeconds(const RagToolContext& context) {
  // Integer division drops the fraction: 1'999'999'999 ns gives 1.
  return context.tool.wallNanos() / 1'000'000'000;
}

}  // namespace korvane::mcp::documents
