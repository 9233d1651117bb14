/*
 * Completes the reducing steps at a flush: each release takes the accumulated result, puts the
 * accumulator back to its starting state and hands the result to the shared emit, which pushes it
 * one position after the step. Fold input also arrives here, either gathered into a list or
 * combined at once with the operator.
 */
#include "engine/exec/steps/reducers.h"

#include <limits>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "engine/exec/steps/group_table.h"
#include "engine/exec/traverser.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

Result<void> Reducer::emit(Frame& frame, std::optional<GremlinValue> value) {
  // Cleared even when there is no value, so hasInput() turns false and the slot is not taken as
  // waiting again.
  pending_ = false;
  std::uint64_t next = index_ + 1;
  if (!value) return {};
  return frame.push(freshInIteration(frame, std::move(*value)), next);
}

Result<void> CountReducer::release(Frame& frame) {
  std::uint64_t count = std::exchange(count_, 0);
  // The counter is unsigned and can reach 2^64 - 1, but the result is a signed long: 2^63 already
  // fails here.
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    setErrorDetail("long overflow");
    return fail(Error::Overflow);
  }
  return emit(frame, GremlinValue::ofLong(static_cast<std::int64_t>(count)));
}

Result<void> NumberSlot::release(Frame& frame) {
  std::optional<GremlinValue> value = reducer_.result();
  reducer_.reset();
  return emit(frame, std::move(value));
}

Result<void> FoldReducer::add(Frame& frame, GremlinValue value, std::uint64_t bulk) {
  if (!op_) {
    if (bulk == 1) {
      KORVANE_TRY_VOID(frame.hold(held, value));
      values_.push_back(std::move(value));
      return {};
    }
    return appendCopies(frame, held, values_, value, bulk);
  }
  // Only addAll makes the folded value grow with what it takes.
  if (*op_ == FoldOperator::kAddAll) KORVANE_TRY_VOID(frame.hold(held, value, bulk));
  for (std::uint64_t i = 0; i < bulk; ++i) {
    // A bulk of 3000 checks the limits twice, at i = 1023 and 2047; one below 1024 never does.
    if (i % 1024 == 1023) KORVANE_TRY_VOID(frame.checkLimits());
    auto folded = applyFoldOperator(*op_, std::move(folded_), value);
    if (!folded) return fail(folded.error());
    folded_ = std::move(*folded);
  }
  return {};
}

Result<void> FoldReducer::release(Frame& frame) {
  if (op_) {
    // Putting the seed back makes the next round start afresh.
    GremlinValue folded = std::exchange(folded_, seed_);
    return emit(frame, std::move(folded));
  }
  std::vector<GremlinValue> values = std::move(values_);
  values_.clear();
  return emit(frame, GremlinValue::ofList(std::move(values)));
}

}  // namespace korvane::exec::steps
