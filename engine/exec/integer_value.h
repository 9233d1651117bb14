#pragma once
// The whole number an int or a long holds; none for any other kind.

#include <cstdint>
#include <optional>

#include "engine/values/gremlin_value.h"

namespace korvane::exec {

inline std::optional<std::int64_t> integerOf(const values::GremlinValue& value) {
  if (value.is(values::ValueKind::kInt)) return value.asInt();
  if (value.is(values::ValueKind::kLong)) return value.asLong();
  return std::nullopt;
}

}  // namespace korvane::exec
