#include "engine/exec/ordering.h"

#include "base/dassert.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

bool compareForOrder(std::span<const std::uint8_t> descending, std::span<const GremlinValue> a,
                     std::span<const GremlinValue> b) {
  KORVANE_DASSERT(a.size() == b.size());
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int order = values::compareValues(a[i], b[i]);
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
