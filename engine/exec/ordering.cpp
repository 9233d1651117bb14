#include "engine/exec/ordering.h"

#include "base/dassert.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

namespace {

// A bare token (T.id, T.label, Direction.OUT: the keys elementMap() gives) sorts by
// its name among the text keys, as Gremlin orders an element map's keys.
const GremlinValue& orderedAs(const GremlinValue& key, GremlinValue& scratch) {
  const auto* token = key.getIf<ValueKind::kPredicate>();
  if (token == nullptr || !token->args.empty()) return key;
  scratch = GremlinValue::ofString(token->name);
  return scratch;
}

}  // namespace

bool compareForOrder(std::span<const std::uint8_t> descending, std::span<const GremlinValue> a,
                     std::span<const GremlinValue> b) {
  KORVANE_DASSERT(a.size() == b.size());
  GremlinValue left;
  GremlinValue right;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int order = values::compareValues(orderedAs(a[i], left), orderedAs(b[i], right));
    if (order == 0) continue;
    const bool desc = i < descending.size() && descending[i] != 0;
    return desc ? order > 0 : order < 0;
  }
  return false;
}

std::optional<OrderToken> orderTokenOf(const GremlinValue& value) {
  if (!value.is(ValueKind::kString)) return std::nullopt;
  const std::string& text = value.asString();
  if (text == "asc" || text == "incr") return OrderToken::kAsc;
  if (text == "desc" || text == "decr") return OrderToken::kDesc;
  if (text == "shuffle") return OrderToken::kShuffle;
  return std::nullopt;
}

}  // namespace korvane::exec
