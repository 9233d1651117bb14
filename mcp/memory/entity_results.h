#pragma once
// Rows of memory entities as the read tools reply with them, and the two tools that
// list entities: memory_search (by a text the name holds) and memory_list (all, or
// one type).
//
// A list is read in two steps: the ids of every entity it holds (one query), then the
// rows of one page only, a few dozen at a time, so a page costs what it shows and
// not what the whole list holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// What a row's notice and a page's "next_offset" may take on the reply line.
inline constexpr std::size_t kNoticeLineBytes = 512;

// How one page of rows is made.
struct RowShape {
  // The bytes the rows may take on the reply line (reply_budget.h).
  std::size_t budget = SIZE_MAX;
  // The rows a page holds at most.
  std::size_t limit = SIZE_MAX;
  // A body longer than this many bytes is shown cut to them, with "body_bytes" (its
  // whole size) and a "notice" naming how memory_context reads the rest. None: every
  // body whole (for a peer that imports what it reads).
  std::optional<std::size_t> preview;
};

// One page of entity rows: a JSON array, and the offset of the first row left out
// when the budget or the limit ended the page before the last row.
struct EntityPage {
  std::string rows;
  std::optional<std::size_t> nextOffset;
};

// The rows of the Roots `ids` from `offset` on, in that order, each its valueMap()
// with the body readable: a body of one piece decoded in place, a longer one read
// from its chain (whole, or as much as the preview shows with its size), as many as
// take at most `shape.budget` bytes and `shape.limit` rows. Rows without a body, and
// bodies that cannot be read, are left as the engine wrote them; an id whose vertex
// is gone is passed over. A page holds at least one row while rows are left: one
// that alone takes more than the budget has its body cut with "body_bytes" and a
// "notice". Errors: the Backend's, the reader's, RopeChainBroken.
Result<EntityPage> pageEntities(const ToolContext& context, std::span<const std::int64_t> ids,
                                std::size_t offset, const RowShape& shape);

// {"results":<page>} within the context's reply budget, with "next_offset" and a
// "notice" when rows were left out.
Result<std::string> writeEntityResults(const ToolContext& context,
                                       std::span<const std::int64_t> ids, std::size_t offset,
                                       const RowShape& shape);

// Which page of a list a caller asks for.
struct PageRequest {
  std::size_t offset = 0;
  std::size_t limit = SIZE_MAX;
  // Bodies as previews (the assistant reads them) or whole (a peer imports them).
  bool wholeBodies = false;
};

// The ids of the Roots whose name, as written, contains `text` with letter case
// aside (foldCase), in the order the memories were made. Names are looked for through
// the name index in each stored form that can hold the text, and each name found is
// tested again as it was written.
Result<std::vector<std::int64_t>> searchMemoryIds(const ToolContext& context,
                                                  std::string_view text);

// memory_search and federation_search: a page of the Roots searchMemoryIds finds.
Result<std::string> searchMemory(const ToolContext& context, std::string_view text,
                                 const PageRequest& page = {});

// memory_list: a page of every Root, or those of `type`.
Result<std::string> listMemory(const ToolContext& context, std::optional<std::string_view> type,
                               const PageRequest& page = {});

// The ids a query of ids answers (an array of integers; anything else in it is
// passed over). Errors: the reader's.
Result<std::vector<std::int64_t>> readIds(std::string_view result);

}  // namespace korvane::mcp::memory
