#pragma once
// A ScriptFixture holding the "modern" graph, and a compact text form of results so
// that a check reads as the query and what it gives.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/value_keys.h"
#include "query/script_fixture.h"
#include "support/modern_graph.h"

namespace korvane::query::testing {

// Texts bare, integers in decimal, doubles with a trailing d (42d), vertices and
// edges as v<id>/e<id>, lists [a, b], maps {k: v}, paths path[a, b], dates
// dt[2024-01-02T03:04:05Z].
inline std::string render(const values::GremlinValue& value) {
  auto join = [](const std::vector<values::GremlinValue>& items) {
    std::string out;
    for (const auto& item : items) {
      if (!out.empty()) out += ", ";
      out += render(item);
    }
    return out;
  };
  switch (value.kind()) {
    case values::ValueKind::kString: return value.asString();
    case values::ValueKind::kInt: return std::to_string(value.asInt());
    case values::ValueKind::kLong: return std::to_string(value.asLong());
    case values::ValueKind::kDouble: return exec::doubleText(value.asDouble()) + "d";
    case values::ValueKind::kBoolean: return value.asBool() ? "true" : "false";
    case values::ValueKind::kNullVal: return "null";
    case values::ValueKind::kDate: return "dt[" + exec::valueToKeyText(value) + "]";
    case values::ValueKind::kVertex:
      return "v" + std::to_string(value.get<values::ValueKind::kVertex>().id);
    case values::ValueKind::kEdge:
      return "e" + std::to_string(value.get<values::ValueKind::kEdge>().id);
    case values::ValueKind::kList:
      return "[" + join(value.get<values::ValueKind::kList>().items) + "]";
    case values::ValueKind::kSet:
      return "{" + join(value.get<values::ValueKind::kSet>().items) + "}";
    case values::ValueKind::kPath:
      return "path[" + join(value.get<values::ValueKind::kPath>().objects) + "]";
    case values::ValueKind::kMap: {
      std::string out;
      for (const auto& [key, entry] : value.get<values::ValueKind::kMap>()) {
        if (!out.empty()) out += ", ";
        out += key + ": " + render(entry);
      }
      return "{" + out + "}";
    }
    default: return "<" + std::string(values::valueTypeName(value.kind())) + ">";
  }
}

class ModernFixture : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    for (const auto& script : korvane::testing::modernGraphScripts()) run(script);
  }

  // The results in the order the run gave them.
  std::vector<std::string> ordered(std::string_view script) {
    std::vector<std::string> out;
    for (const auto& value : run(script)) out.push_back(render(value));
    return out;
  }

  // The results sorted, for queries that promise no order.
  std::vector<std::string> sorted(std::string_view script) {
    auto out = ordered(script);
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Texts = std::vector<std::string>;

}  // namespace korvane::query::testing
