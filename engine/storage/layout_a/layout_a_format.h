#pragma once
// Layout A byte formats: the tables, every key family, the edge record, the manifest,
// the stored form of a property value and its index form. Integers in keys are
// big-endian so LMDB's bytewise order is numeric order. Nothing here touches LMDB.
//
// Tables (WAL table tag in brackets):
//   unnamed [0]              "vb"+id -> label id (u32); "v"+id+name -> value;
//                            "e"+out+label+00+in+id -> edge record;
//                            "re"+in+label+00+out+id -> edge id; "ep"+id+name -> value;
//                            id counters, "_meta:wal_applied", policy, manifest
//   vertex_labels [1]        "l"+lowered label -> label id; "li"+label id -> label;
//   edge_labels [2]          label id+element id -> (vertex: label id, edge: out, in,
//                            weight); counters and format marks
//   indexed_properties [3]   kind+FF FF+name -> 01; FF+"index_format" -> version
//   property_index [4]       "I"+u16 name length+name+index form+id -> 01
//   _sys_users [none]        user name -> user record (never logged)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/property_value.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_a {

// The tables, numbered by their WAL tag; the user table has none.
enum class Table : std::uint8_t {
  kMain = 0,
  kVertexLabels = 1,
  kEdgeLabels = 2,
  kIndexedProperties = 3,
  kPropertyIndex = 4,
  kUsers = 5,
};
inline constexpr std::size_t kTableCount = 6;
inline constexpr std::string_view kTableNames[kTableCount] = {
    "", "vertex_labels", "edge_labels", "indexed_properties", "property_index", "_sys_users"};
// The table of a label kind.
inline Table labelTable(ElementKind kind) {
  return kind == ElementKind::kEdge ? Table::kEdgeLabels : Table::kVertexLabels;
}

// ---- keys of the unnamed table ----
inline constexpr std::string_view kVertexRowPrefix = "vb";
inline constexpr std::string_view kEdgeRowPrefix = "e";
inline constexpr std::string_view kReverseEdgePrefix = "re";
inline constexpr std::string_view kEdgePropertyPrefix = "ep";
inline constexpr char kVertexPropertyMark = 'v';
inline constexpr std::string_view kNextVertexIdKey = "_meta:next_vertex_id";
inline constexpr std::string_view kNextEdgeIdKey = "_meta:next_edge_id";
inline constexpr std::string_view kWalAppliedKey = "_meta:wal_applied";
inline constexpr std::string_view kAccessPolicyKey = "_meta:access_policy";
inline constexpr std::string_view kWriteExclusivePolicy = "mcp_write_exclusive";
inline constexpr std::string_view kManifestKey = "_sys:manifest";
// Marks a Layout B database; never present in a Layout A one.
inline constexpr std::string_view kLayoutBFormatKey = "_meta:storage_format";
// Present in databases whose 8-byte values are all integers (see ValueForm); read,
// never written.
inline constexpr std::string_view kValueFormatKey = "_meta:value_format";
inline constexpr std::string_view kValueFormatLengthFirst = "2";

std::string vertexRowKey(std::uint64_t id);          // 10 bytes
std::string vertexPropertyPrefix(std::uint64_t id);  // 9 bytes
std::string vertexPropertyKey(std::uint64_t id, std::string_view name);
std::string edgePropertyPrefix(std::uint64_t edgeId);  // 10 bytes
std::string edgePropertyKey(std::uint64_t edgeId, std::string_view name);
// "e"+out+label+00+in+id (label length + 26 bytes).
std::string forwardEdgeKey(std::uint64_t outId, std::string_view label, std::uint64_t inId,
                           std::uint64_t edgeId);
// "re"+in+label+00+out+id (label length + 27 bytes).
std::string reverseEdgeKey(std::uint64_t inId, std::string_view label, std::uint64_t outId,
                           std::uint64_t edgeId);
// The rows of one vertex in one direction: of one label when `label` is given
// (the label's 00 terminator included, so that "knows" never takes "knowsAbout";
// a label that itself holds a zero byte is compared whole by the scans), else of
// every label.
std::string adjacencyPrefix(Direction direction, std::uint64_t vertexId,
                            std::optional<std::string_view> label);

// A forward or reverse edge row key taken apart.
struct EdgeKeyParts {
  std::uint64_t outId = 0;
  std::uint64_t inId = 0;
  std::uint64_t edgeId = 0;
  std::string_view label;  // points into the key
};
inline constexpr std::size_t kForwardKeyFixedSize = 26;
inline constexpr std::size_t kReverseKeyFixedSize = 27;
// None when the key does not have the row's shape (too short, no 00 terminator).
std::optional<EdgeKeyParts> parseForwardKey(std::string_view key);
std::optional<EdgeKeyParts> parseReverseKey(std::string_view key);

// ---- label tables ----
inline constexpr std::string_view kNextLabelIdKey = "_meta:next_label_id";
inline constexpr std::string_view kVertexCountKey = "_meta:vertex_count";
inline constexpr std::string_view kEdgeCountKey = "_meta:edge_count";
inline constexpr std::string_view kLabelCounterPrefix = "_meta:lc:";
inline constexpr std::string_view kLabelFormatKey = "_meta:label_format";
inline constexpr std::string_view kLabelFormat = "u32";
inline constexpr std::string_view kLabelCountsKey = "_meta:label_counts";
inline constexpr std::string_view kLabelCountsDone = "1";
inline constexpr std::string_view kEdgeKeyFormatKey = "_meta:edge_key_format";
inline constexpr std::string_view kEdgeKeyFormat = "id";
inline constexpr std::uint32_t kMaxLabelId = 0xFFFFFF;
// The built-in label of a vertex without one; id 0, never registered.
inline constexpr std::string_view kDefaultVertexLabel = "vertex";
inline std::string_view countKeyOf(ElementKind kind) {
  return kind == ElementKind::kEdge ? kEdgeCountKey : kVertexCountKey;
}

std::string labelNameKey(std::string_view label);  // "l" + label with A-Z lowered
std::string labelReverseKey(std::uint32_t labelId);
std::string labelIndexKey(std::uint32_t labelId, std::uint64_t elementId);  // 12 bytes
std::string labelCounterKey(std::uint32_t labelId);                         // 13 bytes
inline constexpr std::size_t kLabelIndexKeySize = 12;

// ---- property indexes ----
inline constexpr std::uint8_t kIndexFormatVersion = 2;
std::string indexedPropertyKey(ElementKind kind, std::string_view name);
std::string indexFormatKey();  // FF + "index_format"
// The mark of an index that holds no row for some value of its key (see
// layout_a_index.cpp): lookups then do not trust it. First byte FF, so that the
// registration walks pass it over.
std::string incompleteIndexKey(std::string_view name);
// "I" + u16 name length + name; KeyTooLong for names of 65,536 bytes or more.
Result<std::string> indexRowPrefix(std::string_view name);

// ---- the edge record (value of a forward row) ----
// Current form, 25 bytes: id (BE), weight (LE double), timestamp (LE), flag. Old form,
// 16 bytes: id, weight (BE double). 8 to 15 bytes: an id alone.
inline constexpr std::size_t kEdgeRecordSize = 25;
inline constexpr std::size_t kOldEdgeRecordSize = 16;
struct EdgeRecordFields {
  std::uint64_t edgeId = 0;
  double weight = 0;
  std::int64_t timestamp = 0;
  bool hasProperties = false;
};
std::string encodeEdgeRecord(const EdgeRecordFields& fields);
// None for a record shorter than 8 bytes.
std::optional<EdgeRecordFields> parseEdgeRecord(std::string_view record);
// The value of an edge label index row: out, in, weight as a big-endian double.
std::string edgeLabelRowValue(std::uint64_t outId, std::uint64_t inId, double weight);

// ---- the manifest ("_sys:manifest", 14 bytes, little-endian) ----
inline constexpr std::size_t kManifestSize = 14;
inline constexpr std::uint32_t kSchemaVersion = 1;
struct Manifest {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::uint32_t pageSize = 0;
  std::uint16_t lmdbMajor = 0;
  std::uint16_t lmdbMinor = 0;
  std::uint16_t lmdbPatch = 0;
};
std::string encodeManifest(const Manifest& manifest);
// The caller has checked the size (at least 14 bytes).
Manifest decodeManifest(std::string_view bytes);

// ---- names ----
inline constexpr std::size_t kMaxNameBytes = 500;
inline constexpr std::size_t kMaxNameCodePoints = 128;
inline constexpr std::size_t kMaxEdgeLabelBytes = 255;
// At most 500 bytes (NameTooLong), valid UTF-8 (InvalidUtf8Name), at most 128 code
// points (NameTooLong). An empty name passes.
Result<void> checkName(std::string_view name);
// A label additionally must not be "i" (either case) 00 x y z (ReservedName): its name
// row would be the reverse row of another label.
Result<void> checkLabel(std::string_view label);

// ---- stored property values ----
// How 8-byte stored values are read. Integers are stored as 8 bytes without a kind
// byte; texts and symbolic values carry a kind byte (01, 1E).
//   kLegacy: the format's first-match rules, where the kind byte decides first (an
//     8-byte text stays a text). Every database this program creates.
//   kLengthFirst: an 8-byte value is always an integer. Databases that an earlier
//     build of this program marked with "_meta:value_format" = "2"; they never hold
//     an 8-byte text or symbolic value, and keep being written that way.
enum class ValueForm : std::uint8_t { kLegacy, kLengthFirst };

// The stored bytes of a value: null nothing; text 01+bytes; integer, long and ids 8
// bytes big-endian; float and double 03+8 bytes; boolean 04+00/01; symbolic 1E+bytes.
// ValueNotStorable for what would not read back as itself: in kLegacy an integer or
// id whose first byte is 01 or 1E; in kLengthFirst a 7-byte symbolic value (a 7-byte
// text takes the 4-byte text marker there); an empty symbolic value in both.
Result<std::string> serializeValue(const PropertyValue& value, ValueForm form);
// Every byte string decodes to some value: long and ids read back as integer, double
// as float.
PropertyValue deserializeValue(std::string_view bytes, ValueForm form);
// Stored-value equality: integers and doubles never equal each other.
bool propertyValueEquals(const PropertyValue& stored, const PropertyValue& value);

inline constexpr std::string_view kTextMarker{"\x01\x00\x00\x00", 4};
// `text` without a leading text marker (texts of 3 bytes or less keep it).
std::string_view withoutTextMarker(std::string_view text);

// ---- the index form ----
inline constexpr std::size_t kMaxIndexedValueBytes = 256;
// Texts 01+bytes; all four number kinds 02+sortable double; boolean 04+00/01; ids 8
// bytes; symbolic 1E+bytes; null nothing.
inline constexpr std::uint8_t kNumberIndexKind = 0x02;
std::string encodeIndexValue(const PropertyValue& value);
// The kind byte range scans stay within; none for null and ids.
std::optional<std::uint8_t> indexKindByte(const PropertyValue& value);
std::uint64_t sortableDoubleBits(double value);

// The printed form of failure lines: ".{ .string = { 104, 105 } }".
std::string describeValue(const PropertyValue& value);
std::string describeBytes(std::string_view bytes);  // "{ 1, 2, 3 }"

}  // namespace korvane::storage::layout_a
