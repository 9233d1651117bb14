// Layout B vertices: creation, lookup by id or by label and counter, and deletion
// with everything that hangs off a vertex.

#include <vector>

#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

Result<std::uint64_t> LayoutBStore::addVertex(Transaction txn, std::string_view label) {
  auto labelId = dictGetOrCreate(txn, Table::kVertexLabelDict, label);
  if (!labelId) return fail(labelId.error());
  auto counter = nextCounterValue(txn, kVertexCounter);
  if (!counter) return fail(counter.error());
  auto id = composeId(*labelId, *counter);
  if (!id) return fail(id.error());
  KORVANE_TRY_VOID(walPut(txn, Table::kVertices, u64Key(*id), {}));
  if (isWriteTxn(txn)) confirmedVertices_.note(*id);
  return *id;
}

Result<bool> LayoutBStore::vertexExists(Transaction txn, std::uint64_t vertexId) {
  const bool inWrite = isWriteTxn(txn);
  if (inWrite && confirmedVertices_.contains(vertexId)) return true;
  auto row = get(txn, Table::kVertices, u64Key(vertexId));
  if (!row) return fail(row.error());
  if (inWrite && row->has_value()) confirmedVertices_.note(vertexId);
  return row->has_value();
}

// One read of the vertex row: the label's name comes from memory once known.
Result<std::optional<std::string>> LayoutBStore::getVertexLabel(Transaction txn,
                                                                std::uint64_t vertexId) {
  auto exists = vertexExists(txn, vertexId);
  if (!exists) return fail(exists.error());
  if (!*exists) return std::optional<std::string>();
  auto name = labelName(txn, Table::kVertexLabelDict, labelIdOf(vertexId));
  if (!name) return fail(name.error());
  if (!*name) return std::optional<std::string>();
  try {
    return std::optional<std::string>(std::string(**name));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// A link row never outlives its vertices (deleteVertex removes them together) and
// labels are final, so the id alone names the label: no read of the vertex row.
Result<std::optional<std::string>> LayoutBStore::neighbourVertexLabel(Transaction txn,
                                                                      std::uint64_t vertexId) {
  auto name = labelName(txn, Table::kVertexLabelDict, labelIdOf(vertexId));
  if (!name) return fail(name.error());
  if (!*name) return std::optional<std::string>();
  try {
    return std::optional<std::string>(std::string(**name));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<VertexRecord> LayoutBStore::getVertex(Transaction txn, std::uint64_t vertexId) {
  auto label = getVertexLabel(txn, vertexId);
  if (!label) return fail(label.error());
  if (!*label) return fail(Error::NotFound);
  return VertexRecord{vertexId, std::move(**label)};
}

Result<std::uint64_t> LayoutBStore::vertexIdForLabelCounter(Transaction txn, std::string_view label,
                                                            std::uint64_t counter) {
  if (counter == 0 || counter > kMaxCounter) return fail(Error::InvalidDocumentCounter);
  auto labelId = dictLookup(txn, Table::kVertexLabelDict, label);
  if (!labelId) return fail(labelId.error());
  if (!*labelId) return fail(Error::UnknownDocumentLabel);
  auto id = composeId(**labelId, counter);
  if (!id) return fail(id.error());
  auto exists = vertexExists(txn, *id);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(Error::DocumentVertexNotFound);
  return *id;
}

Result<void> LayoutBStore::deleteVertex(Transaction txn, std::uint64_t vertexId) {
  // Forgotten before anything is removed, so that even a delete that fails part way
  // leaves no vertex taken as present without a read.
  confirmedVertices_.clear();
  auto exists = vertexExists(txn, vertexId);
  if (!exists) return fail(exists.error());
  if (!*exists) return {};

  // Collect first: no cursor may walk link rows while they are being deleted.
  std::vector<std::uint64_t> edgeIds;
  for (Direction direction : {Direction::kOut, Direction::kIn}) {
    KORVANE_TRY_VOID(collectLinkedEdges(txn, vertexId, direction, {}, edgeIds));
  }
  // A self-loop is listed twice; its second delete finds no edge row.
  for (std::uint64_t edgeId : edgeIds) KORVANE_TRY_VOID(deleteEdge(txn, edgeId));
  KORVANE_TRY_VOID(deleteElementProperties(txn, ElementKind::kVertex, vertexId));
  auto removed = walDel(txn, Table::kVertices, u64Key(vertexId));
  if (!removed) return fail(removed.error());
  return {};
}

}  // namespace korvane::storage::layout_b
