#pragma once
// The one table of tools: for each tool its name, its catalogue text and the handler
// that runs it, in the order tools/list lists them. The catalogue is written from
// this table and tools/call picks its handler here, so no tool can be listed without
// being callable, nor called without being listed.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp {

// Where a tool is listed and how its call reaches it.
enum class ToolGroup : std::uint8_t {
  // Always listed; called after the call's envelope is checked, with object arguments.
  kMemory,
  // Listed after the memory tools; called like them.
  kNote,
  // Listed and run on a desktop host only, ahead of the envelope checks: the
  // handler reads its arguments as they came.
  kSource,
  // Listed and run while a document memory is open, like the data-source tools.
  kDocument,
};

// Runs a tool on its call's "arguments" member. Errors: a failure the tool does not
// answer itself; the dispatch answers it {"error":"<Name>"}.
using ToolHandler = Result<ToolReply> (*)(const ToolContext& context, const JsonValue& arguments);

struct ToolEntry {
  std::string_view name;
  ToolGroup group = ToolGroup::kMemory;
  ToolHandler handler = nullptr;
  // Neither listed nor run on a desktop host, which refuses a call to it by name.
  bool hiddenOnDesktop = false;
  // Open to a --public peer, which reaches nothing else.
  bool federation = false;
  // The tool's catalogue object without its name: a JSON object of "description" and
  // "inputSchema", laid out for reading; tools/list writes it compactly after "name".
  std::string_view catalogue;
};

// Every tool, in catalogue order.
std::span<const ToolEntry> toolTable();

// The tool named `name` (byte for byte), or nullptr.
const ToolEntry* findTool(std::string_view name);

}  // namespace korvane::mcp
