// Layout A users and catalog listings. User records live in "_sys_users" and are
// written in transactions of their own, so they never reach the log: users belong to
// one server and are not replicated.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/byte_order.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_a {

namespace {

Result<void> checkUserName(std::string_view name) {
  if (name.empty() || name.size() > UserRecord::kMaxNameSize) return fail(Error::InvalidUsername);
  return {};
}

}  // namespace

Result<bool> LayoutAStore::hasUsers() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kUsers), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  auto first = cursor->first();
  // An unreadable user table is an error: answering "no users" would open the server.
  if (!first) return fail(first.error());
  return first->has_value();
}

Result<std::optional<CapabilityMask>> LayoutAStore::verifyUser(std::string_view name,
                                                               std::string_view password) {
  KORVANE_TRY_VOID(checkUserName(name));
  UserRecord user;
  {
    EnvTxn txn(environment_);
    KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
    auto stored = get(txn.get(), Table::kUsers, name, Error::DbGetFailed);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<CapabilityMask>();
    auto decoded = layout_b::decodeUserRecord(**stored);
    if (!decoded) return fail(decoded.error());
    user = std::move(*decoded);
  }
  try {
    auto digest = layout_b::passwordDigest(user.salt, password);
    // All 32 bytes are compared whatever differs first, so timing tells nothing.
    if (CRYPTO_memcmp(digest.data(), user.digest.data(), digest.size()) != 0) {
      return std::optional<CapabilityMask>();
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return std::optional<CapabilityMask>(user.mask);
}

Result<void> LayoutAStore::addUser(std::string_view name, std::string_view password,
                                   CapabilityMask mask) {
  KORVANE_TRY_VOID(checkUserName(name));
  std::array<std::uint8_t, UserRecord::kSaltSize> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return fail(Error::Unexpected);
  std::string record;
  try {
    record = layout_b::encodeUserRecord(name, salt, password, mask);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  // The user table is never logged, whichever transaction writes it.
  KORVANE_TRY_VOID(put(txn.get(), Table::kUsers, name, record));
  if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbCommitFailed));
  }
  return {};
}

Result<bool> LayoutAStore::deleteUser(std::string_view name) {
  KORVANE_TRY_VOID(checkUserName(name));
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  auto removed = del(txn.get(), Table::kUsers, name);
  if (!removed) return fail(removed.error());
  if (!*removed) return false;
  if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbCommitFailed));
  }
  return true;
}

Result<std::vector<std::string>> LayoutAStore::listUsers() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kUsers), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  std::vector<std::string> names;
  for (auto row = cursor->first();; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    names.emplace_back((*row)->key);
  }
  return names;
}

Result<std::vector<std::string>> LayoutAStore::listLabels() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kVertexLabels), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  std::vector<std::string> names;
  // One seek per label in use: from the first label index row of id d, the next row
  // names the next label any vertex carries. The built-in label (id 0) is not listed.
  for (std::uint32_t next = 1;;) {
    std::string start;
    appendBe32(start, next);
    start.append(8, '\0');
    auto row = cursor->seek(start);
    if (!row) return fail(row.error());
    if (!*row || (*row)->key.size() < kLabelIndexKeySize || (*row)->key[0] != '\0') break;
    const std::uint32_t labelId = loadBe32((*row)->key.data());
    auto name = labelName(txn.get(), ElementKind::kVertex, labelId);
    if (!name) return fail(name.error());
    names.push_back(std::move(*name));
    if (labelId >= kMaxLabelId) break;
    next = labelId + 1;
  }
  return names;
}

Result<std::vector<IndexListing>> LayoutAStore::listIndexes() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kIndexedProperties), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  std::vector<IndexListing> listings;
  for (auto row = cursor->first();; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::string_view key = (*row)->key;
    // Markers begin with FF.
    if (key.size() < 4 || static_cast<std::uint8_t>(key[0]) == 0xFF) continue;
    listings.push_back(
        IndexListing{key[0] == '\x01' ? "edge" : "vertex", std::string(key.substr(3))});
  }
  return listings;
}

}  // namespace korvane::storage::layout_a
