#pragma once
// The stored properties of the edges among a run's results, for a result sink whose
// format carries them (GraphBinary). They are read in the run's own transaction, so
// they belong to the snapshot the results came from.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/result_sink.h"

namespace korvane::exec {

using EdgeProperties = std::vector<std::pair<std::string, values::GremlinValue>>;

// Reads an edge's properties from the store, the ones and in the order every other
// answer lists for the edge (steps::forEachProperty).
class StoredEdgeProperties final : public values::EdgePropertySource {
 public:
  StoredEdgeProperties(storage::GraphStore& graph, storage::Transaction txn)
      : graph_(graph), txn_(txn) {}
  Result<EdgeProperties> edgeProperties(std::uint64_t edgeId) override;

 private:
  storage::GraphStore& graph_;
  storage::Transaction txn_;
};

// The properties of the edges among results held past the end of their transaction
// (a write's results reach the sink only once it has committed): read while the
// transaction is open, answered from memory afterwards.
class HeldEdgeProperties final : public values::EdgePropertySource {
 public:
  // Reads the properties of every edge in `values`, at any depth (lists, sets, map
  // keys and values, paths, traversers).
  Result<void> readFor(std::span<const values::GremlinValue> values,
                       values::EdgePropertySource& source);
  // The properties read for `edgeId`; none for an edge that was not among the values.
  Result<EdgeProperties> edgeProperties(std::uint64_t edgeId) override;

 private:
  std::unordered_map<std::uint64_t, EdgeProperties> held_;
};

}  // namespace korvane::exec
