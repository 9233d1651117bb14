#pragma once
// How `order` compares sort keys, and the order tokens that choose a direction.
// Shared by every step that sorts (order, and the local forms of the collection
// steps).
//
// The comparison is a strict weak order over every value, so a sort can never
// misbehave: numbers first (int, long and double by exact value, NaN after every
// other number), then the other kinds by their kind number (string, list, set, map,
// bytecode, symbolic, vertex, edge, boolean, uuid, null, ...). Within a kind: texts
// byte by byte as unsigned bytes (a prefix first), vertices and edges by id as a
// signed 64-bit number, false before true; values of any other kind are equal.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// A negative number when `a` sorts before `b` ascending, 0 when they are equal,
// positive when after.
int compareOrderValues(const query::GremlinValue& a, const query::GremlinValue& b);

// Whether the record with keys `a` sorts before the one with keys `b`: the first key
// pair that is not equal decides, inverted where `descending` is non-zero. All three spans
// have the same length.
bool compareForOrder(std::span<const std::uint8_t> descending,
                     std::span<const query::GremlinValue> a,
                     std::span<const query::GremlinValue> b);

enum class OrderToken : std::uint8_t { kAsc, kDesc, kShuffle };

// "asc", "incr", "desc", "decr" and "shuffle" as `string` values; none for anything
// else.
std::optional<OrderToken> orderTokenOf(const query::GremlinValue& value);
inline bool isOrderToken(const query::GremlinValue& value) {
  return orderTokenOf(value).has_value();
}

}  // namespace korvane::exec
