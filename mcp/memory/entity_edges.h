#pragma once
// The relation edges of one memory entity, as memory_edges and memory_context list
// them: CONTINUES edges (body pieces) and edges whose other end is no named Root
// are never listed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

enum class EdgeDirection { kOut, kIn };

// The JSON array of edge entries of the vertex `id`, outgoing first, then incoming:
// {"relation","direction","name","type","edge_properties"} each. `relation` keeps
// only edges of that label (an empty text included); `direction` keeps one side.
// One query per direction. Errors: the Backend's, the error of a failure row, the
// reader's.
Result<std::string> listEntityEdges(const ToolContext& context, std::int64_t id,
                                    std::optional<std::string_view> relation,
                                    std::optional<EdgeDirection> direction);

// The memory_edges reply {"entity":<name>,"found":<bool>,"edges":[...]}.
Result<std::string> entityEdges(const ToolContext& context, std::string_view name,
                                std::optional<std::string_view> relation,
                                std::optional<EdgeDirection> direction);

}  // namespace korvane::mcp::memory
