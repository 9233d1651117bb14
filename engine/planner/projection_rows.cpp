#include "engine/planner/projection_rows.h"

#include <cmath>
#include <cstring>

namespace korvane::planner {

namespace {

// Exact order of an integer and a double: -1, 0 or 1. NaN compares as equal to
// everything, so rows with a NaN key fall back to their arrival order.
int compareIntegerDouble(std::int64_t i, double d) {
  if (std::isnan(d)) return 0;
  // 2^63 as a double; every double at or above it is above every int64.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  const double whole = std::floor(d);
  const auto truncated = static_cast<std::int64_t>(whole);
  if (i < truncated) return -1;
  if (i > truncated) return 1;
  return whole < d ? -1 : 0;
}

int compareNumbers(const ProjectionRow& a, const ProjectionRow& b) {
  if (a.kind == RowKeyKind::kInteger && b.kind == RowKeyKind::kInteger) {
    return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  }
  if (a.kind == RowKeyKind::kDouble && b.kind == RowKeyKind::kDouble) {
    return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
  }
  if (a.kind == RowKeyKind::kInteger) return compareIntegerDouble(a.integer, b.real);
  return -compareIntegerDouble(b.integer, a.real);
}

bool isNumber(RowKeyKind kind) {
  return kind == RowKeyKind::kInteger || kind == RowKeyKind::kDouble;
}

}  // namespace

ProjectionRow makeProjectionRow(std::uint64_t vertexId,
                                const std::optional<storage::PropertyValue>& stored,
                                std::uint64_t sequence) {
  using storage::PropertyKind;
  ProjectionRow row;
  row.vertexId = vertexId;
  row.sequence = sequence;
  if (!stored) return row;
  switch (stored->kind()) {
    case PropertyKind::kString:
      row.kind = RowKeyKind::kText;
      row.text = stored->bytes();
      break;
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
      row.kind = RowKeyKind::kInteger;
      row.integer = stored->asInt();
      break;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble:
      row.kind = RowKeyKind::kDouble;
      row.real = stored->asDouble();
      break;
    case PropertyKind::kBoolean:
      row.kind = RowKeyKind::kBoolean;
      row.integer = stored->asBool() ? 1 : 0;
      break;
    default: break;
  }
  return row;
}

bool compareProjectionRows(const ProjectionRow& a, const ProjectionRow& b) {
  int order = 0;
  if (isNumber(a.kind) && isNumber(b.kind)) {
    order = compareNumbers(a, b);
  } else if (a.kind != b.kind) {
    return a.kind < b.kind;
  } else if (a.kind == RowKeyKind::kBoolean) {
    order = a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  } else if (a.kind == RowKeyKind::kText) {
    const std::size_t common = std::min(a.text.size(), b.text.size());
    order = std::memcmp(a.text.data(), b.text.data(), common);
    if (order == 0 && a.text.size() != b.text.size())
      order = a.text.size() < b.text.size() ? -1 : 1;
  }
  if (order != 0) return order < 0;
  return a.sequence < b.sequence;
}

}  // namespace korvane::planner
