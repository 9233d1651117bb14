// Layout B users and catalog listings. User rows live under reserved "user:" keys of
// b_catalog and are written in transactions of their own, so they never reach the
// log: users belong to one server and are not replicated.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_b {

// ---- formats ----

Result<std::string> userCatalogKey(std::string_view name) {
  // Also guards the record format: encodeUserRecord keeps the name length in one byte and does no
  // check of its own, so kMaxNameSize must stay at or below 255 and callers must build the key
  // first. An empty name would give the bare prefix as its key.
  if (name.empty() || name.size() > UserRecord::kMaxNameSize) return fail(Error::InvalidUsername);
  std::string key(kUserKeyPrefix);
  key += name;
  return key;
}

// SHA-256 over the salt bytes followed by the password bytes. addUser (through encodeUserRecord)
// and verifyUser must compute it identically: a change to the order or the hash makes every stored
// password stop matching. It throws instead of returning an error, so callers turn bad_alloc into
// OutOfMemory.
std::array<std::uint8_t, UserRecord::kDigestSize> passwordDigest(
    std::span<const std::uint8_t, UserRecord::kSaltSize> salt, std::string_view password) {
  std::array<std::uint8_t, UserRecord::kDigestSize> digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned length = 0;
  // The chain stops at the first failing step, so a null context is never used, and
  // EVP_MD_CTX_free accepts null.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
            EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::bad_alloc();  // the digest only fails when OpenSSL cannot allocate
  return digest;
}

// Row layout: salt at byte 0, digest at 16, little-endian mask at 48, name length at 52, name from
// 53. A three-byte name therefore makes a 56-byte row. decodeUserRecord reads the same fixed
// offsets, so both must change together, and rows already stored would no longer decode.
std::string encodeUserRecord(std::string_view name,
                             std::span<const std::uint8_t, UserRecord::kSaltSize> salt,
                             std::string_view password, CapabilityMask mask) {
  auto digest = passwordDigest(salt, password);
  std::string record;
  record.reserve(UserRecord::kHeaderSize + name.size());
  record.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  record.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  appendLe32(record, mask);
  record.push_back(static_cast<char>(static_cast<std::uint8_t>(name.size())));
  record.append(name);
  return record;
}

Result<UserRecord> decodeUserRecord(std::string_view record) {
  // Must come before the length byte at offset 52 is read.
  if (record.size() < UserRecord::kHeaderSize) return fail(Error::InvalidUserRecord);
  // The cast to an unsigned byte matters where char is signed: a length of 200 would otherwise
  // turn negative and then into a huge size.
  const std::size_t n = static_cast<std::uint8_t>(record[52]);
  // The size must match exactly, so a cut row and one with trailing bytes are both refused. A
  // length byte of 3 accepts only 56 bytes.
  if (record.size() != UserRecord::kHeaderSize + n) return fail(Error::InvalidUserRecord);
  UserRecord user;
  std::memcpy(user.salt.data(), record.data(), UserRecord::kSaltSize);
  std::memcpy(user.digest.data(), record.data() + 16, UserRecord::kDigestSize);
  user.mask = loadLe32(record.data() + 48);
  user.name.assign(record.substr(UserRecord::kHeaderSize));
  return user;
}

Result<std::string> indexCatalogKey(std::string_view element, std::string_view label,
                                    std::string_view propertyKey) {
  // The two ones count the colons. The length is checked before anything is built, so a key that
  // is too long is refused whole and never shortened into another registration's key.
  const std::size_t length =
      kIndexKeyPrefix.size() + element.size() + 1 + label.size() + 1 + propertyKey.size();
  if (length > kIndexCatalogKeyCapacity) return fail(Error::NoSpaceLeft);
  std::string key;
  key.reserve(length);
  key += kIndexKeyPrefix;
  key += element;
  key += ':';
  key += label;
  key += ':';
  key += propertyKey;
  return key;
}

// The label is parsed over but not returned, so a property registered both without a label and for
// one label yields two equal entries. Names are copied out, so the listings outlive the
// transaction.
Result<std::vector<IndexListing>> scanIndexKeys(MDB_txn* txn, MDB_dbi catalog) {
  std::vector<IndexListing> listings;
  auto cursor = Cursor::open(txn, catalog, Error::LmdbCursorOpenFailed, Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  // "idx:" keys are contiguous in key order.
  for (auto row = cursor->seek(kIndexKeyPrefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string_view key = (*row)->key;
    // The seek lands on the first key at or after the prefix, so even the first row may belong to
    // another kind of entry.
    if (!key.starts_with(kIndexKeyPrefix)) break;
    std::string_view rest = key.substr(kIndexKeyPrefix.size());
    // For the rest "a:b:c" the colons are at 1 and 3, giving element "a" and property "c". With an
    // empty label, "a::c", they are at 1 and 2 with the same result. Rows without both colons, or
    // with an empty element or property, are skipped rather than failing the listing.
    const std::size_t elementEnd = rest.find(':');
    if (elementEnd == std::string_view::npos) continue;
    const std::size_t labelEnd = rest.find(':', elementEnd + 1);
    if (labelEnd == std::string_view::npos) continue;
    std::string_view element = rest.substr(0, elementEnd);
    std::string_view property = rest.substr(labelEnd + 1);
    if (element.empty() || property.empty()) continue;
    listings.push_back(IndexListing{std::string(element), std::string(property)});
  }
  return listings;
}

// ---- StorageBackend: users and listings ----

Result<bool> LayoutBStore::hasUsers() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kCatalog), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  auto row = cursor->seek(kUserKeyPrefix);
  // An unreadable catalog is an error: answering "no users" would open the server.
  if (!row) return fail(row.error());
  return *row && (*row)->key.starts_with(kUserKeyPrefix);
}

// An unknown name and a wrong password both give an empty optional. Errors are kept for a name
// that cannot form a key, a failed read, a malformed row or a failed allocation.
Result<std::optional<CapabilityMask>> LayoutBStore::verifyUser(std::string_view name,
                                                               std::string_view password) {
  auto key = userCatalogKey(name);
  if (!key) return fail(key.error());
  UserRecord user;
  {
    // The stored view is valid only while this transaction lives, so the row is decoded into the
    // owned `user` inside the block. Hashing follows outside it and does not hold the read
    // snapshot open.
    EnvTxn txn(environment_);
    KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
    auto stored = get(txn.get(), Table::kCatalog, *key);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<CapabilityMask>();
    auto decoded = decodeUserRecord(**stored);
    if (!decoded) return fail(decoded.error());
    user = std::move(*decoded);
  }
  try {
    auto digest = passwordDigest(user.salt, password);
    // All 32 bytes are compared whatever differs first, so timing tells nothing.
    if (CRYPTO_memcmp(digest.data(), user.digest.data(), digest.size()) != 0) {
      return std::optional<CapabilityMask>();
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return std::optional<CapabilityMask>(user.mask);
}

// There is no check for an existing name: adding it again replaces the row with a new salt, digest
// and mask.
Result<void> LayoutBStore::addUser(std::string_view name, std::string_view password,
                                   CapabilityMask mask) {
  auto key = userCatalogKey(name);
  if (!key) return fail(key.error());
  // A fresh salt for each call gives two users with the same password different digests.
  std::array<std::uint8_t, UserRecord::kSaltSize> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return fail(Error::Unexpected);
  std::string record;
  try {
    record = encodeUserRecord(name, salt, password, mask);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  // Begun only once the record is ready, so LMDB's single writer is not held during random
  // generation and hashing.
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  // Not the recorded transaction and a reserved key: nothing reaches the log.
  KORVANE_TRY_VOID(walPut(txn.get(), Table::kCatalog, *key, record));
  return txn.commit();
}

Result<bool> LayoutBStore::deleteUser(std::string_view name) {
  auto key = userCatalogKey(name);
  if (!key) return fail(key.error());
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  auto removed = walDel(txn.get(), Table::kCatalog, *key);
  if (!removed) return fail(removed.error());
  // The answer is given only after the commit succeeds, so true means the removal was committed.
  // An absent name commits an unchanged transaction and returns false.
  KORVANE_TRY_VOID(txn.commit());
  return *removed;
}

Result<std::vector<std::string>> LayoutBStore::listUsers() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kCatalog), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  std::vector<std::string> names;
  for (auto row = cursor->seek(kUserKeyPrefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(kUserKeyPrefix)) break;
    // Names come from the keys and the records are not decoded, so a user whose row is malformed
    // is still listed although verifyUser fails for it.
    names.emplace_back((*row)->key.substr(kUserKeyPrefix.size()));
  }
  return names;
}

Result<std::vector<std::string>> LayoutBStore::listLabels() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto cursor = Cursor::open(txn.get(), dbi(Table::kVertexLabelDict), Error::LmdbCursorOpenFailed,
                             Error::LmdbCursorGetFailed);
  if (!cursor) return fail(cursor.error());
  std::vector<std::string> names;
  // Reverse rows (0x00 + big-endian id) come first, in id order.
  for (auto row = cursor->seek(std::string_view("\0", 1));; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string_view key = (*row)->key;
    // A reverse row's key is exactly three bytes: id 300 is 00 01 2C. The first key of another
    // shape ends the listing, and the size test comes first so that key[0] is never read from an
    // empty key.
    if (key.size() != 3 || key[0] != '\0') break;
    names.emplace_back((*row)->value);
  }
  return names;
}

Result<std::vector<IndexListing>> LayoutBStore::listIndexes() {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  return scanIndexKeys(txn.get(), dbi(Table::kCatalog));
}

}  // namespace korvane::storage::layout_b
