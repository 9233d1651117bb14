#include "engine/exec/source_ids.h"

#include "engine/exec/predicates.h"

namespace korvane::exec {

namespace {

using query::GremlinValue;
using query::ValueKind;

Result<void> appendId(const GremlinValue& value, ValueKind element,
                      std::vector<std::uint64_t>& ids) {
  switch (value.kind()) {
    case ValueKind::kInt:
      ids.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(value.asInt())));
      return {};
    case ValueKind::kLong: ids.push_back(static_cast<std::uint64_t>(value.asLong())); return {};
    case ValueKind::kDouble: {
      auto id = graphIdFromDouble(value.asDouble());
      if (!id) return fail(id.error());
      ids.push_back(static_cast<std::uint64_t>(*id));
      return {};
    }
    case ValueKind::kVertex:
      if (element == ValueKind::kVertex) ids.push_back(value.get<ValueKind::kVertex>().id);
      return {};
    case ValueKind::kEdge:
      if (element == ValueKind::kEdge) ids.push_back(value.get<ValueKind::kEdge>().id);
      return {};
    default: return {};
  }
}

}  // namespace

SourceIds readSourceIds(const std::vector<GremlinValue>& args, ValueKind element,
                        bool nullNamesNothing) {
  SourceIds out;
  for (const auto& arg : args) {
    Result<void> added;
    if (arg.is(ValueKind::kString)) {
      out.label = arg.asString();
    } else if (const auto* list = arg.getIf<ValueKind::kList>()) {
      out.idMode = true;
      for (const auto& item : list->items) {
        added = appendId(item, element, out.ids);
        if (!added) break;
      }
    } else if (nullNamesNothing && arg.is(ValueKind::kNullVal)) {
      // V(null) names no vertex, as in Gremlin; it never means every vertex.
      out.idMode = true;
    } else {
      added = appendId(arg, element, out.ids);
    }
    if (!added) {
      out.idError = added.error();
      break;
    }
  }
  if (!out.ids.empty()) out.idMode = true;
  return out;
}

}  // namespace korvane::exec
