#pragma once
// The small value types that the storage interfaces share: layouts, scan items,
// scan positions, capability flags, label counts, user records and commit marks.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/dassert.h"
#include "base/error.h"

namespace korvane::storage {

// The on-disk layout of a database. The number is also the format number of the
// database's write-ahead log.
enum class StorageLayout : std::uint8_t {
  kLayoutA = 1,
  kLayoutB = 2,
};

// The layout a `--layout` text selects: "modern", "b", "layout_b" and "layout_b_v3"
// give Layout B; "legacy" and "legacy_v2" give Layout A and print the deprecation
// warning on standard error; anything else is UnknownLayoutFormat.
Result<StorageLayout> parseLayoutOption(std::string_view text);

// The warning printed when the old layout is chosen by option.
inline constexpr std::string_view kLegacyLayoutWarning =
    "warning: --layout legacy is deprecated; legacy storage format will be removed in a future "
    "release";

enum class Direction : std::uint8_t { kOut = 0, kIn = 1 };

// The committed state a read transaction sees: which opening of the store's
// environment it reads (a number never used twice in this process, so a store
// deleted and made again, or an environment reloaded from a replaced file, never
// repeats a mark) and the id of the last transaction committed, by any process, when
// it began. Two reads with equal marks read equal data.
struct CommitMark {
  std::uint64_t opening = 0;
  std::uint64_t transaction = 0;
  bool operator==(const CommitMark&) const = default;
};

// A new opening number for CommitMark.
std::uint64_t nextStoreOpening();

enum class ElementKind : std::uint8_t { kVertex = 0, kEdge = 1 };

// Six one-byte flags. Flag 1: when set, neighbour ids pulled from adjacency need no
// `vertexExists` check (the layout never leaves dangling edges).
//
// Beside them, `idOrderedVertexScans`: `vertices` and `verticesByLabel` yield ids in
// ascending order, and a bookmark made by `ScanBookmark::afterVertex(id)` resumes
// them just after that id.
struct Capabilities {
  std::array<std::uint8_t, 6> flags{};
  bool idOrderedVertexScans = false;

  bool neighboursAlwaysExist() const { return flags[1] != 0; }
  bool vertexScansResumeAfterId() const { return idOrderedVertexScans; }

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};
inline constexpr Capabilities kLayoutACapabilities{{1, 0, 0, 0, 0, 1}, false};
inline constexpr Capabilities kLayoutBCapabilities{{1, 1, 1, 1, 1, 0}, true};
// What a caller assumes of a store that does not answer `capabilities`.
inline constexpr Capabilities kDefaultCapabilities{{0, 0, 0, 0, 0, 1}, false};

// LMDB's own default number of reader slots.
inline constexpr std::uint32_t kLmdbDefaultReaderSlots = 126;

// The edge property that both layouts keep in the edge's own row.
inline constexpr std::string_view kWeightKey = "weight";

// One edge of a vertex in one direction.
struct AdjacencyEntry {
  std::uint64_t neighbourId = 0;
  std::uint64_t edgeId = 0;
  double weight = 0;  // 0 when the edge has none
};

struct EdgeEntry {
  std::uint64_t edgeId = 0;
  std::uint64_t outVertexId = 0;
  std::uint64_t inVertexId = 0;
  double weight = 0;           // 0 when the edge has none
  std::int64_t timeField = 0;  // Layout A only; Layout B leaves 0
  std::string label;
  bool present = true;
};

// A caller-owned paging position for the scans that take one. A scan given a
// bookmark with a stored position resumes just after it.
//   - Layout A stops after a page of rows, stores the last row's key and sets `more`.
//   - Layout B never stops early: after every row it yields, the bookmark holds that
//     row's position with `more` set, and at the end of the scan `more` is cleared
//     (the position stays). A caller may stop anywhere and resume from the bookmark,
//     in the same transaction or a later one, and gets every later row once.
// Positions are whole scan keys of the layout; only the layout that wrote one reads
// it.
struct ScanBookmark {
  // LMDB's largest key, so that a position is never a cut key that could repeat rows.
  static constexpr std::size_t kKeyCapacity = 511;
  std::array<std::uint8_t, kKeyCapacity> key{};
  std::uint16_t length = 0;  // 0: no position stored
  std::uint8_t more = 0;

  std::string_view keyView() const { return {reinterpret_cast<const char*>(key.data()), length}; }
  // Stores `bytes` (at most kKeyCapacity of them) as the position.
  void store(std::string_view bytes) {
    KORVANE_DASSERT(bytes.size() <= kKeyCapacity);
    length = static_cast<std::uint16_t>(std::min(bytes.size(), kKeyCapacity));
    std::copy_n(bytes.data(), length, key.data());
  }
  void clear() { *this = ScanBookmark(); }

  // A position just after vertex `id` for the vertex scans of a store whose
  // capabilities say `vertexScansResumeAfterId`.
  static ScanBookmark afterVertex(std::uint64_t id) {
    ScanBookmark bookmark;
    for (int i = 0; i < 8; ++i) bookmark.key[i] = static_cast<std::uint8_t>(id >> (56 - 8 * i));
    bookmark.length = 8;
    bookmark.more = 1;
    return bookmark;
  }
};

struct LabelCount {
  std::string label;
  std::uint64_t count = 0;
};

struct VertexRecord {
  std::uint64_t id = 0;
  std::string label;
};

// The stored record of a Layout A edge.
struct EdgeRecord {
  std::uint64_t edgeId = 0;
  double weight = 0;
  std::int64_t timeField = 0;
  bool hasOtherProperties = false;
};

// One registered property index as `listIndexes` reports it.
struct IndexListing {
  std::string element;  // "vertex" or "edge"
  std::string propertyKey;
};

// Capability masks of users. The storage layer stores and returns them without
// interpreting them.
using CapabilityMask = std::uint32_t;
inline constexpr CapabilityMask kCapabilityRead = 1;
inline constexpr CapabilityMask kCapabilityWrite = 2;
inline constexpr CapabilityMask kCapabilityAdmin = 0x7fffffff;

// A decoded user record. Stored form (53 + n bytes): 16-byte salt, 32-byte SHA-256
// of salt followed by password, u32 little-endian mask, one length byte n, n name
// bytes. Names are 1..255 bytes.
struct UserRecord {
  static constexpr std::size_t kSaltSize = 16;
  static constexpr std::size_t kDigestSize = 32;
  static constexpr std::size_t kHeaderSize = 53;
  static constexpr std::size_t kMaxNameSize = 255;

  std::string name;
  std::array<std::uint8_t, kSaltSize> salt{};
  std::array<std::uint8_t, kDigestSize> digest{};
  CapabilityMask mask = 0;
};

}  // namespace korvane::storage

namespace korvane::storage {

// Catalog keys local to one server ("user:", "meta:", "_meta:" and anything after
// them). Writes to them are never recorded in the write-ahead log.
inline bool isReservedKey(std::string_view key) {
  return key.starts_with("user:") || key.starts_with("meta:") || key.starts_with("_meta:");
}

}  // namespace korvane::storage
