/*
 * Recognises a keys or values argument and reads that column from a map, a map entry or a path.
 * columnOf yields the column name that columnValue takes as `which`; both answer none when the
 * argument or the value does not fit.
 */
#include "engine/exec/map_columns.h"

#include <utility>
#include <vector>

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

std::optional<std::string_view> columnOf(const GremlinValue& arg) {
  if (const auto* call = arg.getIf<ValueKind::kPredicate>()) {
    if (call->args.empty() && (call->name == "keys" || call->name == "values")) return call->name;
  }
  return std::nullopt;
}

std::optional<GremlinValue> columnValue(const GremlinValue& value, std::string_view which) {
  // Any name other than "keys" reads the values, so callers pass what columnOf returned.
  const bool keys = which == "keys";
  if (const auto* map = value.getIf<ValueKind::kMap>()) {
    // An entry gives its bare key or value, not a collection of one, so it has to be told apart
    // before the general map case.
    if (map->isEntry()) return keys ? map->keyAt(0) : map->entries()[0].second;
    std::vector<GremlinValue> items;
    items.reserve(map->size());
    const auto& entries = map->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      items.push_back(keys ? map->keyAt(i) : entries[i].second);
    }
    // A map's keys are distinct, so they are a set (Java's keySet, in the map's
    // order); its values may repeat and stay a list.
    if (keys) return GremlinValue(values::Set{std::move(items)});
    return GremlinValue::ofList(std::move(items));
  }
  if (const auto* path = value.getIf<ValueKind::kPath>()) {
    if (!keys) return GremlinValue::ofList(path->objects);
    std::vector<GremlinValue> labels;
    labels.reserve(path->labels.size());
    // An object without labels still adds an empty set, which keeps the i-th label set beside the
    // i-th object.
    for (const auto& set : path->labels) {
      std::vector<GremlinValue> names;
      for (const auto& name : set) names.push_back(GremlinValue::ofString(name));
      labels.emplace_back(values::Set{std::move(names)});
    }
    return GremlinValue::ofList(std::move(labels));
  }
  return std::nullopt;
}

}  // namespace korvane::exec
