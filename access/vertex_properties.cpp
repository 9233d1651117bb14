/*
 * Fills the empty property maps of vertices inside a result value, in place, from the graph store.
 * Both entry points first search the value for a vertex and return at once when there is none, so
 * the service overload opens a read transaction just for values that hold one. A Filler then walks
 * the same container kinds and reads the properties of the vertices it meets. The first store
 * error ends the walk, and vertices filled before it stay filled.
 */
#include "access/vertex_properties.h"

#include "engine/exec/steps/property_access_steps.h"
#include "engine/storage/service.h"

namespace korvane::access {

using values::GremlinValue;
using values::ValueKind;

namespace {

// Stops at the first vertex, even one that already has its properties, so true means that a walk
// is worth starting and not that it will change something.
bool holdsVertex(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kVertex: return true;
    case ValueKind::kList:
      for (const auto& item : value.get<ValueKind::kList>().items) {
        if (holdsVertex(item)) return true;
      }
      return false;
    case ValueKind::kSet:
      for (const auto& item : value.get<ValueKind::kSet>().items) {
        if (holdsVertex(item)) return true;
      }
      return false;
    case ValueKind::kMap:
      // Keys are not searched; Filler::fill leaves them alone too, and the two walks have to cover
      // the same places.
      for (const auto& [key, item] : value.get<ValueKind::kMap>()) {
        if (holdsVertex(item)) return true;
      }
      return false;
    case ValueKind::kVertexProperty:
      return holdsVertex(*value.get<ValueKind::kVertexProperty>().value);
    default: return false;
  }
}

class Filler {
 public:
  Filler(storage::GraphStore& graph, storage::Transaction txn) : graph_(graph), txn_(txn) {}

  Result<void> fill(GremlinValue& value) {
    switch (value.kind()) {
      case ValueKind::kVertex: return fillVertex(value);
      case ValueKind::kList:
        for (auto& item : value.get<ValueKind::kList>().items) KORVANE_TRY_VOID(fill(item));
        return {};
      case ValueKind::kSet:
        for (auto& item : value.get<ValueKind::kSet>().items) KORVANE_TRY_VOID(fill(item));
        return {};
      case ValueKind::kMap: {
        // A map's entries are reached by key; its values are filled in place.
        values::ValueMap& map = value.get<ValueKind::kMap>();
        for (const auto& entry : map.entries()) {
          GremlinValue* item = map.find(entry.first);
          if (item != nullptr) KORVANE_TRY_VOID(fill(*item));
        }
        return {};
      }
      case ValueKind::kVertexProperty: return fill(*value.get<ValueKind::kVertexProperty>().value);
      default: return {};
    }
  }

 private:
  Result<void> fillVertex(GremlinValue& value) {
    values::Vertex& vertex = value.get<ValueKind::kVertex>();
    // A vertex that already has properties costs no store read.
    if (!vertex.properties.empty()) return {};
    auto exists = graph_.vertexExists(txn_, vertex.id);
    if (!exists) return fail(exists.error());
    if (!*exists) return {};
    return exec::steps::forEachProperty(
        graph_, txn_, exec::steps::ElementRef{.isVertex = true, .id = vertex.id}, {},
        [&](std::string key, GremlinValue property) -> Result<void> {
          vertex.properties.insert(std::move(key), std::move(property));
          return {};
        });
  }

  storage::GraphStore& graph_;
  storage::Transaction txn_;
};

}  // namespace

Result<void> attachVertexProperties(storage::Service& service, GremlinValue& value) {
  if (!holdsVertex(value)) return {};
  auto access = service.beginReadAccess();
  if (!access) return fail(access.error());
  // The filler keeps a reference to the graph and reads under this transaction, so `access` has to
  // live until fill returns.
  Filler filler(access->graph(), access->txn());
  return filler.fill(value);
}

Result<void> attachVertexProperties(storage::GraphStore& graph, storage::Transaction txn,
                                    GremlinValue& value) {
  if (!holdsVertex(value)) return {};
  Filler filler(graph, txn);
  return filler.fill(value);
}

}  // namespace korvane::access
