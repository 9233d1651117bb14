// Layout B user and catalog operations that are not built yet. Each answers NotImplemented, so a
// caller gets a clear error instead of a wrong answer; they move to their own files
// as they are built.

#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {
std::unexpected<Error> notYet() { return fail(Error::NotImplemented); }
}  // namespace

Result<bool> LayoutBStore::hasUsers() { return notYet(); }
Result<std::optional<CapabilityMask>> LayoutBStore::verifyUser(std::string_view, std::string_view) {
  return notYet();
}
Result<void> LayoutBStore::addUser(std::string_view, std::string_view, CapabilityMask) {
  return notYet();
}
Result<bool> LayoutBStore::deleteUser(std::string_view) { return notYet(); }
Result<std::vector<std::string>> LayoutBStore::listUsers() { return notYet(); }
Result<std::vector<std::string>> LayoutBStore::listLabels() { return notYet(); }
Result<std::vector<IndexListing>> LayoutBStore::listIndexes() { return notYet(); }

}  // namespace korvane::storage::layout_b
