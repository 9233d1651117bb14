#pragma once
// The relation edges of one memory entity, as memory_edges and memory_context list
// them: CONTINUES edges (body pieces) and edges whose other end is no named Root
// are never listed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

enum class EdgeDirection { kOut, kIn };

// Which of an entity's edge entries one list holds: those from `offset` on, at most
// `limit` of them, as many as take at most `budget` bytes on the reply line
// (reply_budget.h).
struct EdgeWindow {
  std::size_t offset = 0;
  std::size_t limit = SIZE_MAX;
  std::size_t budget = SIZE_MAX;
  // Whether the first entry is shown whatever it takes, so that a reader going on
  // from the list's end always advances.
  bool firstAlways = true;
};

struct EdgeList {
  // The JSON array of the entries shown.
  std::string entries;
  // The entries after the window's offset that were left out.
  std::size_t leftOut = 0;
  // The offset of the first entry left out, when one was.
  std::optional<std::size_t> nextOffset;
};

// The edge entries of the vertex `id`, outgoing first, then incoming:
// {"relation","direction","name","type","edge_properties"} each. `relation` keeps
// only edges of that label (an empty text included); `direction` keeps one side.
// One query per direction. Errors: the Backend's, the error of a failure row, the
// reader's.
Result<EdgeList> listEntityEdges(const ToolContext& context, std::int64_t id,
                                 std::optional<std::string_view> relation,
                                 std::optional<EdgeDirection> direction, const EdgeWindow& window);

// The memory_edges reply {"entity":<name>,"found":<bool>,"edges":[...]} within the
// context's reply budget, from entry `offset` on, at most `limit` entries; with
// "left_out" (a count), "next_offset" and a "notice" when entries were left out.
Result<std::string> entityEdges(const ToolContext& context, std::string_view name,
                                std::optional<std::string_view> relation,
                                std::optional<EdgeDirection> direction, std::size_t offset = 0,
                                std::size_t limit = SIZE_MAX);

}  // namespace korvane::mcp::memory
