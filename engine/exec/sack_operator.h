#pragma once
// The arithmetic of sack operators (withSack/sack(op)): how a sack value combines
// with an operand.

#include <optional>
#include <string_view>

#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The new sack value after `op` with `operand`: no current value, "assign", and
// operands without a number give the operand; "and"/"or" combine booleans; "sum",
// "sumLong", "mult", "min", "max", "minus" and "div" (by zero: the current value)
// combine numbers (booleans count 1 and 0). The result is a long when both sides are
// int or long, or for "sumLong" (truncated toward zero, saturating at the 64-bit
// range, NaN the least long); otherwise a double.
values::GremlinValue applySackOperator(const std::optional<values::GremlinValue>& current,
                                       std::string_view op, const values::GremlinValue& operand);

}  // namespace korvane::exec
