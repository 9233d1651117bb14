#pragma once
// One short text for a Gremlin value, so that a test compares whole results at a
// glance and two different values never read alike:
//   29 (int), 29L (long), 0.5 and 2.0 (doubles, exact), 'text', true, null, [a, b],
//   {k: v} (a key of another kind than text as its value's text), set{a}, v[id],
//   e[id], path[a, b], vp[key=value] (a vertex's property), p[key=value] (an edge's),
//   dt[2023-08-02T00:00Z], uuid[00000000-0000-0000-0000-000000000000].
// Results join with " | ".

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/civil_date.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/value_order.h"

namespace korvane::testing {

inline std::string valueText(const values::GremlinValue& value) {
  using values::ValueKind;
  auto join = [](const std::vector<values::GremlinValue>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += valueText(items[i]);
    }
    return out;
  };
  switch (value.kind()) {
    case ValueKind::kInt: return std::to_string(value.asInt());
    case ValueKind::kLong: return std::to_string(value.asLong()) + "L";
    case ValueKind::kDouble: {
      // The shortest text that reads back as the same double, and never an integer's.
      std::string text = values::doubleText(value.asDouble());
      if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
      return text;
    }
    case ValueKind::kString: return "'" + value.asString() + "'";
    case ValueKind::kBoolean: return value.asBool() ? "true" : "false";
    case ValueKind::kDate: return "dt[" + formatDateText(value.dateMillis()) + "]";
    case ValueKind::kUuid: return "uuid[" + values::valueToKeyText(value) + "]";
    case ValueKind::kNullVal: return "null";
    case ValueKind::kList: return "[" + join(value.get<ValueKind::kList>().items) + "]";
    case ValueKind::kSet: return "set{" + join(value.get<ValueKind::kSet>().items) + "}";
    case ValueKind::kMap: {
      const auto& map = value.get<ValueKind::kMap>();
      std::string out = "{";
      std::size_t i = 0;
      for (const auto& [key, member] : map) {
        if (i > 0) out += ", ";
        const values::GremlinValue* keyValue = map.keyValueAt(i++);
        out += (keyValue != nullptr ? valueText(*keyValue) : key) + ": " + valueText(member);
      }
      return out + "}";
    }
    case ValueKind::kVertex: return "v[" + std::to_string(value.get<ValueKind::kVertex>().id) + "]";
    case ValueKind::kEdge: return "e[" + std::to_string(value.get<ValueKind::kEdge>().id) + "]";
    case ValueKind::kPath: return "path[" + join(value.get<ValueKind::kPath>().objects) + "]";
    case ValueKind::kVertexProperty: {
      const auto& property = value.get<ValueKind::kVertexProperty>();
      return std::string(property.ownerEdge ? "p[" : "vp[") + property.key + "=" +
             valueText(*property.value) + "]";
    }
    default: return std::string("<") + std::string(values::valueTypeName(value.kind())) + ">";
  }
}

// The same value with every map's entries in key order, for results whose property
// order is the store's own.
inline values::GremlinValue withSortedKeys(const values::GremlinValue& value) {
  using values::ValueKind;
  if (const auto* map = value.getIf<ValueKind::kMap>()) {
    std::vector<std::pair<std::string, values::GremlinValue>> entries(map->begin(), map->end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    values::ValueMap sorted;
    for (auto& [key, member] : entries) sorted.insert(key, withSortedKeys(member));
    return values::GremlinValue(std::move(sorted));
  }
  if (const auto* list = value.getIf<ValueKind::kList>()) {
    std::vector<values::GremlinValue> items;
    for (const auto& item : list->items) items.push_back(withSortedKeys(item));
    return values::GremlinValue::ofList(std::move(items));
  }
  return value;
}

inline std::string joinedTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += " | ";
    out += texts[i];
  }
  return out;
}

// The answer text of the vertices with these ids, in this order: "v[1] | v[2]".
inline std::string vertexTexts(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> texts;
  for (std::uint64_t id : ids) texts.push_back("v[" + std::to_string(id) + "]");
  return joinedTexts(texts);
}

// Results in the order given.
inline std::string valuesText(const std::vector<values::GremlinValue>& values) {
  std::vector<std::string> texts;
  for (const auto& value : values) texts.push_back(valueText(value));
  return joinedTexts(texts);
}

// Results in the order given, each with its maps in key order.
inline std::string sortedKeysText(const std::vector<values::GremlinValue>& values) {
  std::vector<std::string> texts;
  for (const auto& value : values) texts.push_back(valueText(withSortedKeys(value)));
  return joinedTexts(texts);
}

// Results sorted by their texts, for results whose order is the store's own.
inline std::string unorderedText(const std::vector<values::GremlinValue>& values) {
  std::vector<std::string> texts;
  for (const auto& value : values) texts.push_back(valueText(value));
  std::sort(texts.begin(), texts.end());
  return joinedTexts(texts);
}

}  // namespace korvane::testing
