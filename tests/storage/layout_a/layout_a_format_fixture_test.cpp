// A Layout A database written row by row, byte for byte as the format lays it out
// (tables, keys, stored values, counters, marks, index rows), opens, reads and
// indexes as the database this program writes with the same graph; and what this
// program writes is exactly those rows. Values of the widths the format's reading
// rules care about are in it: a 7-byte text and a 7-byte symbolic value (8 stored
// bytes each, like an integer).

#include <gtest/gtest.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>

#include "engine/storage/layout_a/layout_a_store.h"
#include "storage/lmdb_fixture.h"
#include "support/temp_dir.h"

namespace korvane::storage::layout_a {
namespace {

namespace fs = std::filesystem;
using testing::hexBytes;
using testing::RawTables;

// Builds one small graph twice, once as hand-spelled raw rows and once through the store, and
// demands that both databases hold equal rows and give equal answers. The raw rows go straight
// into an LMDB environment, while the second graph passes through a write transaction. After the
// raw comparison both folders are opened as stores, and their answers are flattened to text lines
// that are also checked against a literal list. The calls that build the graph must keep their
// order, because the raw rows fix the ids 1 and 2 for the vertices and 1 for the edge.
constexpr const char* kTables[] = {
    "", "_sys_users", "edge_labels", "indexed_properties", "property_index", "vertex_labels"};

// Emits the highest byte first, so that ids inside keys sort numerically under LMDB's bytewise
// order. The cast keeps the low eight bits of each shift: be(4, 2) gives 00 04. `bytes` must not
// exceed 8, or the shift would reach the width of the type.
std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}
// Lowest byte first, as the manifest and the forward edge row need: le(1, 4) gives 01 00 00 00.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// The manifest of this environment: schema 1, page size, LMDB version, little-endian.
std::string manifest() {
  int major = 0, minor = 0, patch = 0;
  // Asked at run time, so the expected row follows the LMDB library and the page size of the
  // machine running the test.
  mdb_version(&major, &minor, &patch);
  // The fields take 4 + 4 + 2 + 2 + 2 = 14 bytes; a page size of 4096 becomes 00 10 00 00.
  return le(1, 4) + le(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), 4) + le(major, 2) +
         le(minor, 2) + le(patch, 2);
}

// Two people, "Charlie" (7 bytes) and "ann", one "knows" edge from the first to the
// second with weight 2.5, timestamp 1700000000 and "since" 2020, and an index on
// "name".
RawTables formatFixture() {
  // Vertex ids and edge ids are counted separately, as are the two kinds of label, so equal
  // numbers here do not clash.
  const std::string v1 = be(1, 8), v2 = be(2, 8), e1 = be(1, 8), person = be(1, 4),
                    knows = be(1, 4);
  const std::string charlie = hexBytes("01 43 68 61 72 6c 69 65");
  RawTables t;
  // Integers are stored as eight bare bytes, while the other values start with a kind byte.
  // Literals such as "\x1e" stay apart from the text after them because a hex escape would swallow
  // following hex digits. The id counters hold the last id given out: 2 after two vertices. The
  // weight has no "ep" row of its own, but the timestamp appears both there and in the forward
  // row.
  t[""] = {
      {"vb" + v1, person},
      {"vb" + v2, person},
      {"v" + v1 + "name", charlie},
      {"v" + v1 + "age", be(42, 8)},
      {"v" + v1 + "score", "\x03" + be(std::bit_cast<std::uint64_t>(1.5), 8)},
      {"v" + v1 + "ok", hexBytes("04 01")},
      {"v" + v1 + "expr", "\x1e" + std::string("1234567")},
      {"v" + v2 + "name", "\x01" + std::string("ann")},
      {"v" + v2 + "age", be(31, 8)},
      // Forward row: edge id, weight little-endian, timestamp, has-properties.
      {"e" + v1 + "knows" + std::string(1, '\0') + v2 + e1,
       e1 + le(std::bit_cast<std::uint64_t>(2.5), 8) + le(1700000000, 8) + "\x01"},
      {"re" + v2 + "knows" + std::string(1, '\0') + v1 + e1, e1},
      {"ep" + e1 + "timestamp", be(1700000000, 8)},
      {"ep" + e1 + "since", be(2020, 8)},
      {"_meta:next_vertex_id", be(2, 8)},
      {"_meta:next_edge_id", be(1, 8)},
      {"_sys:manifest", manifest()},
  };
  // Names map to ids and back, and a key of label id plus vertex id records membership. The counts
  // must agree with those membership rows, here two.
  t["vertex_labels"] = {
      {"lperson", person},
      {"li" + person, "person"},
      {"_meta:next_label_id", be(1, 4)},
      {person + v1, person},
      {person + v2, person},
      {"_meta:vertex_count", be(2, 8)},
      {"_meta:lc:" + person, be(2, 8)},
      {"_meta:label_format", "u32"},
      {"_meta:label_counts", "1"},
  };
  // The row under label id plus edge id holds both end points and the weight, this time
  // big-endian, unlike the forward row.
  t["edge_labels"] = {
      {"lknows", knows},
      {"li" + knows, "knows"},
      {"_meta:next_label_id", be(1, 4)},
      {knows + e1, v1 + v2 + be(std::bit_cast<std::uint64_t>(2.5), 8)},
      {"_meta:edge_count", be(1, 8)},
      {"_meta:lc:" + knows, be(1, 8)},
      {"_meta:label_format", "u32"},
      {"_meta:label_counts", "1"},
      {"_meta:edge_key_format", "id"},
  };
  // The explicit length 3 is needed because the key starts with a zero byte, which would otherwise
  // end the literal at once.
  t["indexed_properties"] = {
      {std::string("\x00\xff\xff", 3) + "name", "\x01"},
      {"\xff" + std::string("index_format"), "\x02"},
  };
  // The two-byte length before the property name gives 49 00 04 and then "name". The vertex id
  // closes the row key, so vertices sharing a value still get separate rows.
  const std::string namePrefix = "I" + be(4, 2) + "name";
  t["property_index"] = {
      {namePrefix + charlie + v1, "\x01"},
      {namePrefix + "\x01" + "ann" + v2, "\x01"},
  };
  t["_sys_users"] = {};
  return t;
}

std::unique_ptr<layout_a::LayoutAStore> openStore(const fs::path& folder) {
  OpenOptions options;
  options.folder = folder.string();
  options.mapSize = 64ull << 20;
  auto opened = layout_a::LayoutAStore::open(options);
  EXPECT_TRUE(opened) << errorName(opened.error());
  // EXPECT_TRUE records a failed open but does not stop, so null is returned and the caller has to
  // assert on it.
  return opened ? std::move(*opened) : nullptr;
}

// Returns void because the ASSERT macros leave the function with a bare return.
void writeTheSameGraph(layout_a::LayoutAStore& store) {
  Transaction txn = store.beginWrite().value();
  const std::uint64_t a = store.addVertex(txn, "person").value();
  const std::uint64_t b = store.addVertex(txn, "person").value();
  // 42 goes in as an integer and 31 as a long, yet both must end up as the same kind of eight-byte
  // row.
  const std::vector<std::pair<std::uint64_t, PropertyEntry>> properties = {
      {a, {"name", PropertyValue::ofString("Charlie")}},
      {a, {"age", PropertyValue::ofInteger(42)}},
      {a, {"score", PropertyValue::ofDouble(1.5)}},
      {a, {"ok", PropertyValue::ofBoolean(true)}},
      {a, {"expr", PropertyValue::ofSymbolic("1234567")}},
      {b, {"name", PropertyValue::ofString("ann")}},
      {b, {"age", PropertyValue::ofLong(31)}},
  };
  for (const auto& [id, p] : properties) {
    auto set = store.setProperty(txn, id, p.key, p.value);
    ASSERT_TRUE(set) << p.key << ": " << errorName(set.error());
  }
  const std::vector<PropertyEntry> edgeProperties = {
      {"weight", PropertyValue::ofDouble(2.5)},
      {"timestamp", PropertyValue::ofInteger(1700000000)},
      {"since", PropertyValue::ofInteger(2020)}};
  ASSERT_TRUE(store.addEdge(txn, a, b, "knows", edgeProperties));
  // Registered after the vertices exist, so the two index rows can only come from indexing data
  // already present in this transaction.
  ASSERT_TRUE(store.registerIndex(txn, "vertex", "", "name"));
  ASSERT_TRUE(store.commit(txn));
}

// Integer and long share one prefix, as do float and double, since the stored bytes do not tell
// them apart. Text and symbolic keep different prefixes, so a mix-up between them shows.
std::string text(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::kString: return "text:" + value.bytes();
    case PropertyKind::kSymbolic: return "symbolic:" + value.bytes();
    case PropertyKind::kInteger:
    case PropertyKind::kLong: return "int:" + std::to_string(value.asInt());
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return "real:" + std::to_string(value.asDouble());
    case PropertyKind::kBoolean: return value.asBool() ? "true" : "false";
    default: return std::string(propertyKindName(value.kind()));
  }
}

template <class T>
std::vector<T> drainIterator(Result<StoreIteratorPtr<T>> iterator) {
  std::vector<T> items;
  EXPECT_TRUE(iterator) << errorName(iterator.error());
  if (!iterator) return items;
  // The result is tested before the optional inside it; an empty optional marks the end.
  for (auto item = (*iterator)->next(); item && *item; item = (*iterator)->next()) {
    items.push_back(std::move(**item));
  }
  return items;
}

// Everything the store answers about the graph, one line per answer.
std::vector<std::string> readEverything(layout_a::LayoutAStore& store) {
  std::vector<std::string> lines;
  // One read transaction serves all the questions, so the answers come from a single snapshot.
  Transaction txn = store.beginRead().value();
  lines.push_back("vertices " + std::to_string(store.vertexCount(txn).value()) + " edges " +
                  std::to_string(store.edgeCount(txn).value()));
  for (std::uint64_t id : drainIterator(store.vertices(txn, nullptr))) {
    lines.push_back("vertex " + std::to_string(id) + " " + store.getVertex(txn, id)->label);
    for (const std::string& key : drainIterator(store.vertexPropertyKeys(txn, id))) {
      lines.push_back("  " + key + "=" + text(*store.getVertexProperty(txn, id, key).value()));
    }
    for (const EdgeEntry& e : drainIterator(store.outEdges(txn, id, "", nullptr))) {
      lines.push_back("  out " + e.label + " -> " + std::to_string(e.inVertexId) + " weight " +
                      std::to_string(e.weight));
      // These come from the "ep" rows, so the weight is missing here and is printed on the edge's
      // own line instead.
      for (const PropertyEntry& p : drainIterator(store.edgeProperties(txn, e.edgeId))) {
        lines.push_back("    " + p.key + "=" + text(p.value));
      }
    }
  }
  auto found = [&](PredicateKind predicate, PropertyValue value) {
    auto ids = drainIterator(
        store.findVerticesByProperty(txn, "name", predicate, value, nullptr, nullptr));
    std::string line = "found";
    for (std::uint64_t id : ids) line += " " + std::to_string(id);
    return line;
  };
  lines.push_back(found(PredicateKind::kEq, PropertyValue::ofString("Charlie")));
  lines.push_back(found(PredicateKind::kEq, PropertyValue::ofString("ann")));
  // Matches both names, since bytewise "C" (43) and "a" (61) both sort below "b" (62).
  lines.push_back(found(PredicateKind::kLt, PropertyValue::ofString("b")));
  lines.push_back(found(PredicateKind::kStartingWith, PropertyValue::ofString("Ch")));
  // Only "name" is indexed, so this lookup has to work without index rows, and the double 31.0 has
  // to find the stored integer 31.
  auto byKey = store.findVertexByKey(txn, "age", PropertyValue::ofDouble(31.0));
  lines.push_back("age 31.0: " + (byKey && *byKey ? std::to_string(**byKey) : "none"));
  store.abort(txn);
  return lines;
}

TEST(LayoutAFormatFixture, FilesOfTheFormatOpenReadAndIndexAsThisProgramsOwn) {
  korvane::testing::TempDir dir;
  const fs::path byFormat = dir / "by_format";
  const fs::path byProgram = dir / "by_program";
  fs::create_directories(byFormat);
  testing::writeRawEnv(byFormat.string(), formatFixture());
  {
    // The inner scope closes this store before its folder is read raw, because LMDB must not have
    // one environment open twice in a process.
    auto store = openStore(byProgram);
    ASSERT_TRUE(store);
    writeTheSameGraph(*store);
  }

  // Row for row the same bytes (LMDB's own entries naming the tables aside).
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    auto written = testing::readRawTable(byProgram.string(), table);
    auto fixture = testing::readRawTable(byFormat.string(), table);
    ASSERT_TRUE(written && fixture);
    // LMDB keeps named tables as entries of the main table, with values that describe their pages
    // and may differ between equal databases.
    for (const char* name : kTables) {
      if (*name != '\0') written->erase(name);
      if (*name != '\0') fixture->erase(name);
    }
    EXPECT_EQ(*written, *fixture);
  }

  auto fromFormat = openStore(byFormat);
  auto fromProgram = openStore(byProgram);
  ASSERT_TRUE(fromFormat && fromProgram);
  // Under the length-first form the eight bytes of "Charlie" would read back as an integer.
  EXPECT_EQ(fromFormat->valueForm(), layout_a::ValueForm::kLegacy);
  const auto expected = readEverything(*fromProgram);
  EXPECT_EQ(readEverything(*fromFormat), expected);
  // Pins the answers themselves, since two stores that misread the rows alike would still agree
  // with each other.
  const std::vector<std::string> spelledOut = {
      "vertices 2 edges 1",
      "vertex 1 person",
      "  age=int:42",
      "  expr=symbolic:1234567",
      "  name=text:Charlie",
      "  ok=true",
      "  score=real:1.500000",
      "  out knows -> 2 weight 2.500000",
      "    since=int:2020",
      "    timestamp=int:1700000000",
      "vertex 2 person",
      "  age=int:31",
      "  name=text:ann",
      "found 1",
      "found 2",
      "found 1 2",
      "found 1",
      "age 31.0: 2",
  };
  EXPECT_EQ(expected, spelledOut);
}

}  // namespace
}  // namespace korvane::storage::layout_a
