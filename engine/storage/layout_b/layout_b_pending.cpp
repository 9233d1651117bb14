// Layout B graph operations that are not built yet. Each answers NotImplemented, so a
// caller gets a clear error instead of a wrong answer; they move to their own files
// as they are built.

#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {
// Returns the bare std::unexpected rather than one Result type, so the same helper converts to the
// Result<T> of each operation below, whatever T is.
std::unexpected<Error> notYet() { return fail(Error::NotImplemented); }
}  // namespace

// The parameters have no names because none is read: the answer is the same for every transaction,
// id, direction and label, and no table is touched.
Result<StoreIteratorPtr<AdjacencyEntry>> LayoutBStore::adjacency(Transaction, std::uint64_t,
                                                                 Direction, std::string_view) {
  return notYet();
}
// The answer is an error, not an empty optional, so it cannot be taken for a vertex without a
// label.
Result<std::optional<std::string>> LayoutBStore::getVertexLabel(Transaction, std::uint64_t) {
  return notYet();
}
Result<std::uint64_t> LayoutBStore::vertexIdForLabelCounter(Transaction, std::string_view,
                                                            std::uint64_t) {
  return notYet();
}
// Fails before any id is handed out, so the Result holds no value and must be checked before it is
// dereferenced.
Result<std::uint64_t> LayoutBStore::addVertex(Transaction, std::string_view) { return notYet(); }
Result<bool> LayoutBStore::hasPropertyIndex(Transaction, std::string_view, std::string_view,
                                            std::string_view) {
  return notYet();
}
// The error says that nothing was deleted; the transaction is left as the caller passed it.
Result<void> LayoutBStore::deleteVertex(Transaction, std::uint64_t) { return notYet(); }
Result<void> LayoutBStore::setProperty(Transaction, std::uint64_t, std::string_view,
                                       const PropertyValue&) {
  return notYet();
}
Result<void> LayoutBStore::setEdgeProperty(Transaction, std::uint64_t, std::string_view,
                                           const PropertyValue&) {
  return notYet();
}
// As with the label, a caller can tell this error from a property that is absent.
Result<std::optional<PropertyValue>> LayoutBStore::getVertexProperty(Transaction, std::uint64_t,
                                                                     std::string_view) {
  return notYet();
}
// No reader is created, so there is no pointer to take from the Result.
Result<std::unique_ptr<VertexPropertyReader>> LayoutBStore::vertexPropertyReader(Transaction,
                                                                                 std::string_view) {
  return notYet();
}
// Testing the Result itself asks whether the call succeeded, and testing its value asks whether
// the texts match. Here the first is already false.
Result<bool> LayoutBStore::vertexPropertyEquals(Transaction, std::uint64_t, std::string_view,
                                                std::string_view) {
  return notYet();
}
Result<StoreIteratorPtr<std::string>> LayoutBStore::vertexPropertyKeys(Transaction, std::uint64_t) {
  return notYet();
}
Result<StoreIteratorPtr<std::string>> LayoutBStore::edgePropertyKeys(Transaction, std::uint64_t) {
  return notYet();
}
Result<VertexRecord> LayoutBStore::getVertex(Transaction, std::uint64_t) { return notYet(); }
// An error is not the answer false: a caller must not conclude from it that the vertex is missing.
Result<bool> LayoutBStore::vertexExists(Transaction, std::uint64_t) { return notYet(); }
Result<std::uint64_t> LayoutBStore::addEdge(Transaction, std::uint64_t, std::uint64_t,
                                            std::string_view, std::span<const PropertyEntry>) {
  return notYet();
}
// The bookmark is neither read nor written, so it keeps the position the caller gave it. The same
// holds for the other scans here that take one.
Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::outEdges(Transaction, std::uint64_t,
                                                           std::string_view, ScanBookmark*) {
  return notYet();
}
Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::inEdges(Transaction, std::uint64_t,
                                                          std::string_view, ScanBookmark*) {
  return notYet();
}
// No iterator comes back, not even an empty one, which would read as a vertex without neighbours.
Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::outNeighbors(Transaction, std::uint64_t,
                                                                   std::string_view) {
  return notYet();
}
Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::inNeighbors(Transaction, std::uint64_t,
                                                                  std::string_view) {
  return notYet();
}
Result<std::optional<PropertyValue>> LayoutBStore::getEdgeProperty(Transaction, std::uint64_t,
                                                                   std::string_view) {
  return notYet();
}
Result<StoreIteratorPtr<PropertyEntry>> LayoutBStore::edgeProperties(Transaction, std::uint64_t) {
  return notYet();
}
Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::vertices(Transaction, ScanBookmark*) {
  return notYet();
}
Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::edges(Transaction, ScanBookmark*) {
  return notYet();
}
Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::verticesByLabel(Transaction, std::string_view,
                                                                      ScanBookmark*) {
  return notYet();
}
Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::edgesByLabel(Transaction, std::string_view,
                                                               ScanBookmark*) {
  return notYet();
}
// A count of 0 would read as an empty store, so this too answers with the error.
Result<std::uint64_t> LayoutBStore::vertexCount(Transaction) { return notYet(); }
Result<std::vector<LabelCount>> LayoutBStore::labelCounts(Transaction, ElementKind) {
  return notYet();
}
Result<std::uint64_t> LayoutBStore::edgeCount(Transaction) { return notYet(); }
Result<void> LayoutBStore::deleteEdge(Transaction, std::uint64_t) { return notYet(); }
// No edge is removed before the error, so there is no partial deletion to undo.
Result<void> LayoutBStore::deleteOutEdgesWithLabel(Transaction, std::uint64_t, std::string_view) {
  return notYet();
}

}  // namespace korvane::storage::layout_b
