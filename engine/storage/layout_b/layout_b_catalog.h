#pragma once
// Layout B catalog formats: user records under "user:" keys and the property index
// registrations under "idx:" keys of b_catalog.

#include <lmdb.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_b {

// "user:" + name; InvalidUsername for an empty name or one over 255 bytes.
Result<std::string> userCatalogKey(std::string_view name);

// The stored record: salt, SHA-256(salt followed by password), little-endian mask,
// name length, name (53 + n bytes). The name must already be checked.
std::string encodeUserRecord(std::string_view name,
                             std::span<const std::uint8_t, UserRecord::kSaltSize> salt,
                             std::string_view password, CapabilityMask mask);

// InvalidUserRecord unless the record is at least 53 bytes and exactly 53 + n.
Result<UserRecord> decodeUserRecord(std::string_view record);

// SHA-256 over the salt followed by the password.
std::array<std::uint8_t, UserRecord::kDigestSize> passwordDigest(
    std::span<const std::uint8_t, UserRecord::kSaltSize> salt, std::string_view password);

// The (element, property key) pair of every "idx:" catalog key, in key order. A
// labelled registration has two keys and so appears twice.
Result<std::vector<IndexListing>> scanIndexKeys(MDB_txn* txn, MDB_dbi catalog);

// "idx:" + element + ":" + label + ":" + key; an empty label gives the label-less
// entry. NoSpaceLeft when longer than 256 bytes.
inline constexpr std::size_t kIndexCatalogKeyCapacity = 256;
Result<std::string> indexCatalogKey(std::string_view element, std::string_view label,
                                    std::string_view propertyKey);

}  // namespace korvane::storage::layout_b
