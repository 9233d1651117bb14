#pragma once
// Pass bounded_top_n (the top-n through an index), over the planner's operators once
// the label is pushed into the source:
//
//   before: V() hasLabel('person') order() by('age', desc) limit(2) values('name')
//   after:  vertices_by_label('person') top_n('age', desc, 2) limit(2) values('name')
//
//   before: V() values('age') order() range(1, 3)
//   after:  vertices top_n('age', 3) range(1, 3) values('age')
//
// At most n rows are kept in a heap while the source is read; straight behind a scan
// of every vertex or of one label (walksIndex), the rows may come from the end of the
// key's index instead, where the store walks one and it holds numbers alone (asked
// of the store when the plan runs). A top-n with no terminal after it gives the
// vertices themselves (top_n_elements).

#include "engine/planner/planner_plan.h"

namespace korvane::planner {

// Rewrites order().by(key).cut and values(key).order().cut into a bounded top-n, and
// marks the top-n that may walk its key's index.
void applyTopNPass(PlannerPlan& plan);

}  // namespace korvane::planner
