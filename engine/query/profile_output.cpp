/*
 * Pairs each step's name with the executor's record at the same index, so `steps` and `state` must
 * come from the same run.
 */
#include "engine/query/profile_output.h"

#include <algorithm>
#include <limits>

namespace korvane::query {

namespace {
// A counter above the signed maximum is held at that maximum, since a plain cast would turn it
// negative.
std::int64_t asLong(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}
}  // namespace

values::GremlinValue buildProfileOutput(const values::StepList& steps,
                                        const exec::TraversalState& state) {
  std::vector<values::GremlinValue> rows;
  // The empty check keeps 0 - 1 from wrapping round to a huge unsigned count.
  const std::size_t profiled = steps.empty() ? 0 : steps.size() - 1;
  rows.reserve(profiled);
  for (std::size_t i = 0; i < profiled; ++i) {
    const exec::StepProfile profile = state.profileOf(i);
    values::ValueMap row;
    row.insert("step", values::GremlinValue::ofString(steps[i].name));
    row.insert("count", values::GremlinValue::ofLong(asLong(profile.count)));
    row.insert("durationNanos", values::GremlinValue::ofLong(asLong(profile.durationNanos)));
    rows.emplace_back(std::move(row));
  }
  return values::GremlinValue::ofList(std::move(rows));
}

}  // namespace korvane::query
