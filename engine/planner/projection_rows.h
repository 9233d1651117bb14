#pragma once
// The rows of the bounded top-n selection (order().by(key).limit(n)): a vertex id,
// its sort key and its arrival position. Keys order null (a value
// that has no order here: ids and symbolic values), then booleans (false first),
// then numbers by exact value across integers and doubles, then texts by unsigned
// bytes; equal keys keep their arrival order.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/storage/property_value.h"

namespace korvane::planner {

enum class RowKeyKind : std::uint8_t {
  kNull = 0,
  kBoolean = 1,
  kInteger = 2,
  kDouble = 3,
  kText = 4
};

struct ProjectionRow {
  std::uint64_t vertexId = 0;
  RowKeyKind kind = RowKeyKind::kNull;
  std::int64_t integer = 0;  // kInteger, and kBoolean (0 or 1)
  double real = 0;           // kDouble
  std::string text;          // kText: the stored bytes as they are
  std::uint64_t sequence = 0;
};

ProjectionRow makeProjectionRow(std::uint64_t vertexId,
                                const std::optional<storage::PropertyValue>& stored,
                                std::uint64_t sequence);

// True when `a` sorts strictly before `b`.
bool compareProjectionRows(const ProjectionRow& a, const ProjectionRow& b);

}  // namespace korvane::planner
