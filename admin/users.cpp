// seed, add, update and delete with --user, and the user listing.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "admin/password.h"
#include "admin/server_signal.h"
#include "base/byte_order.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "wire/tesk_frame.h"

namespace korvane::admin {
namespace {

using storage::CapabilityMask;
using storage::StorageLayout;
using storage::UserRecord;

std::string hexMask(CapabilityMask mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(mask));
  return text;
}

// Shared opener of the account commands. Seed and add pass create as true; update, delete and list
// pass false and work on what is there.
Result<OpenDatabase> openForUsers(AdminContext& ctx, bool create, std::uint64_t mapSize) {
  const std::string dataDir = ctx.dataDir();
  const std::string name = ctx.dbOrDefault();
  return openDatabase({.dataDir = dataDir,
                       .name = name,
                       .mapSize = mapSize,
                       .access = Access::kUsers,
                       .create = create});
}

// Asks a running server to reload its users; never fails the command.
std::optional<Error> flushPrivileges(AdminContext& ctx, const std::optional<ServerLogin>& login) {
  const std::string path = ctx.socketPath();
  auto sent =
      sendControlFrame(path, ctx.socketTrust,
                       static_cast<std::uint8_t>(wire::TeskMessageType::kFlushPrivileges), login);
  if (sent) return std::nullopt;
  // This case gets its own explanation; the error is still returned, and both callers add a
  // warning with its name.
  if (sent.error() == Error::UntrustedSocketOwner) {
    log::warn(kAdminScope, untrustedSocketText(path));
  }
  return sent.error();
}

// The stored record (53 + n bytes): salt, SHA-256 of salt and password, mask (u32
// little-endian), name length, name.
Result<std::string> encodeRecord(std::string_view name, std::string_view password,
                                 CapabilityMask mask) {
  // A new salt for each record gives two accounts with the same password different digests. The
  // salt is hashed before the password, and a check of the password must keep that order.
  std::uint8_t salt[UserRecord::kSaltSize];
  if (RAND_bytes(salt, sizeof salt) != 1) return fail(Error::Unexpected);
  std::uint8_t digest[UserRecord::kDigestSize];
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr) return fail(Error::OutOfMemory);
  unsigned length = 0;
  const bool ok = EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(md, salt, sizeof salt) == 1 &&
                  EVP_DigestUpdate(md, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(md, digest, &length) == 1;
  EVP_MD_CTX_free(md);
  if (!ok || length != sizeof digest) return fail(Error::Unexpected);
  std::string record;
  record.append(reinterpret_cast<const char*>(salt), sizeof salt);
  record.append(reinterpret_cast<const char*>(digest), sizeof digest);
  char maskBytes[4];
  storeLe<std::uint32_t>(maskBytes, mask);
  record.append(maskBytes, sizeof maskBytes);
  // The length takes one byte, so a name must not exceed 255 bytes; changeUser applies
  // checkUserName's limit first. For "bob" the record is 16 + 32 + 4 + 1 + 3 = 56 bytes, with the
  // mask at 48 and the length at 52.
  record.push_back(static_cast<char>(name.size()));
  record.append(name);
  return record;
}

Result<void> checkUserName(std::string_view name) {
  if (name.empty() || name.size() > UserRecord::kMaxNameSize) return fail(Error::InvalidUsername);
  return {};
}

// The read-modify-write of one account in one write transaction: the new mask is
// (stored OR add) AND NOT remove; with a password, a new salt and hash replace the
// stored ones. UserNotFound when there is no such account, on either layout.
Result<CapabilityMask> changeUser(OpenDatabase& db, std::string_view name,
                                  const std::optional<Secret>& password, CapabilityMask add,
                                  CapabilityMask remove) {
  KORVANE_TRY_VOID(checkUserName(name));
  auto access = db.service().beginWriteAccess();
  if (!access) return fail(access.error());
  storage::Transaction txn = access->txn();

  // The cast that succeeds selects the layout for both the read and the write. storeA is used
  // whenever storeB is null, so the backend must be one of these two.
  auto* storeB = dynamic_cast<storage::layout_b::LayoutBStore*>(&db.backend());
  auto* storeA = dynamic_cast<storage::layout_a::LayoutAStore*>(&db.backend());
  // For "bob", Layout B uses the key "user:bob" in its catalog table, while Layout A uses the bare
  // name in its users table.
  const std::string catalogKey = strCat("user:", name);
  Result<std::optional<std::string_view>> stored =
      storeB ? storeB->get(txn, storage::layout_b::Table::kCatalog, catalogKey)
             : storeA->get(txn, storage::layout_a::Table::kUsers, name, Error::DbGetFailed);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(Error::UserNotFound);
  // An owned copy, because stored gives only a view and the record is edited and written back
  // below.
  std::string record(**stored);
  if (record.size() != UserRecord::kHeaderSize + static_cast<std::uint8_t>(record[52]) ||
      record.substr(UserRecord::kHeaderSize) != name) {
    return fail(Error::InvalidUserRecord);
  }
  // Removal is applied last and wins over add. Stored 0x1 with add 0x2 gives 0x3; stored 0x7 with
  // remove 0x2 gives 0x5. With both at 0 the mask stays, as when just the password changes.
  const CapabilityMask mask = (loadLe32(record.data() + 48) | add) & ~remove;
  if (password) {
    auto fresh = encodeRecord(name, password->view(), mask);
    if (!fresh) return fail(fresh.error());
    record = std::move(*fresh);
  } else {
    storeLe<std::uint32_t>(record.data() + 48, mask);
  }
  if (storeB) {
    KORVANE_TRY_VOID(storeB->walPut(txn, storage::layout_b::Table::kCatalog, catalogKey, record));
  } else {
    KORVANE_TRY_VOID(storeA->put(txn, storage::layout_a::Table::kUsers, name, record));
  }
  // A return before this line leaves the stored account as it was, since the transaction is not
  // committed.
  auto committed = access->commit();
  if (!committed) return fail(Error::LmdbTxnCommitFailed);
  return mask;
}

}  // namespace

// Creates an account with ADMIN rights, opening the database with create set, then asks a running
// server to reload its users. The inner block lets go of the database before that request. A
// failed reload logs a warning and the command still succeeds, since the account is already
// stored.
Result<void> runSeed(AdminContext& ctx) {
  if (!ctx.options.user || !ctx.password) {
    log::error(kAdminScope,
               "seed requires --user and a password from the prompt, --password-stdin, or "
               "KORVANEDB_ADMIN_PASSWORD");
    return fail(Error::MissingCredentials);
  }
  const std::string& user = *ctx.options.user;
  log::info(kAdminScope, "Seeding initial admin credentials for database '", ctx.dbOrDefault(),
            "' at '", ctx.dataDir(), "'...");
  {
    auto db = openForUsers(ctx, /*create=*/true, ctx.mapSize);
    if (!db) return fail(db.error());
    auto users = db->backend().listUsers();
    if (!users) return fail(users.error());
    // An existing name ends the command here, before addUser, so its password and mask stay as
    // they are.
    for (const auto& existing : *users) {
      if (existing == user) return fail(Error::UserAlreadyExists);
    }
    KORVANE_TRY_VOID(db->backend().addUser(user, ctx.password->view(), storage::kCapabilityAdmin));
  }
  log::info(kAdminScope, "Successfully seeded admin user '", user, "' with ADMIN privileges.");
  if (auto failed = flushPrivileges(ctx, ServerLogin{user, ctx.password->view()})) {
    log::warn(kAdminScope, "Server not running or flush failed (", errorName(*failed),
              "); auth will enable on next start.");
  }
  return {};
}

// Creates one account, with READ alone when no capabilities are given; a list without a known
// piece gives mask 0 instead. ctx.options.user and ctx.password must be set before the call.
Result<void> runAddUser(AdminContext& ctx) {
  const std::string& user = *ctx.options.user;
  const CapabilityMask mask = ctx.options.capabilities
                                  ? parseCapabilities(*ctx.options.capabilities)
                                  : storage::kCapabilityRead;
  {
    auto db = openForUsers(ctx, /*create=*/true, kDefaultMapSize);
    if (!db) return fail(db.error());
    KORVANE_TRY_VOID(db->backend().addUser(user, ctx.password->view(), mask));
  }
  log::info(kAdminScope, "Created user '", user, "' with capabilities ", hexMask(mask));
  // A server that already has users takes the reload only from an administrator.
  std::optional<ServerLogin> login;
  std::optional<std::string> adminUser =
      ctx.env.getEnv ? ctx.env.getEnv(kAdminUserVariable) : std::nullopt;
  std::optional<std::string> adminPassword =
      ctx.env.getEnv ? ctx.env.getEnv(kPasswordVariable) : std::nullopt;
  // Declared outside the if because login keeps a view into it that flushPrivileges reads later.
  // With either variable missing, login stays empty and the reload is sent without credentials.
  std::optional<Secret> adminSecret;
  if (adminUser && adminPassword) {
    adminSecret.emplace(std::move(*adminPassword));
    login = ServerLogin{*adminUser, adminSecret->view()};
  }
  if (auto failed = flushPrivileges(ctx, login)) {
    log::warn(kAdminScope, "flush privileges: server not running or unreachable (",
              errorName(*failed), "), skipping");
  }
  return {};
}

// Adds capabilities to an account and, with ctx.password set, replaces its password. It passes 0
// as the remove mask, so it cannot take a capability away; runDeleteUser with a capability list
// does that.
Result<void> runUpdateUser(AdminContext& ctx) {
  const std::string& user = *ctx.options.user;
  auto db = openForUsers(ctx, /*create=*/false, kDefaultMapSize);
  if (!db) return fail(db.error());
  const CapabilityMask add =
      ctx.options.capabilities ? parseCapabilities(*ctx.options.capabilities) : 0;
  auto mask = changeUser(*db, user, ctx.password, add, 0);
  if (!mask) {
    if (mask.error() == Error::UserNotFound) log::error(kAdminScope, "User '", user, "' not found");
    return fail(mask.error());
  }
  if (db->layout() == StorageLayout::kLayoutA) {
    log::info(kAdminScope, "Updated user '", user, "' capabilities=", hexMask(*mask));
  }
  return {};
}

// Has two modes. Without capabilities it deletes the account, and a name that is not found gives a
// warning and a successful result. With capabilities it clears those bits and keeps the account,
// even at mask 0, and an unknown name is an error.
Result<void> runDeleteUser(AdminContext& ctx) {
  const std::string& user = *ctx.options.user;
  if (!ctx.options.capabilities) {
    auto db = openForUsers(ctx, /*create=*/false, kDefaultMapSize);
    if (!db) return fail(db.error());
    auto removed = db->backend().deleteUser(user);
    if (!removed) return fail(removed.error());
    if (*removed) {
      log::info(kAdminScope, "Deleted user '", user, "'");
    } else {
      log::warn(kAdminScope, "User '", user, "' not found");
    }
    return {};
  }
  const CapabilityMask clear = parseCapabilities(*ctx.options.capabilities);
  auto db = openForUsers(ctx, /*create=*/false, kDefaultMapSize);
  if (!db) return fail(db.error());
  auto mask = changeUser(*db, user, std::nullopt, 0, clear);
  if (!mask) {
    if (mask.error() == Error::UserNotFound) log::error(kAdminScope, "User '", user, "' not found");
    return fail(mask.error());
  }
  if (db->layout() == StorageLayout::kLayoutA) {
    log::info(kAdminScope, "Cleared capabilities mask ", hexMask(clear), " from user '", user,
              "' (remaining ", hexMask(*mask), ")");
  }
  return {};
}

// Two accounts a and b print "Users (2):" and one indented line each; an empty list prints its own
// message and is still a success.
Result<void> runListUsers(AdminContext& ctx) {
  auto db = openForUsers(ctx, /*create=*/false, kDefaultMapSize);
  if (!db) return fail(db.error());
  auto users = db->backend().listUsers();
  if (!users) return fail(users.error());
  std::string out;
  if (users->empty()) {
    out = "No users found.\n";
  } else {
    out = strCat("Users (", users->size(), "):\n");
    for (const auto& name : *users) out += strCat("  ", name, "\n");
  }
  ctx.io.writeOut(out);
  return {};
}

}  // namespace korvane::admin
