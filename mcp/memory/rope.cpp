/*
 * Splits a body into base64 pieces, stores them as a chain of graph vertices and puts them
 * together again. Writing goes from ropePieces to writeRopeBody, which builds the further pieces
 * as an unlinked chain and then swaps it in with one query. Reading takes the first piece and the
 * count from the Root, fetches the leaves only when the count is above one, and leaves joining and
 * decoding to joinRope. ropeBodySize works out the size from the last piece without fetching the
 * whole body. Queries go through queryOrFail, so a failure row ends the operation as an error.
 */
#include "mcp/memory/rope.h"

#include "base/base64.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::memory {

namespace {

struct Segment {
  std::int64_t head = 0;
  std::int64_t tail = 0;
};

// Both ids must come as JSON integers; unlike firstResultId, this refuses an id given as a decimal
// string.
Result<Segment> readSegment(std::string_view result) {
  auto parsed = readResult(result);
  if (!parsed) return fail(parsed.error());
  if (!parsed->isArray() || parsed->items().empty()) return fail(Error::FailedToCreateRopeLeaf);
  const JsonValue& row = parsed->items().front();
  const JsonValue* head = row.find("head");
  const JsonValue* tail = row.find("tail");
  if (head == nullptr || tail == nullptr || !head->isInteger() || !tail->isInteger()) {
    return fail(Error::FailedToCreateRopeLeaf);
  }
  return Segment{head->asInteger(), tail->asInteger()};
}

// Writes pieces 2..n as a detached chain; gives the id of its first leaf.
Result<std::int64_t> writeDetachedChain(const ToolContext& context,
                                        const std::vector<std::string>& pieces) {
  std::optional<std::int64_t> head;
  std::optional<std::int64_t> tail;
  // Starts at 1 because piece 0 goes on the Root itself. With 600 pieces the scripts cover 1 to
  // 257, 257 to 513 and 513 to 600, each end left out.
  for (std::size_t from = 1; from < pieces.size(); from += kRopePiecesPerScript) {
    const std::size_t to = std::min(pieces.size(), from + kRopePiecesPerScript);
    // tail is empty for the first script; each later one is given the last leaf of the segment
    // before it, where the chain goes on.
    auto written = queryOrFail(context, ropeSegmentQuery(pieces, from, to, tail));
    Result<Segment> segment = written ? readSegment(*written) : fail(written.error());
    if (!segment) {
      // Leave nothing behind of a chain that will never be linked.
      if (head) (void)queryOrFail(context, dropChainQuery(*head));
      return fail(segment.error());
    }
    if (!head) head = segment->head;
    tail = segment->tail;
  }
  // Needs at least two pieces: with fewer the loop never runs and head is empty. writeRopeBody
  // checks this before calling.
  return *head;
}

// A missing or unreadable count is taken as 1, a body held whole on the Root, so readRopeBody then
// asks for no leaves. The string "3" counts as 3.
Result<std::int64_t> countOf(const JsonValue* value) {
  if (value == nullptr) return 1;
  if (value->isInteger()) return value->asInteger();
  if (value->isString()) {
    if (auto n = parseDecimal(value->asString())) return *n;
  }
  return 1;
}

}  // namespace

std::vector<std::string> ropePieces(std::string_view body) {
  const std::string text = base64Encode(body);
  std::vector<std::string> pieces;
  pieces.reserve(text.size() / kRopePieceChars + 1);
  // The last piece may be shorter. A body of 10000 bytes becomes 13336 characters: three pieces of
  // 4096 and one of 1048.
  for (std::size_t at = 0; at < text.size(); at += kRopePieceChars) {
    pieces.push_back(text.substr(at, kRopePieceChars));
  }
  return pieces;
}

Result<void> writeRopeBody(const ToolContext& context, std::int64_t rootId,
                           const std::vector<std::string>& pieces) {
  // An empty list returns success before any query is sent, so the Root is left as it is.
  if (pieces.empty()) return {};
  std::optional<std::int64_t> head;
  if (pieces.size() > 1) {
    auto chain = writeDetachedChain(context, pieces);
    if (!chain) return fail(chain.error());
    head = *chain;
  }
  // Must come after the whole chain is written, since this query replaces the old body. head stays
  // empty for a single piece, which has no chain to link.
  auto swapped = queryOrFail(context, swapBodyQuery(rootId, pieces.front(), pieces.size(), head));
  Result<std::optional<std::int64_t>> root =
      swapped ? firstResultId(*swapped) : fail(swapped.error());
  if (!root || !*root) {
    if (head) (void)queryOrFail(context, dropChainQuery(*head));
    // A swap that ran but gave no id means the Root was gone; otherwise the error of the query or
    // of its parsing is passed on.
    return fail(root ? Error::EntityNotFoundAfterUpsert : root.error());
  }
  return {};
}

Result<void> dropRopeLeaves(const ToolContext& context, std::int64_t rootId) {
  auto dropped = queryOrFail(context, dropRopeLeavesQuery(rootId));
  if (!dropped) return fail(dropped.error());
  return {};
}

Result<std::optional<std::string>> joinRope(std::string_view first, std::int64_t count,
                                            const JsonValue& leaves) {
  std::string text(first);
  std::int64_t pieces = 1;
  if (leaves.isArray()) {
    for (const JsonValue& leaf : leaves.items()) {
      // Leaves beyond the count are ignored.
      if (pieces >= count) break;
      if (!leaf.isString()) break;
      text += leaf.asString();
      ++pieces;
    }
  }
  // With a count of 4 and two leaves, pieces ends at 3 and the chain is reported broken rather
  // than a shortened body returned.
  if (pieces < count) return fail(Error::RopeChainBroken);
  return base64Decode(text);
}

Result<std::optional<std::string>> readRopeBody(const ToolContext& context, std::int64_t rootId) {
  auto head = queryOrFail(context, ropeHeadQuery(rootId));
  if (!head) return fail(head.error());
  if (head->size() < 3) return std::optional<std::string>();
  auto parsed = readResult(*head);
  if (!parsed) return fail(parsed.error());
  if (!parsed->isArray() || parsed->items().empty()) return std::optional<std::string>();
  const JsonValue& row = parsed->items().front();
  const auto first = getStringField(row, "body");
  if (!first) return std::optional<std::string>();
  auto count = countOf(rowValue(row, "chunk_count"));
  if (!count) return fail(count.error());
  JsonValue leaves = JsonValue::array();
  if (*count > 1) {
    // Asks for one leaf fewer than the count, as the first piece is already in hand.
    auto read = queryOrFail(context, ropeLeavesQuery(rootId, *count - 1));
    if (!read) return fail(read.error());
    auto parsedLeaves = readResult(*read);
    if (!parsedLeaves) return fail(parsedLeaves.error());
    if (parsedLeaves->isArray() && !parsedLeaves->items().empty()) {
      // The answer's first element is itself the array of leaf texts. When the answer is empty,
      // leaves stays an empty array and joinRope reports the broken chain.
      leaves = std::move(parsedLeaves->items().front());
    }
  }
  return joinRope(*first, *count, leaves);
}

Result<std::optional<std::size_t>> ropeBodySize(const ToolContext& context, std::int64_t rootId,
                                                std::int64_t count) {
  auto result = queryOrFail(context, ropeTailQuery(rootId, count));
  if (!result) return fail(result.error());
  auto parsed = readResult(*result);
  if (!parsed) return fail(parsed.error());
  if (!parsed->isArray() || parsed->items().empty()) return fail(Error::RopeChainBroken);
  const JsonValue& row = parsed->items().front();
  const JsonValue* leaves = row.find("leaves");
  const JsonValue* last = row.find("last");
  // A count of 4 needs at least three leaves, because the first piece sits on the Root and is not
  // among them.
  if (leaves == nullptr || !leaves->isInteger() || leaves->asInteger() < count - 1 ||
      last == nullptr || !last->isArray() || last->items().empty()) {
    return fail(Error::RopeChainBroken);
  }
  const JsonValue& piece = last->items().front();
  if (!piece.isString()) return std::optional<std::size_t>();
  const auto decoded = base64Decode(piece.asString());
  if (!decoded) return std::optional<std::size_t>();
  // For the body of 10000 bytes in four pieces this is 3 * 3072 + 784. It holds because ropePieces
  // fills every piece but the last, and 4096 characters are a whole number of base64 groups.
  return std::optional<std::size_t>(static_cast<std::size_t>(count - 1) * kRopePieceBytes +
                                    decoded->size());
}

}  // namespace korvane::mcp::memory
