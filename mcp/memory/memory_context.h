#pragma once
// memory_context: one entity with its body, its neighbouring entities and its edges,
// in one reply; counts one access of the entity.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// Which part of the body one reply shows: from `offset` (moved back to the start of
// the character it falls in), at most `maxBytes` bytes of it.
struct BodyWindow {
  std::size_t offset = 0;
  std::size_t maxBytes = SIZE_MAX;
};

// {"entity":{"name","type","body"},"neighbors":[...],"edges":[...]}, or none when no
// vertex has the name (nothing is counted then). A failed count is logged with the
// scope ffi and does not fail the reply.
//
// The reply keeps to the context's reply budget: the body comes first, then the
// edges, then the neighbours, each as much as is left room for. A body not shown
// whole (by the window or the room) gets "body_bytes" (its whole size),
// "body_offset" and "body_next_offset" beside it and a "notice" saying how to read
// the rest; each window shows at least one character, so a reader who goes on from
// "body_next_offset" always advances. Neighbours show their bodies as previews (the
// context's preview bytes), cut in the same form. Edges or neighbours left out are
// counted in "edges_left_out" and "neighbors_left_out", with a notice naming where
// every one of them is listed.
Result<std::optional<std::string>> entityContext(const ToolContext& context, std::string_view name,
                                                 BodyWindow window = {});

// entityContext, an unknown name answered as the entity of that name with the type
// "unknown", an empty body and empty lists, after counting the access (which changes
// nothing then): the form the embedding library's memory entry keeps.
Result<std::string> memoryContext(const ToolContext& context, std::string_view name,
                                  BodyWindow window = {});

}  // namespace korvane::mcp::memory
