#pragma once
// The accumulators of the reducing steps count, sum, mean, max, min and fold. Each
// lives in its flush slot of the run's frame; a step marks it pending with its own
// position, adds what arrives, and the flush completes it with one traverser at the
// position after the step. Walkers that reduce without building traversers add to
// the same accumulators.
//
// Numbers: `sum` stays a `long` while every number it adds is an `int` or `long`
// (Overflow when the total leaves the 64-bit range) and becomes a `double` with the
// first `double` (0.0 when no number arrived); `mean` is a `double`; `max` and `min` give the
// winning value itself, compared as numbers. Other kinds only mark the step pending.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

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
  Result<void> emit(Frame& frame, std::optional<query::GremlinValue> value);

 private:
  bool pending_ = false;
  std::uint64_t index_ = 0;
};

class CountReducer final : public Reducer {
 public:
  void add(std::uint64_t n = 1) { count_ += n; }
  Result<void> release(Frame& frame) override;

 private:
  std::uint64_t count_ = 0;
};

class SumReducer final : public Reducer {
 public:
  Result<void> add(const query::GremlinValue& value);
  Result<void> addLong(std::int64_t value);
  void addDouble(double value);
  Result<void> release(Frame& frame) override;

 private:
  bool added_ = false;
  bool integral_ = true;
  std::int64_t longTotal_ = 0;
  double doubleTotal_ = 0;
};

class MeanReducer final : public Reducer {
 public:
  void add(const query::GremlinValue& value);
  void addNumber(double value) {
    total_ += value;
    ++count_;
  }
  Result<void> release(Frame& frame) override;

 private:
  double total_ = 0;
  std::uint64_t count_ = 0;
};

// kMax: the greatest number; otherwise the least. A later value replaces the best
// only when strictly better, so ties keep the first and NaN never wins over a
// number taken before it.
template <bool kMax>
class ExtremeReducer final : public Reducer {
 public:
  void add(const query::GremlinValue& value);
  Result<void> release(Frame& frame) override;

 private:
  std::optional<query::GremlinValue> best_;
};

class FoldReducer final : public Reducer {
 public:
  void add(query::GremlinValue value) { values_.push_back(std::move(value)); }
  Result<void> release(Frame& frame) override;

 private:
  std::vector<query::GremlinValue> values_;
};

// Whether `value` is an int, long or double, and its value on a scale that holds
// every 64-bit integer and every double exactly.
std::optional<long double> numericValue(const query::GremlinValue& value);

}  // namespace korvane::exec::steps
