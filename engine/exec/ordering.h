#pragma once
// How `order` compares records of sort keys, and the order tokens that choose a
// direction. Shared by every step that sorts (order, and the local forms of the
// collection steps). Keys compare by the one value order (engine/values/value_order.h).

#include <cstdint>
#include <optional>
#include <span>

#include "engine/values/gremlin_value.h"
#include "engine/values/value_order.h"

namespace korvane::exec {

// Whether the record with keys `a` sorts before the one with keys `b`: the first key
// pair that is not equal decides, inverted where `descending` is non-zero. All three spans
// have the same length.
bool compareForOrder(std::span<const std::uint8_t> descending,
                     std::span<const values::GremlinValue> a,
                     std::span<const values::GremlinValue> b);

enum class OrderToken : std::uint8_t { kAsc, kDesc, kShuffle };

// "asc", "incr", "desc", "decr" and "shuffle" as `string` values; none for anything
// else.
std::optional<OrderToken> orderTokenOf(const values::GremlinValue& value);
inline bool isOrderToken(const values::GremlinValue& value) {
  return orderTokenOf(value).has_value();
}

}  // namespace korvane::exec
