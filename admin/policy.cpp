// policy: the access policy of a Layout A database.

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "base/log.h"
#include "engine/storage/layout_a/layout_a_store.h"

namespace korvane::admin {

// Sets or removes the access policy key in the database's main table. The value is checked before
// the folder is looked up, and the layout before the database is opened for writing, so a bad
// value or a Layout B database ends without a write transaction. ctx.options.db must be set before
// the call.
Result<void> runPolicy(AdminContext& ctx) {
  using namespace storage::layout_a;
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  if (!ctx.options.target) {
    log::error(kAdminScope, "policy requires a value: mcp_write_exclusive | none");
    return fail(Error::MissingPolicyValue);
  }
  const std::string& value = *ctx.options.target;
  if (value != kWriteExclusivePolicy && value != "none") {
    log::error(kAdminScope, "unknown policy '", value, "': use mcp_write_exclusive or none");
    return fail(Error::UnknownPolicy);
  }
  auto folder = databaseFolder(dataDir, name);
  if (!folder) return fail(folder.error());
  auto layout = detectDatabase(*folder);
  if (!layout) return fail(layout.error());
  if (*layout == storage::StorageLayout::kLayoutB) {
    log::error(kAdminScope,
               "set-policy is supported on Layout A only; Layout B has no access-policy setting");
    return fail(Error::LayoutBPolicyUnsupported);
  }
  auto db = openDatabase({.dataDir = dataDir,
                          .name = name,
                          .mapSize = ctx.mapSize,
                          .access = Access::kWrite,
                          .create = false,
                          .force = ctx.options.force});
  if (!db) return fail(db.error());
  // A reference cast throws std::bad_cast on another type; the layout test above is what makes a
  // LayoutAStore the expected backend.
  auto& store = dynamic_cast<LayoutAStore&>(db->backend());
  {
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(Error::LmdbTxnBeginFailed);
    // The value "none" is not stored: it deletes the key, so having no policy means having no
    // kAccessPolicyKey entry.
    if (value == kWriteExclusivePolicy) {
      if (!store.put(access->txn(), Table::kMain, kAccessPolicyKey, kWriteExclusivePolicy)) {
        return fail(Error::PolicyWriteFailed);
      }
      log::info("manifest", "access policy set: ", kWriteExclusivePolicy);
    } else if (!store.del(access->txn(), Table::kMain, kAccessPolicyKey)) {
      return fail(Error::PolicyWriteFailed);
    }
    // Nothing above is lasting until this commit; a failed put or delete returns before it and
    // leaves the policy as it was.
    if (!access->commit()) return fail(Error::LmdbTxnCommitFailed);
  }
  log::info(kAdminScope, "policy '", value, "' applied to database '", name, "'");
  return {};
}

}  // namespace korvane::admin
