/*
 * Orders two top-n rows by key; ties go to the earlier arrival, a rule that descending does not
 * turn round.
 */
#include "engine/planner/projection_rows.h"

#include "engine/values/value_order.h"

namespace korvane::planner {

bool compareProjectionRows(const ProjectionRow& a, const ProjectionRow& b, bool descending) {
  const int order = values::compareValues(a.key, b.key);
  if (order != 0) return descending ? order > 0 : order < 0;
  return a.sequence < b.sequence;
}

}  // namespace korvane::planner
