#include "engine/query/profile_output.h"

#include <algorithm>
#include <limits>

namespace korvane::query {

namespace {
std::int64_t asLong(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}
}  // namespace

GremlinValue buildProfileOutput(const StepList& steps, const TraversalState& state) {
  std::vector<GremlinValue> rows;
  const std::size_t profiled = steps.empty() ? 0 : steps.size() - 1;
  rows.reserve(profiled);
  for (std::size_t i = 0; i < profiled; ++i) {
    const StepProfile profile = state.profileOf(i);
    ValueMap row;
    row.insert("step", GremlinValue::ofString(steps[i].name));
    row.insert("count", GremlinValue::ofLong(asLong(profile.count)));
    row.insert("durationNanos", GremlinValue::ofLong(asLong(profile.durationNanos)));
    rows.emplace_back(std::move(row));
  }
  return GremlinValue::ofList(std::move(rows));
}

}  // namespace korvane::query
