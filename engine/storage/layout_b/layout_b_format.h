#pragma once
// Layout B byte formats: element ids, table keys, adjacency rows, index rows and
// the two order-preserving forms of a property value. Integers in keys are
// big-endian so LMDB's bytewise order is numeric order. Nothing here touches LMDB.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/property_value.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_b {

inline constexpr std::string_view kStorageFormat = "layout_b_v3";
inline constexpr std::string_view kStorageVersion = "v3.0";
inline constexpr std::string_view kStorageFormatKey = "_meta:storage_format";  // unnamed table
inline constexpr std::string_view kCatalogFormatKey = "meta:storage_format";
inline constexpr std::string_view kCatalogVersionKey = "meta:storage_version";
inline constexpr std::string_view kWalAppliedKey = "_meta:wal_applied";
inline constexpr std::string_view kUserKeyPrefix = "user:";
inline constexpr std::string_view kIndexKeyPrefix = "idx:";
inline constexpr std::string_view kVertexCounter = "v_counter";
inline constexpr std::string_view kEdgeCounter = "e_counter";
inline constexpr std::string_view kNextIdKey = "next_id";
// Catalog key a bulk load sets while its edges are committed ahead of their link rows
// (it writes every link at its end, in key order): the first edge counter of the load,
// big-endian. It is logged like the edges, and removed with the load's last links; a
// store opened with it present writes the missing links first
// (LayoutBStore::completeInterruptedLoad).
inline constexpr std::string_view kLoadLinksKey = "load:links_from";

// Table tags in the write-ahead log; tag 0 is the unnamed table, which is never
// logged. The order is also the order the tables are opened in.
enum class Table : std::uint8_t {
  kUnnamed = 0,
  kIds = 1,
  kVertexLabelDict = 2,
  kEdgeLabelDict = 3,
  kVertexPropertyDict = 4,
  kEdgePropertyDict = 5,
  kVertices = 6,
  kEdges = 7,
  kLinks = 8,
  kVertexProperties = 9,
  kEdgeProperties = 10,
  kVertexIndex = 11,
  kEdgeIndex = 12,
  kCatalog = 13,
};
inline constexpr std::size_t kTableCount = 14;  // the unnamed table and thirteen named ones
// LMDB names of the tables, indexed by tag (the unnamed table has none).
inline constexpr std::string_view kTableNames[kTableCount] = {
    "",        "b_ids",      "b_vl_dict", "b_el_dict", "b_vp_dict", "b_ep_dict", "b_v_tbl",
    "b_e_tbl", "b_link_tbl", "b_vp_tbl",  "b_ep_tbl",  "b_v_idx",   "b_e_idx",   "b_catalog"};

// Element ids: label id (1..32767) in bits 63..48, counter (1..2^48-1) below.
inline constexpr std::uint64_t kMaxCounter = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint16_t kMaxLabelId = 32767;
// Composes an id, checking in this order: LabelIdZero, LabelIdOverflow, CounterZero,
// CounterOverflow.
Result<std::uint64_t> composeId(std::uint32_t labelId, std::uint64_t counter);
inline std::uint16_t labelIdOf(std::uint64_t id) {
  return static_cast<std::uint16_t>((id >> 48) & 0x7FFF);
}
inline std::uint64_t counterOf(std::uint64_t id) { return id & kMaxCounter; }
// A counter as link and index rows end with it: six big-endian bytes at `bytes`.
std::uint64_t loadCounter48(const char* bytes);

// Names for dictionaries: at most 500 bytes and 128 code points of valid UTF-8. An
// empty name is EmptyName; "next_id" and names beginning with a zero byte collide
// with the dictionary's control and reverse rows and are ReservedName.
inline constexpr std::size_t kMaxNameBytes = 500;
inline constexpr std::size_t kMaxNameCodePoints = 128;
Result<void> checkName(std::string_view name);
// Only the collisions (used where names are looked up, not created).
bool isReservedDictionaryName(std::string_view name);

// Keys.
std::string u64Key(std::uint64_t id);                                    // b_v_tbl, b_e_tbl
std::string propertyRowKey(std::uint64_t id, std::uint16_t propertyId);  // b_vp_tbl, b_ep_tbl
std::string dictReverseKey(std::uint16_t id);                            // 0x00 + u16
std::string edgeRowValue(std::uint64_t outVertexId, std::uint64_t inVertexId);  // b_e_tbl value

// Adjacency rows of b_link_tbl (25 bytes): vertex, direction (1 out, 2 in), edge label
// id, other vertex, edge counter (6 bytes).
inline constexpr std::size_t kLinkRowSize = 25;
inline constexpr std::uint8_t kLinkOut = 1;
inline constexpr std::uint8_t kLinkIn = 2;
std::string linkRow(std::uint64_t vertexId, std::uint8_t direction, std::uint64_t otherVertexId,
                    std::uint64_t edgeId);
struct LinkRow {
  std::uint64_t vertexId;
  std::uint8_t direction;
  std::uint16_t edgeLabelId;
  std::uint64_t otherVertexId;
  std::uint64_t edgeId;
};
std::optional<LinkRow> parseLinkRow(std::string_view row);
// The row value of a bulk-loaded link: the weight's 8 bytes little-endian, or nothing
// for a weight of 0.0 or -0.0 (a NaN is a weight).
std::string_view linkRowValue(std::uint64_t weightBits, char (&buffer)[8]);

// Storage form: one kind byte and a payload; sorts by kind, then by value.
inline constexpr std::uint8_t kFormNull = 0x00;
inline constexpr std::uint8_t kFormFalse = 0x01;
inline constexpr std::uint8_t kFormTrue = 0x02;
inline constexpr std::uint8_t kFormInteger = 0x03;
inline constexpr std::uint8_t kFormReal = 0x04;
inline constexpr std::uint8_t kFormText = 0x05;
inline constexpr std::uint8_t kFormId = 0x06;
inline constexpr std::uint8_t kFormSymbolic = 0x07;

// Writes the storage form into `out`; BufferTooSmall when it does not fit (texts are
// cut to the buffer; callers size it to the value).
Result<std::size_t> encodeSortableValue(const PropertyValue& value, std::span<std::uint8_t> out);
// The storage form as a fresh string, never cut.
std::string sortableValue(const PropertyValue& value);
// None for malformed bytes (empty, short, unknown kind).
std::optional<PropertyValue> decodeSortableValue(std::string_view bytes);

// The storage form of one value to be written: encoded into a fixed buffer, without
// allocating, when it fits, else into a string of its own. The view `encode` gives
// lives as long as this object and the next `encode`.
class StorageForm {
 public:
  Result<std::string_view> encode(const PropertyValue& value);

 private:
  std::array<std::uint8_t, 512> buffer_;
  std::string longForm_;
};

// Index form: all numbers share kind 0x03 and sort by numeric value; texts and
// symbolic values are cut to the buffer size minus one. Never fails for a buffer of
// at least 9 bytes (a shorter one gets what fits and the length written).
std::size_t encodeIndexValue(const PropertyValue& value, std::span<std::uint8_t> out);

// Index rows (keys of b_v_idx and b_e_idx): label id, property id, index form (at
// most 501 bytes), element counter (6 bytes). At most 511 bytes.
inline constexpr std::size_t kIndexValueCapacity = 501;
inline constexpr std::size_t kIndexRowCapacity = 511;
std::size_t buildIndexRow(std::uint16_t labelId, std::uint16_t propertyId,
                          const PropertyValue& value, std::uint64_t counter,
                          std::span<std::uint8_t, kIndexRowCapacity> out);

// The order-preserving transform of a double's bits (sign bit flipped for
// non-negative values, all bits inverted for negative ones), and back.
std::uint64_t sortableDoubleBits(double value);
double doubleFromSortableBits(std::uint64_t bits);

}  // namespace korvane::storage::layout_b
