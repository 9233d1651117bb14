#pragma once
// The pull operators of the projection engine. Each link of a chain asks its input
// for ids only as far as it needs them, so a limit ends the scan below it early;
// nothing is materialised except the dedup set and the top-n rows (at most n).

#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "engine/planner/planner_plan.h"
#include "engine/planner/projection.h"

namespace korvane::planner {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next vertex id, or none at the end of the rows.
  virtual Result<std::optional<std::uint64_t>> next() = 0;
};

using RowSourcePtr = std::unique_ptr<RowSource>;

// Builds the chain for `ops[0, count)`: the source first, each later operator
// pulling from the one before. PlannerOperatorUnsupported for a kind that is no
// link (a terminal, order, by, identity). For top_n, n is the argument of the
// limit that follows it.
Result<RowSourcePtr> buildChain(ProjectionContext& context, const std::vector<PlannerOperator>& ops,
                                std::size_t count);

}  // namespace korvane::planner
