// Short makers of Gremlin values, for the tables of expected results in tests.

#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/values/gremlin_value.h"

namespace korvane::testing {

inline values::GremlinValue I(std::int32_t v) { return values::GremlinValue::ofInt(v); }
inline values::GremlinValue L(std::int64_t v) { return values::GremlinValue::ofLong(v); }
inline values::GremlinValue D(double v) { return values::GremlinValue::ofDouble(v); }
inline values::GremlinValue B(bool v) { return values::GremlinValue::ofBool(v); }
inline values::GremlinValue S(std::string v) {
  return values::GremlinValue::ofString(std::move(v));
}
inline values::GremlinValue Lst(std::vector<values::GremlinValue> v) {
  return values::GremlinValue::ofList(std::move(v));
}

}  // namespace korvane::testing
