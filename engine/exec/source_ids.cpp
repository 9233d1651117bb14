#include "engine/exec/source_ids.h"

#include <charconv>

#include "engine/exec/predicates.h"

namespace korvane::exec {

std::optional<std::uint64_t> idOfText(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

namespace {

using values::GremlinValue;
using values::ValueKind;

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
    case ValueKind::kString:
      if (auto id = idOfText(value.asString())) ids.push_back(*id);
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
      // A text that spells an id names that element, as in Gremlin (V('1')); any
      // other text is a label.
      if (auto id = idOfText(arg.asString())) {
        out.ids.push_back(*id);
      } else {
        out.label = arg.asString();
      }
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
