#pragma once
// Rope bodies: an entity's body as base64 text cut into pieces of 4096 characters,
// the first on the entity's Root vertex (`body`, with the piece count in
// `chunk_count`), every further one on a `_rope_leaf` vertex chained from the Root
// by CONTINUES edges.
//
// A body is replaced so that a failure part-way never loses the old one: the new
// further pieces are written first as a chain of their own (one script per 256
// pieces, each all-or-nothing), then one script drops the old chain, writes the
// first piece and count and links the new chain. Until that script commits the
// entity keeps its old body whole; when it fails the new chain is removed again.
// Two saves of one entity at once each swap in a whole chain of their own.
//
// Chain walks follow only CONTINUES edges that lead to `_rope_leaf` vertices, and
// never further than the count says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

inline constexpr std::size_t kRopePieceChars = 4096;
// What one whole piece decodes to.
inline constexpr std::size_t kRopePieceBytes = kRopePieceChars / 4 * 3;
// The further pieces one script creates; keeps each script near 1 MiB.
inline constexpr std::size_t kRopePiecesPerScript = 256;

// The body's base64 text cut into pieces.
std::vector<std::string> ropePieces(std::string_view body);

// Replaces the body of the Root `rootId`. Errors: the Backend's, the error a
// failure row names, FailedToCreateRopeLeaf, EntityNotFoundAfterUpsert (the Root
// was gone when its body was to be swapped in).
Result<void> writeRopeBody(const ToolContext& context, std::int64_t rootId,
                           const std::vector<std::string>& pieces);

// Removes the chain of further pieces of the Root `rootId` in one script.
Result<void> dropRopeLeaves(const ToolContext& context, std::int64_t rootId);

// The decoded body of the Root `rootId`; none when it has no body or its text does
// not decode. RopeChainBroken when the chain ends before its count.
Result<std::optional<std::string>> readRopeBody(const ToolContext& context, std::int64_t rootId);

// The decoded size of the body of the Root `rootId`, which has `count` pieces (2 or
// more), read with one query of its last piece: every piece before the last decodes
// to kRopePieceBytes. None when the last piece does not decode. RopeChainBroken when
// the chain ends before its count.
Result<std::optional<std::size_t>> ropeBodySize(const ToolContext& context, std::int64_t rootId,
                                                std::int64_t count);

// The decoded body from the first piece and the further pieces as read, for a Root
// whose count is `count`. None when the text does not decode; RopeChainBroken when
// fewer pieces than the count came.
Result<std::optional<std::string>> joinRope(std::string_view first, std::int64_t count,
                                            const JsonValue& leaves);

}  // namespace korvane::mcp::memory
