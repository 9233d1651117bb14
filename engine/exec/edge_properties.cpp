/*
 * Finds the edges nested in result values and keeps their stored properties for later lookup.
 * HeldEdgeProperties::readFor walks the values with visit, then asks its source for each edge
 * found and stores the answers by edge id. When that source is a StoredEdgeProperties, the answers
 * come from the graph under its transaction, so readFor has to run before that transaction ends.
 * Later calls of HeldEdgeProperties::edgeProperties touch only the map.
 */
#include "engine/exec/edge_properties.h"

#include "engine/exec/steps/property_access_steps.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

Result<EdgeProperties> StoredEdgeProperties::edgeProperties(std::uint64_t edgeId) {
  // The properties valueMap and properties() give the edge, in their order.
  EdgeProperties out;
  KORVANE_TRY_VOID(steps::forEachProperty(graph_, txn_, steps::ElementRef{.id = edgeId}, {},
                                          [&](std::string key, GremlinValue value) -> Result<void> {
                                            out.emplace_back(std::move(key), std::move(value));
                                            return {};
                                          }));
  return out;
}

namespace {

// Appends the values directly inside `value` to `pending`, and the id of an edge to
// `edges`.
void visit(const GremlinValue& value, std::vector<const GremlinValue*>& pending,
           std::vector<std::uint64_t>& edges) {
  // The pointers pushed here refer into the caller's values, which must stay unchanged until the
  // walk is over.
  switch (value.kind()) {
    case ValueKind::kEdge: edges.push_back(value.get<ValueKind::kEdge>().id); return;
    case ValueKind::kList:
      for (const auto& item : value.get<ValueKind::kList>().items) pending.push_back(&item);
      return;
    case ValueKind::kSet:
      for (const auto& item : value.get<ValueKind::kSet>().items) pending.push_back(&item);
      return;
    case ValueKind::kMap: {
      const values::ValueMap& map = value.get<ValueKind::kMap>();
      for (std::size_t i = 0; i < map.size(); ++i) {
        // A null means the entry has no key value to walk; its item is still visited by the loop
        // below.
        if (const GremlinValue* key = map.keyValueAt(i)) pending.push_back(key);
      }
      for (const auto& [key, item] : map) pending.push_back(&item);
      return;
    }
    case ValueKind::kPath:
      for (const auto& item : value.get<ValueKind::kPath>().objects) pending.push_back(&item);
      return;
    case ValueKind::kBulkSet:
      // An entry is visited once however often its value occurs, since only the edge's id matters.
      for (const auto& entry : value.get<ValueKind::kBulkSet>().entries) {
        pending.push_back(&*entry.value);
      }
      return;
    case ValueKind::kTraverser:
      pending.push_back(&*value.get<ValueKind::kTraverser>().value);
      return;
    case ValueKind::kVertexProperty:
      pending.push_back(&*value.get<ValueKind::kVertexProperty>().value);
      return;
    default: return;
  }
}

}  // namespace

Result<void> HeldEdgeProperties::readFor(std::span<const GremlinValue> values,
                                         values::EdgePropertySource& source) {
  std::vector<const GremlinValue*> pending;
  for (const auto& value : values) pending.push_back(&value);
  std::vector<std::uint64_t> edges;
  // Walked with a list of its own rather than by recursion: a result may nest deeply.
  while (!pending.empty()) {
    const GremlinValue* next = pending.back();
    pending.pop_back();
    visit(*next, pending, edges);
  }
  for (std::uint64_t id : edges) {
    // An edge that occurs several times, or was held by an earlier call, is read once.
    if (held_.contains(id)) continue;
    auto read = source.edgeProperties(id);
    // What was read before the failure stays held.
    if (!read) return fail(read.error());
    held_.emplace(id, std::move(*read));
  }
  return {};
}

Result<EdgeProperties> HeldEdgeProperties::edgeProperties(std::uint64_t edgeId) {
  auto it = held_.find(edgeId);
  // An unknown id gives an empty list, not an error, so a forgotten readFor looks like an edge
  // without properties.
  if (it == held_.end()) return EdgeProperties{};
  return it->second;
}

}  // namespace korvane::exec
