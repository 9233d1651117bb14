// Layout A vertex and property reads. A read that fails is an error, never an absent
// value.

#include "base/byte_order.h"
#include "engine/storage/layout_a/layout_a_key_scan.h"
#include "engine/storage/layout_a/layout_a_store.h"

namespace korvane::storage::layout_a {

// Answers reads about one vertex and its properties from rows of the main table addressed by
// vertex id. The existence and record reads also note the ids they find in confirmedVertices_, but
// only in a write transaction, so that later existence checks there can skip the table. Property
// values are decoded in getVertexProperty, which the text comparison builds on, while the key
// listing walks the rows with a cursor.
Result<bool> LayoutAStore::vertexExists(Transaction txn, std::uint64_t vertexId) {
  const bool inWrite = isWriteTxn(txn);
  // A read transaction must look for itself, since its snapshot may differ from what the writer
  // has seen.
  if (inWrite && confirmedVertices_.contains(vertexId)) return true;
  auto row = get(txn, Table::kMain, vertexRowKey(vertexId));
  if (!row) return fail(row.error());
  // Only presence is noted, because a missing vertex may still be created later in the same
  // transaction.
  if (inWrite && row->has_value()) confirmedVertices_.note(vertexId);
  return row->has_value();
}

Result<VertexRecord> LayoutAStore::getVertex(Transaction txn, std::uint64_t vertexId) {
  auto row = get(txn, Table::kMain, vertexRowKey(vertexId), Error::DbGetFailed);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::NotFound);
  if ((*row)->size() != 4) return fail(Error::MalformedRecord);
  if (isWriteTxn(txn)) confirmedVertices_.note(vertexId);
  auto label = labelName(txn, ElementKind::kVertex, loadBe32((*row)->data()));
  if (!label) return fail(label.error());
  return VertexRecord{vertexId, std::move(*label)};
}

// An absent property is an empty optional, distinct from a failed read. Index lookups call this to
// check each candidate's live value.
Result<std::optional<PropertyValue>> LayoutAStore::getVertexProperty(Transaction txn,
                                                                     std::uint64_t vertexId,
                                                                     std::string_view key) {
  auto stored = get(txn, Table::kMain, vertexPropertyKey(vertexId, key));
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<PropertyValue>();
  return std::optional<PropertyValue>(deserializeValue(**stored, valueForm_));
}

Result<bool> LayoutAStore::vertexPropertyEquals(Transaction txn, std::uint64_t vertexId,
                                                std::string_view key, std::string_view text) {
  auto stored = getVertexProperty(txn, vertexId, key);
  if (!stored) return fail(stored.error());
  // Only texts compare; a text marker on either side is no part of the text.
  if (!*stored || !(*stored)->isText()) return false;
  return withoutTextMarker((*stored)->bytes()) == withoutTextMarker(text);
}

// The cursor moves into the iterator but still belongs to `txn`, so the iterator must not be used
// after the transaction ends.
Result<StoreIteratorPtr<std::string>> LayoutAStore::vertexPropertyKeys(Transaction txn,
                                                                       std::uint64_t vertexId) {
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<std::string>([&] {
    return std::make_unique<PropertyKeyScan>(std::move(*cursor), vertexPropertyPrefix(vertexId));
  });
}

}  // namespace korvane::storage::layout_a
