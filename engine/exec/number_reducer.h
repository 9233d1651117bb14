#pragma once
// NumberReducer: the one reduction of numbers behind `sum`, `mean`, `max` and `min`,
// whichever road computes them (the executor's reducing steps, their local forms,
// the aggregate shortcuts that read storage directly, the planner). Results have
// Gremlin's kinds:
//   sum   ints give an int, widened to a long when the total leaves the int range;
//         longs (or ints and longs) give a long, Overflow beyond the 64-bit range;
//         any double makes the total a double.
//   mean  a double.
//   max, min  the winning value in its own kind, compared by exact numeric value;
//         a tie keeps the first, and NaN never replaces a number taken before it.
//         Texts compare as texts (byte order) and dates by instant, as Gremlin
//         compares Comparables; values of two of these families (a text beside a
//         number, a date beside either) are InvalidType, as Gremlin cannot compare
//         them either.
// A null is skipped. sum and mean refuse any other value that is no number
// (InvalidType, in Gremlin's words); max and min skip values that are no number, text
// or date. Nothing taken in gives no result. A value added with a bulk counts that
// many times.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "engine/storage/property_value.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

enum class NumberReduction : std::uint8_t { kSum, kMean, kMax, kMin };

class NumberReducer {
 public:
  explicit NumberReducer(NumberReduction reduction) : reduction_(reduction) {}

  // Overflow only for a long sum past the 64-bit range.
  Result<void> add(const values::GremlinValue& value, std::uint64_t bulk = 1);
  // A stored value, taken as the executor would read it back (integers as longs,
  // floats as doubles).
  Result<void> addStored(const storage::PropertyValue& value, std::uint64_t bulk = 1);

  bool empty() const { return taken_ == 0; }
  // The reduction of what was taken in; none when nothing was.
  std::optional<values::GremlinValue> result() const;
  void reset() { *this = NumberReducer(reduction_); }

 private:
  enum class Kind : std::uint8_t { kInt, kLong, kDouble };
  Result<void> addInteger(std::int64_t value, Kind kind);
  void addDouble(double value);
  // The families max and min compare within.
  enum class Family : std::uint8_t { kNone, kNumber, kText, kDate };
  Result<void> joinFamily(Family family, const values::GremlinValue& value);
  void offerExtreme(const values::GremlinValue& value, long double number);
  Result<void> offerOrdered(const values::GremlinValue& value, Family family);

  NumberReduction reduction_;
  std::uint64_t taken_ = 0;
  Kind kind_ = Kind::kInt;
  std::int64_t integerTotal_ = 0;
  double doubleTotal_ = 0;
  // mean: the sum on a scale that holds every 64-bit integer exactly.
  long double meanTotal_ = 0;
  std::optional<values::GremlinValue> best_;
  long double bestNumber_ = 0;
  // The family of what max and min have taken so far.
  Family family_ = Family::kNone;
};

// The number `value` is, on a scale that holds every 64-bit integer and every double
// exactly; none for other kinds.
std::optional<long double> numericValue(const values::GremlinValue& value);

// sum(local), mean(local), max(local), min(local): the reduction of the members of
// a list or set, or of the value itself when it is a number; none when nothing
// numeric is there.
Result<std::optional<values::GremlinValue>> reduceLocal(NumberReduction reduction,
                                                        const values::GremlinValue& value);

}  // namespace korvane::exec
