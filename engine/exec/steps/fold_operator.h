#pragma once
// The operators of fold(seed, operator): each folds one more value into the value
// folded so far, as Gremlin's Operator constants do.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

enum class FoldOperator : std::uint8_t {
  kSum,
  kSumLong,
  kMinus,
  kMult,
  kDiv,
  kMin,
  kMax,
  kAnd,
  kOr,
  kAddAll,
  kAssign,
};

// The operator of a name ("sum", "addAll", ...), compared exactly; none for others.
std::optional<FoldOperator> foldOperatorByName(std::string_view name);

// `folded` combined with `value`. Arithmetic keeps the kind of its widest operand
// (int, then long, then double); ints that leave the int range widen to long, and a
// long result beyond 64 bits is Overflow; integer division by zero is
// DivisionByZero. min and max compare by numeric value and keep `folded` on a tie.
// and/or need booleans, addAll two lists or sets (a set keeps each member once) or
// two maps. Operands of any other kind are InvalidType.
Result<values::GremlinValue> applyFoldOperator(FoldOperator op, values::GremlinValue folded,
                                               const values::GremlinValue& value);

}  // namespace korvane::exec::steps
