#pragma once
// The one property-index probe of the engine: the fused vertex source, the planner's
// vertex source and mergeV's search all ask a key's index for candidate vertices
// through it, so an index answers the same lookups whichever road asks.
//
// A probe that names a label keeps to that label's vertices when the store can narrow
// its lookup so (GraphStore::hasLabelledIndexLookup); otherwise it reads the rows of
// every label and says so, and the caller tests the label per vertex.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/predicate_kind.h"
#include "engine/storage/property_value.h"

namespace korvane::storage {

struct IndexProbeQuery {
  std::string_view key;
  PredicateKind predicate = PredicateKind::kEq;
  // Both must outlive the probe call.
  const PropertyValue* value = nullptr;
  // The upper bound of inside and between.
  const PropertyValue* upper = nullptr;
  // The label the candidates should have; none for every label.
  std::optional<std::string_view> label;
};

struct IndexProbeHit {
  // The candidate vertex ids (an index may still hold a row of a vertex gone).
  StoreIteratorPtr<std::uint64_t> ids;
  // The lookup kept to the query's label: every candidate has it.
  bool labelNarrowed = false;
};

// Whether a lookup naming a label reads that label's rows alone on this store.
bool indexNarrowsToLabel(const GraphStore& graph, std::optional<std::string_view> label);

// The candidates the key's index gives for the predicate; none when the key has no
// vertex index (the caller then scans). Any other storage error is returned.
Result<std::optional<IndexProbeHit>> probePropertyIndex(GraphStore& graph, Transaction txn,
                                                        const IndexProbeQuery& query);

// Whether the key has a vertex index of every label, as a probe would find it.
Result<bool> vertexIndexServes(GraphStore& graph, Transaction txn, std::string_view key);

}  // namespace korvane::storage
