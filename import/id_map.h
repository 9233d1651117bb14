#pragma once
// The maps from an element's external id in the input to the vertex id the store
// gave it.
//
// `LabelledIdMap`: numeric external ids by vertex label (ASCII case ignored), as the
// delimited-text readers key them; the same number may name different vertices of
// different labels. `TextIdMap`: id texts, as the JSON readers key them.
// `StoredIdIndex`: the vertices already in the database, found through the id
// property a vertex load writes, for edges whose ends were loaded by an earlier run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "engine/storage/graph_store.h"

namespace korvane::import {

// ASCII letters lowered, other bytes unchanged.
std::string lowerAscii(std::string_view text);

class LabelledIdMap {
 public:
  using Ids = std::unordered_map<std::uint64_t, std::uint64_t>;

  // The ids of one label, created when absent (a reader keeps it for a whole file).
  Ids& forLabel(std::string_view label);
  // Records a vertex; a repeated (label, id) now names the newer vertex.
  void put(std::string_view label, std::uint64_t externalId, std::uint64_t vertexId) {
    forLabel(label)[externalId] = vertexId;
  }
  // The vertex of (label, id). An empty label means any label: an id held by two
  // labels is EdgeEndpointAmbiguous.
  Result<std::optional<std::uint64_t>> find(std::string_view label, std::uint64_t externalId) const;
  bool empty() const { return labels_.empty(); }

 private:
  std::unordered_map<std::string, Ids> labels_;
};

class TextIdMap {
 public:
  // Records a vertex unless the id is there already (the first vertex keeps it).
  void putFirst(std::string_view id, std::uint64_t vertexId);
  std::optional<std::uint64_t> find(std::string_view id) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> ids_;
};

class StoredIdIndex {
 public:
  // Reads, inside `txn`, every vertex that holds `property` with a value that reads as
  // an external id (an integer of at least 0, or a text of decimal digits). Where two
  // vertices of one label hold the same id, the larger vertex id (the newer) wins.
  static Result<StoredIdIndex> build(storage::GraphStore& graph, storage::Transaction txn,
                                     std::string_view property);
  Result<std::optional<std::uint64_t>> find(std::string_view label,
                                            std::uint64_t externalId) const {
    return ids_.find(label, externalId);
  }

 private:
  LabelledIdMap ids_;
};

}  // namespace korvane::import
