/*
 * Turns a property lookup into an iterator of candidate vertices by choosing between the store's
 * labelled and unlabelled index lookups. A missing index becomes an empty answer, while other
 * errors pass through.
 */
#include "engine/storage/index_probe.h"

namespace korvane::storage {

bool indexNarrowsToLabel(const GraphStore& graph, std::optional<std::string_view> label) {
  return label.has_value() && graph.hasLabelledIndexLookup();
}

Result<std::optional<IndexProbeHit>> probePropertyIndex(GraphStore& graph, Transaction txn,
                                                        const IndexProbeQuery& query) {
  // Decided once and returned with the hit, so the flag matches the lookup that ran. True also
  // means the label holds a value, which the dereference below needs; query.value must be non-null
  // on both paths.
  const bool narrowed = indexNarrowsToLabel(graph, query.label);
  auto found = narrowed
                   ? graph.findVerticesOfLabelByProperty(txn, *query.label, query.key,
                                                         query.predicate, *query.value, query.upper)
                   : graph.findVerticesByProperty(txn, query.key, query.predicate, *query.value,
                                                  query.upper, nullptr);
  if (!found) {
    if (found.error() == Error::PropertyNotIndexed) return std::optional<IndexProbeHit>();
    return fail(found.error());
  }
  return std::optional<IndexProbeHit>(IndexProbeHit{std::move(*found), narrowed});
}

Result<bool> vertexIndexServes(GraphStore& graph, Transaction txn, std::string_view key) {
  return graph.hasPropertyIndex(txn, "vertex", "", key);
}

}  // namespace korvane::storage
