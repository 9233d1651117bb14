/*
 * Maps the kind of a value to the class name used in messages. The short name is cut from the full
 * one, so a new kind needs a case in gremlinClassName only.
 */
#include "engine/exec/gremlin_type_names.h"

namespace korvane::exec {

using values::ValueKind;

std::string_view gremlinClassName(const values::GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return "java.lang.Integer";
    case ValueKind::kLong: return "java.lang.Long";
    case ValueKind::kDouble: return "java.lang.Double";
    case ValueKind::kBoolean: return "java.lang.Boolean";
    case ValueKind::kString: return "java.lang.String";
    case ValueKind::kUuid: return "java.util.UUID";
    case ValueKind::kList: return "java.util.ArrayList";
    case ValueKind::kSet:
    // Both set kinds share one name, so a message does not tell them apart.
    case ValueKind::kBulkSet: return "java.util.LinkedHashSet";
    case ValueKind::kMap: return "java.util.LinkedHashMap";
    case ValueKind::kVertex: return "Vertex";
    case ValueKind::kEdge: return "Edge";
    case ValueKind::kVertexProperty: return "VertexProperty";
    case ValueKind::kPath: return "Path";
    case ValueKind::kDate: return "java.time.OffsetDateTime";
    case ValueKind::kNullVal: return "null";
    default: return values::valueTypeName(value.kind());
  }
}

std::string_view gremlinSimpleClassName(const values::GremlinValue& value) {
  std::string_view name = gremlinClassName(value);
  const auto dot = name.rfind('.');
  // For "java.util.ArrayList" the last dot is at 9 and the view from 10 is "ArrayList"; "Vertex"
  // has no dot and is returned whole.
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace korvane::exec
