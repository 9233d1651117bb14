#pragma once
// Naming the peer a tool call waited on when it did not answer in time: the engine of
// --remote, or the central server of --central for the two tools that reach it.

#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool_context.h"

namespace korvane::mcp {

// "Timeout: <the peer and its address> did not answer within <n> s; <what to do>"
// for a call of `tool` that failed with Timeout; none when the call reaches no peer.
std::optional<std::string> peerTimeoutText(const ToolContext& context, std::string_view tool);

}  // namespace korvane::mcp
