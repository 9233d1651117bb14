// Layout B property index operations that are not built yet. Each answers NotImplemented, so a
// caller gets a clear error instead of a wrong answer; they move to their own files
// as they are built.

#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {
std::unexpected<Error> notYet() { return fail(Error::NotImplemented); }
}  // namespace

Result<void> LayoutBStore::registerIndex(Transaction, std::string_view, std::string_view,
                                         std::string_view) {
  return notYet();
}
Result<std::optional<std::uint64_t>> LayoutBStore::findVertexByKey(Transaction, std::string_view,
                                                                   const PropertyValue&) {
  return notYet();
}
Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::findVerticesByProperty(
    Transaction, std::string_view, PredicateKind, const PropertyValue&, const PropertyValue*,
    ScanBookmark*) {
  return notYet();
}
Result<void> LayoutBStore::rebuildIndexes(Transaction, ElementKind) { return notYet(); }

}  // namespace korvane::storage::layout_b
