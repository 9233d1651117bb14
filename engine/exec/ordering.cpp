#include "engine/exec/ordering.h"

#include <cmath>
#include <cstring>

#include "base/dassert.h"
#include "engine/exec/number_reducer.h"

namespace korvane::exec {

using query::GremlinValue;
using query::ValueKind;

namespace {

bool isNumber(ValueKind kind) {
  return kind == ValueKind::kInt || kind == ValueKind::kLong || kind == ValueKind::kDouble;
}

int rankOf(ValueKind kind) { return isNumber(kind) ? 0 : static_cast<int>(kind) + 1; }

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const GremlinValue& a, const GremlinValue& b) {
  const long double x = *numericValue(a);
  const long double y = *numericValue(b);
  const bool xNan = std::isnan(x);
  const bool yNan = std::isnan(y);
  if (xNan || yNan) return threeWay(xNan, yNan);
  return threeWay(x, y);
}

int compareTexts(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int byBytes = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (byBytes != 0) return byBytes < 0 ? -1 : 1;
  return threeWay(a.size(), b.size());
}

int compareUnchecked(const GremlinValue& a, const GremlinValue& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (isNumber(ka) && isNumber(kb)) return compareNumbers(a, b);
  if (ka != kb) return threeWay(rankOf(ka), rankOf(kb));
  switch (ka) {
    case ValueKind::kString: return compareTexts(a.asString(), b.asString());
    case ValueKind::kVertex:
      return threeWay(static_cast<std::int64_t>(a.get<ValueKind::kVertex>().id),
                      static_cast<std::int64_t>(b.get<ValueKind::kVertex>().id));
    case ValueKind::kEdge:
      return threeWay(static_cast<std::int64_t>(a.get<ValueKind::kEdge>().id),
                      static_cast<std::int64_t>(b.get<ValueKind::kEdge>().id));
    case ValueKind::kBoolean: return threeWay(a.asBool(), b.asBool());
    default: return 0;
  }
}

int sign(int order) { return (order > 0) - (order < 0); }

}  // namespace

// A sort handed an inconsistent comparison may run off its range, so the checking
// builds compare both ways and insist that the answers mirror each other.
int compareOrderValues(const GremlinValue& a, const GremlinValue& b) {
  const int order = compareUnchecked(a, b);
  KORVANE_DASSERT(sign(order) == -sign(compareUnchecked(b, a)));
  return order;
}

bool compareForOrder(std::span<const std::uint8_t> descending, std::span<const GremlinValue> a,
                     std::span<const GremlinValue> b) {
  KORVANE_DASSERT(a.size() == b.size());
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int order = compareOrderValues(a[i], b[i]);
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
