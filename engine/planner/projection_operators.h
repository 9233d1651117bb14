#pragma once
// The pull operators of the projection engine. Each link of a chain asks its input
// for ids only as far as it needs them, so a limit ends the scan below it early;
// nothing is materialised except the dedup set and the top-n rows (at most n).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/planner/planner_plan.h"
#include "engine/planner/projection.h"
#include "engine/storage/predicate_kind.h"
#include "engine/storage/property_value.h"

namespace korvane::planner {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next vertex id, or none at the end of the rows.
  virtual Result<std::optional<std::uint64_t>> next() = 0;
};

using RowSourcePtr = std::unique_ptr<RowSource>;

// A property test right after a scanning source (behind only label tests) that the
// source may answer from a property index: an equality on a number, text or boolean,
// or a comparison on numbers or texts.
struct IndexProbe {
  std::string key;
  storage::PredicateKind predicate = storage::PredicateKind::kEq;
  storage::PropertyValue value;
  std::optional<storage::PropertyValue> upper;
  // The operator whose test the probe stands for.
  std::size_t operatorIndex = 0;
};

// The probe of the chain `ops[0, count)`; none when its source cannot take one.
std::optional<IndexProbe> indexProbe(const std::vector<PlannerOperator>& ops, std::size_t count);

// The most rows a run of the accepted plan `ops` can give, where the source's ids or
// a cut with no adjacency after it bound them (a count or sum gives one); none when
// nothing bounds them.
std::optional<std::uint64_t> rowBound(const std::vector<PlannerOperator>& ops);

// Whether a page of a run of the accepted plan `ops` may end after any row and the
// next run go on after the vertex that row came from: the source scans every vertex
// or one label, each later link keeps or drops the vertex it is given on its own, and
// the terminal gives at most one row per vertex (id, values, valueMap). The source
// still decides as it opens whether it reads in id order (ProjectionContext).
bool pagesResumeAfterVertex(const std::vector<PlannerOperator>& ops);

// How many top-n selections in this process took their rows from a property index
// rather than from their input (diagnostics and tests).
std::uint64_t topNIndexWalks();

// Builds the chain for `ops[0, count)`: the source first, each later operator
// pulling from the one before. PlannerOperatorUnsupported for a kind that is no
// link (a terminal, order, by, identity). For top_n, n is the argument of the
// limit that follows it, or the end of the range.
Result<RowSourcePtr> buildChain(ProjectionContext& context, const std::vector<PlannerOperator>& ops,
                                std::size_t count);

}  // namespace korvane::planner
