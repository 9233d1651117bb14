#pragma once
// The rows of the bounded top-n selection (order().by(key[, desc]) then limit or
// range): a vertex id, its sort key as a traverser value and its arrival position.
// Keys order by the one value order (engine/values/value_order.h), as the
// interpreter's order step sorts them (turned round for desc); equal keys keep their
// arrival order.

#include <cstdint>

#include "engine/values/gremlin_value.h"

namespace korvane::planner {

struct ProjectionRow {
  std::uint64_t vertexId = 0;
  values::GremlinValue key;
  std::uint64_t sequence = 0;
};

// True when `a` sorts strictly before `b`: by key (the key order turned round when
// `descending`), then by arrival.
bool compareProjectionRows(const ProjectionRow& a, const ProjectionRow& b, bool descending = false);

}  // namespace korvane::planner
