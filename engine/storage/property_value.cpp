#include "engine/storage/property_value.h"

namespace korvane::storage {

std::string_view propertyKindName(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::kNull: return "null_val";
    case PropertyKind::kString: return "string";
    case PropertyKind::kInteger: return "integer";
    case PropertyKind::kLong: return "long";
    case PropertyKind::kFloat: return "float";
    case PropertyKind::kDouble: return "double";
    case PropertyKind::kBoolean: return "boolean";
    case PropertyKind::kVertexId: return "vertex_id";
    case PropertyKind::kEdgeId: return "edge_id";
    case PropertyKind::kSymbolic: return "symbolic";
  }
  return "unknown";
}

bool operator==(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case PropertyKind::kNull: return true;
    case PropertyKind::kString:
    case PropertyKind::kSymbolic: return a.bytes_ == b.bytes_;
    case PropertyKind::kInteger:
    case PropertyKind::kLong: return a.scalar_.integer == b.scalar_.integer;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return a.scalar_.real == b.scalar_.real;
    case PropertyKind::kBoolean: return a.scalar_.boolean == b.scalar_.boolean;
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return a.scalar_.id == b.scalar_.id;
  }
  return false;
}

}  // namespace korvane::storage
