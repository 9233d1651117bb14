#include "access/remote_vertex_properties.h"

#include <unordered_map>
#include <unordered_set>

namespace korvane::access {

using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

namespace {

// Visits every vertex the local backend would fill, in the same places.
template <class Value, class Visit>
void forEachVertex(Value& value, const Visit& visit) {
  switch (value.kind()) {
    case ValueKind::kVertex: visit(value.template get<ValueKind::kVertex>()); return;
    case ValueKind::kList:
      for (auto& item : value.template get<ValueKind::kList>().items) forEachVertex(item, visit);
      return;
    case ValueKind::kSet:
      for (auto& item : value.template get<ValueKind::kSet>().items) forEachVertex(item, visit);
      return;
    case ValueKind::kMap: {
      auto& map = value.template get<ValueKind::kMap>();
      for (const auto& entry : map.entries()) {
        auto* item = map.find(entry.first);
        if (item != nullptr) forEachVertex(*item, visit);
      }
      return;
    }
    case ValueKind::kVertexProperty:
      forEachVertex(*value.template get<ValueKind::kVertexProperty>().value, visit);
      return;
    default: return;
  }
}

}  // namespace

std::vector<std::uint64_t> verticesWithoutProperties(std::span<const GremlinValue> values) {
  std::vector<std::uint64_t> ids;
  std::unordered_set<std::uint64_t> seen;
  for (const GremlinValue& value : values) {
    forEachVertex(value, [&](const values::Vertex& vertex) {
      if (vertex.properties.empty() && seen.insert(vertex.id).second) ids.push_back(vertex.id);
    });
  }
  return ids;
}

std::string vertexPropertiesQuery(std::span<const std::uint64_t> ids) {
  std::string text = "g.V(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  text += ").project('i','p').by(id()).by(valueMap())";
  return text;
}

Result<void> fillVertexProperties(std::span<GremlinValue> values,
                                  std::span<const GremlinValue> rows) {
  std::unordered_map<std::uint64_t, ValueMap> maps;
  for (const GremlinValue& row : rows) {
    if (row.kind() != ValueKind::kMap) return fail(Error::MalformedBinary);
    const ValueMap& fields = row.get<ValueKind::kMap>();
    const GremlinValue* id = fields.find("i");
    const GremlinValue* properties = fields.find("p");
    if (id == nullptr || properties == nullptr || id->kind() != ValueKind::kLong ||
        properties->kind() != ValueKind::kMap) {
      return fail(Error::MalformedBinary);
    }
    ValueMap map;
    for (const auto& [key, listed] : properties->get<ValueKind::kMap>()) {
      if (listed.kind() == ValueKind::kList && listed.get<ValueKind::kList>().items.size() == 1) {
        map.insert(key, listed.get<ValueKind::kList>().items.front());
      } else {
        map.insert(key, listed);
      }
    }
    maps.insert_or_assign(static_cast<std::uint64_t>(id->get<ValueKind::kLong>()), std::move(map));
  }
  for (GremlinValue& value : values) {
    forEachVertex(value, [&](values::Vertex& vertex) {
      if (!vertex.properties.empty()) return;
      auto found = maps.find(vertex.id);
      if (found != maps.end()) vertex.properties = found->second;
    });
  }
  return {};
}

}  // namespace korvane::access
