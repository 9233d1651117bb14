#pragma once
// The accumulators of the reducing steps count, sum, mean, max, min and fold. Each
// lives in its flush slot of the run's frame; a step marks it pending with its own
// position, adds what arrives, and the flush completes it with one traverser at the
// position after the step. Walkers that reduce without building traversers add to
// the same accumulators.
//
// Numbers reduce as number_reducer.h says; other kinds only mark the step pending.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/number_reducer.h"
#include "engine/exec/steps/fold_operator.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

// fold() or fold(seed, operator), parsed once. An operator this engine lacks, or
// another number of arguments, fails when the step is reached.
struct FoldArguments final : gremlin::StepArguments {
  std::optional<values::GremlinValue> seed;
  FoldOperator op = FoldOperator::kSum;
  std::optional<Error> error;
};

class Reducer : public ParkedInput {
 public:
  void mark(std::uint64_t index) {
    pending_ = true;
    index_ = index;
  }
  bool hasInput() const override { return pending_; }
  std::uint64_t stepIndex() const override { return index_; }

 protected:
  // Ends the pending phase; pushes `value` (when present) after the step.
  Result<void> emit(Frame& frame, std::optional<values::GremlinValue> value);

 private:
  bool pending_ = false;
  std::uint64_t index_ = 0;
};

class CountReducer final : public Reducer {
 public:
  // Overflow past 2^64 - 1 traversers.
  Result<void> add(std::uint64_t n = 1) {
    if (n > UINT64_MAX - count_) return fail(Error::Overflow);
    count_ += n;
    return {};
  }
  Result<void> release(Frame& frame) override;

 private:
  std::uint64_t count_ = 0;
};

// sum, mean, max and min: the one number reduction (engine/exec/number_reducer.h);
// nothing taken in completes the step with no value.
class NumberSlot final : public Reducer {
 public:
  explicit NumberSlot(NumberReduction reduction) : reducer_(reduction) {}
  Result<void> add(const values::GremlinValue& value, std::uint64_t bulk = 1) {
    return reducer_.add(value, bulk);
  }
  Result<void> addStored(const storage::PropertyValue& value, std::uint64_t bulk = 1) {
    return reducer_.addStored(value, bulk);
  }
  Result<void> release(Frame& frame) override;

 private:
  NumberReducer reducer_;
};

// fold() gathers its input into a list; fold(seed, operator) folds each value into
// the seed with the operator, and completes with the seed when nothing arrived.
class FoldReducer final : public Reducer {
 public:
  FoldReducer() = default;
  FoldReducer(values::GremlinValue seed, FoldOperator op) : seed_(std::move(seed)), op_(op) {
    folded_ = seed_;
  }
  // A value that stands for `bulk` traversers is folded in that many times.
  Result<void> add(Frame& frame, values::GremlinValue value, std::uint64_t bulk = 1);
  Result<void> release(Frame& frame) override;

 private:
  std::vector<values::GremlinValue> values_;
  values::GremlinValue seed_;
  std::optional<FoldOperator> op_;
  values::GremlinValue folded_;
};

}  // namespace korvane::exec::steps
