// Vertices, edges, adjacency, properties, scans and counts of a Layout B store,
// with the log attached as a database runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal.h"
#include "storage/lmdb_fixture.h"
#include "store_fixture.h"

namespace korvane::storage::layout_b {
namespace {

using storage::testing::hexBytes;
using namespace std::string_literals;

// Reads an iterator to its end. Failure can come at two levels, when the iterator is opened and at
// each step, and both are recorded as test failures while the items read so far are returned. An
// empty optional inside a successful result marks the end, which is why the loop tests item first
// and *item second.
template <class T>
std::vector<T> drain(Result<StoreIteratorPtr<T>> iterator) {
  std::vector<T> items;
  if (!iterator) {
    ADD_FAILURE() << errorName(iterator.error());
    return items;
  }
  for (;;) {
    auto item = (*iterator)->next();
    if (!item) {
      ADD_FAILURE() << errorName(item.error());
      return items;
    }
    if (!*item) break;
    items.push_back(std::move(**item));
  }
  // The end stays the end.
  auto after = (*iterator)->next();
  EXPECT_TRUE(after && !*after);
  return items;
}

std::vector<std::uint64_t> edgeIdsOf(const std::vector<EdgeEntry>& edges) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : edges) ids.push_back(e.edgeId);
  return ids;
}

// Drops the value of a result and keeps its error, so that calls returning different types can sit
// in one array of Result<void>.
template <class T>
Result<void> withoutValue(const Result<T>& result) {
  if (!result) return fail(result.error());
  return {};
}

// Composes an id as the label in the high 16 bits and the counter in the low 48, so id(3, 7) is
// 0x0003000000000007. There is no range check, so callers must pass parts that fit.
constexpr std::uint64_t id(std::uint64_t labelId, std::uint64_t counter) {
  return labelId << 48 | counter;
}

// Opens a store with its log attached and keeps one write transaction open in txn, which the
// helpers and tests use. A test that ends txn itself must replace it or set it to null, because
// TearDown aborts whatever it still holds.
class LayoutBGraphTest : public storage::testing::StoreFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside openStore returns only from that function. The wrapper makes SetUp
    // stop too, before it uses a store that was not opened.
    ASSERT_NO_FATAL_FAILURE(openStore());
    auto log = openWalForStore(*store, store->path());
    ASSERT_TRUE(log) << errorName(log.error());
    wal = std::move(*log);
    // The log is attached before the first write transaction begins, so all writes of the tests
    // are made with it in place.
    store->attachWal(wal.get());
    txn = store->beginWrite().value();
  }
  void TearDown() override {
    // An open transaction has to end before the base class tears down the store.
    if (txn) store->abort(txn);
    StoreFixture::TearDown();
  }

  // Ends the open write transaction and starts another one.
  void commitAndContinue() {
    ASSERT_TRUE(store->commit(txn));
    // Instructions are counted per transaction. Tests call this helper before a step so that
    // instructionCount() covers only that step.
    txn = store->beginWrite().value();
  }

  std::uint64_t vertex(std::string_view label) {
    auto v = store->addVertex(txn, label);
    EXPECT_TRUE(v) << errorName(v.error());
    // Zero marks failure and cannot be mistaken for an id, because ids with label 0 are refused.
    return v.value_or(0);
  }
  std::uint64_t edge(std::uint64_t out, std::uint64_t in, std::string_view label,
                     std::vector<PropertyEntry> properties = {}) {
    auto e = store->addEdge(txn, out, in, label, properties);
    EXPECT_TRUE(e) << errorName(e.error());
    return e.value_or(0);
  }
  // Tells a missing row (nullopt) from a row with an empty value (""). The difference matters
  // because vertex rows and unweighted link rows have empty values.
  std::optional<std::string> raw(Table table, std::string_view key) {
    auto value = store->get(txn, table, key);
    EXPECT_TRUE(value);
    if (!value || !*value) return std::nullopt;
    return std::string(**value);
  }
  // Every key of a table, in order.
  std::vector<std::string> keys(Table table) {
    // Walks the table with an LMDB cursor instead of the store's own scans, so leftover rows show
    // up even if those scans would pass over them. An empty table ends the loop at MDB_FIRST and
    // gives an empty list. Keys are copied because LMDB's pointers do not outlast later writes.
    std::vector<std::string> out;
    MDB_cursor* cursor = nullptr;
    EXPECT_EQ(mdb_cursor_open(txn, store->dbi(table), &cursor), MDB_SUCCESS);
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      out.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
    }
    mdb_cursor_close(cursor);
    return out;
  }
  // Writes the catalog row that marks a key as indexed, for example "idx:vertex::name". It builds
  // no index rows for values already stored; those appear when the property is next set.
  void registerIndexKey(std::string_view element, std::string_view key) {
    ASSERT_TRUE(store->walPut(txn, Table::kCatalog,
                              std::string("idx:") + std::string(element) + "::" + std::string(key),
                              "\x01"));
  }

  // The store receives only a raw pointer to the log, so this owner must keep it alive for as long
  // as the store writes.
  std::unique_ptr<Wal> wal;
  // Null while no transaction is open.
  Transaction txn = nullptr;
};

TEST_F(LayoutBGraphTest, IdsAndRowsOfNewVerticesAndEdges) {
  // Vertex labels and edge labels, vertex and edge counters are numbered apart.
  EXPECT_EQ(vertex("a"), 0x0001000000000001u);
  // The first edge gets the same number as the first vertex, label 1 and counter 1. The two ids do
  // not clash because vertices and edges live in separate tables.
  EXPECT_EQ(edge(id(1, 1), id(1, 1), "e"), 0x0001000000000001u);

  // Vertex of label 3 and counter 7, and vertex of label 2 and counter 9.
  vertex("b");
  vertex("c");
  for (int i = 0; i < 3; ++i) vertex("c");
  // The vertex counter runs on across labels. "a", "b" and "c" took 1 to 3 and the loop took 4 to
  // 6, so this one gets 7 under label 3. The next "b" takes 8 and the one after it 9 under label
  // 2.
  const std::uint64_t from = vertex("c");
  vertex("b");
  const std::uint64_t to = vertex("b");
  ASSERT_EQ(from, id(3, 7));
  ASSERT_EQ(to, id(2, 9));
  EXPECT_EQ(raw(Table::kVertices, hexBytes("00 03 00 00 00 00 00 07")), "");

  edge(from, to, "e");
  edge(to, from, "e");
  const std::uint64_t e = edge(from, to, "e");
  // Fourth edge overall, all of them with the single label "e".
  ASSERT_EQ(e, id(1, 4));
  // An edge row holds the out vertex and then the in vertex, 8 bytes each. The edge's label is not
  // repeated there because it is part of the id.
  EXPECT_EQ(raw(Table::kEdges, u64Key(e)),
            hexBytes("00 03 00 00 00 00 00 07 00 02 00 00 00 00 00 09"));
  EXPECT_EQ(raw(Table::kLinks, hexBytes("00 03 00 00 00 00 00 07 01 00 01 00 02 00 00 00 00 00 09 "
                                        "00 00 00 00 00 04")),
            "");
  EXPECT_EQ(raw(Table::kLinks, hexBytes("00 02 00 00 00 00 00 09 02 00 01 00 03 00 00 00 00 00 07 "
                                        "00 00 00 00 00 04")),
            "");
}

TEST_F(LayoutBGraphTest, AnEdgeToAMissingVertexIsRefusedBeforeAnyWrite) {
  const std::uint64_t v = vertex("person");
  commitAndContinue();
  const std::uint64_t missing = id(1, 99);
  // The missing vertex is tried at either end, since checking only one of them would let a
  // half-connected edge in.
  EXPECT_EQ(store->addEdge(txn, v, missing, "knows", {}).error(), Error::EndpointNotFound);
  EXPECT_EQ(store->addEdge(txn, missing, v, "knows", {}).error(), Error::EndpointNotFound);
  // The endpoints are checked before a label id or a counter is handed out. A refused edge
  // therefore leaves no instruction, no dictionary entry and no counter row.
  EXPECT_EQ(store->instructionCount(), 0u);
  EXPECT_EQ(raw(Table::kEdgeLabelDict, "knows"), std::nullopt);
  EXPECT_EQ(raw(Table::kIds, kEdgeCounter), std::nullopt);

  // Parallel edges and self-loops are ordinary edges.
  const std::uint64_t first = edge(v, v, "knows");
  const std::uint64_t second = edge(v, v, "knows");
  EXPECT_NE(first, second);
  // Neighbours come once per edge, not once per vertex, so two parallel loops give v twice. An
  // empty label, as on the next line, stands for all labels.
  EXPECT_EQ(drain(store->outNeighbors(txn, v, "knows")), (std::vector<std::uint64_t>{v, v}));
  EXPECT_EQ(drain(store->inNeighbors(txn, v, {})), (std::vector<std::uint64_t>{v, v}));
}

TEST_F(LayoutBGraphTest, NamesOfLabelsAndKeysAreChecked) {
  const std::uint64_t v = vertex("v");
  const std::uint64_t e = edge(v, v, "e");
  std::string accented;
  for (int i = 0; i < 128; ++i) accented += "\xC3\xA9";
  std::string wide;  // 125 code points of 4 bytes each
  for (int i = 0; i < 125; ++i) wide += "\xF0\x9F\x98\x80";
  struct Case {
    const char* what;
    std::string name;
    std::optional<Error> error;
  };
  // wide + "x" has only 126 code points but 501 bytes, so the byte limit refuses it. 129 accented
  // letters take only 258 bytes and fail on the code point limit.
  const Case cases[] = {
      {"500 bytes", wide, std::nullopt},
      {"501 bytes", wide + "x", Error::NameTooLong},
      {"128 code points", accented, std::nullopt},
      {"129 code points", accented + "\xC3\xA9", Error::NameTooLong},
      {"invalid UTF-8", "ab\xFF", Error::InvalidUtf8Name},
      {"cut sequence", "\xC3", Error::InvalidUtf8Name},
      {"empty", "", Error::EmptyName},
      {"control row", "next_id", Error::ReservedName},
  };
  const auto value = PropertyValue::ofInteger(1);
  for (const Case& c : cases) {
    // Tries the name in its four roles: vertex label, edge label, vertex property key and edge
    // property key. All must apply the same rules.
    Result<void> results[] = {
        withoutValue(store->addVertex(txn, c.name)),
        withoutValue(store->addEdge(txn, v, v, c.name, {})),
        store->setProperty(txn, v, c.name, value),
        store->setEdgeProperty(txn, e, c.name, value),
    };
    for (const auto& result : results) {
      if (c.error) {
        // error() may be read only from a failed result, so a call that wrongly succeeds is shown
        // as Unexpected and fails the comparison.
        EXPECT_EQ(result ? Error::Unexpected : result.error(), *c.error) << c.what;
      } else {
        EXPECT_TRUE(result) << c.what << ": " << errorName(result.error());
      }
    }
  }
}

TEST_F(LayoutBGraphTest, AdjacencyComesByLabelThenOtherVertexThenEdge) {
  const std::uint64_t hub = vertex("hub");
  std::vector<std::uint64_t> others;
  for (int i = 0; i < 3; ++i) others.push_back(vertex("leaf"));
  // Label "b" gets id 1, "a" id 2: order follows ids, not names.
  const std::uint64_t b2 = edge(hub, others[2], "b");
  const std::uint64_t a0 = edge(hub, others[0], "a");
  const std::uint64_t b0 = edge(hub, others[0], "b");
  const std::uint64_t b0again = edge(hub, others[0], "b");
  const std::uint64_t in1 = edge(others[1], hub, "a");

  auto out = drain(store->outEdges(txn, hub, {}, nullptr));
  // Created in the order b2, a0, b0, b0again. Label "b" has the lower id, so its edges come first;
  // among them others[0] precedes others[2], and the two parallel edges follow their counters, 3
  // before 4.
  EXPECT_EQ(edgeIdsOf(out), (std::vector<std::uint64_t>{b0, b0again, b2, a0}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].label, "b");
  EXPECT_EQ(out[3].label, "a");
  EXPECT_EQ(out[3].outVertexId, hub);
  EXPECT_EQ(out[3].inVertexId, others[0]);
  EXPECT_EQ(out[3].timeField, 0);

  EXPECT_EQ(edgeIdsOf(drain(store->outEdges(txn, hub, "a", nullptr))),
            std::vector<std::uint64_t>{a0});
  auto in = drain(store->inEdges(txn, hub, {}, nullptr));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].edgeId, in1);
  // An entry names the edge's real ends whichever way it was reached: for an incoming edge the
  // vertex asked about is the in vertex.
  EXPECT_EQ(in[0].outVertexId, others[1]);
  EXPECT_EQ(in[0].inVertexId, hub);
  EXPECT_EQ(in[0].label, "a");

  auto links = drain(store->adjacency(txn, hub, Direction::kOut, "b"));
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[2].neighbourId, others[2]);
  EXPECT_EQ(links[2].edgeId, b2);
  EXPECT_EQ(drain(store->outNeighbors(txn, hub, "b")),
            (std::vector<std::uint64_t>{others[0], others[0], others[2]}));

  // A label no edge ever had, and a vertex without edges: nothing, and no error.
  EXPECT_TRUE(drain(store->inNeighbors(txn, hub, "never")).empty());
  // This id belongs to no vertex at all. Traversals do not report a missing vertex, they just find
  // no rows.
  EXPECT_TRUE(drain(store->outEdges(txn, others[1] + 1000, {}, nullptr)).empty());
  // Rows of the next vertex or direction are not taken for this one's.
  EXPECT_TRUE(drain(store->inEdges(txn, others[2], "a", nullptr)).empty());
}

TEST_F(LayoutBGraphTest, DeletingAVertexRemovesEverythingHangingOffIt) {
  registerIndexKey("vertex", "name");
  registerIndexKey("edge", "since");
  const std::uint64_t v = vertex("person");
  const std::uint64_t other = vertex("person");
  ASSERT_TRUE(store->setProperty(txn, v, "name", PropertyValue::ofString("ann")));
  ASSERT_TRUE(store->setProperty(txn, other, "name", PropertyValue::ofString("bob")));
  // A self-loop has an out row and an in row on the same vertex, so the deletion meets this edge
  // from both sides and must still remove it only once.
  const std::uint64_t loop = edge(v, v, "self", {{"since", PropertyValue::ofInteger(1)}});
  const std::uint64_t out = edge(v, other, "knows", {{"weight", PropertyValue::ofDouble(2)}});
  const std::uint64_t kept = edge(other, other, "knows");
  ASSERT_EQ(keys(Table::kVertexIndex).size(), 2u);
  ASSERT_EQ(keys(Table::kEdgeIndex).size(), 1u);
  // The deletion then runs in its own transaction, over rows that are already committed.
  commitAndContinue();

  ASSERT_TRUE(store->deleteVertex(txn, v));
  EXPECT_FALSE(store->vertexExists(txn, v).value());
  EXPECT_TRUE(store->vertexExists(txn, other).value());
  EXPECT_EQ(raw(Table::kEdges, u64Key(loop)), std::nullopt);
  EXPECT_EQ(raw(Table::kEdges, u64Key(out)), std::nullopt);
  EXPECT_EQ(keys(Table::kEdges), std::vector<std::string>{u64Key(kept)});
  EXPECT_EQ(keys(Table::kLinks).size(), 2u);  // the kept self-loop's two rows
  EXPECT_TRUE(keys(Table::kEdgeProperties).empty());
  EXPECT_TRUE(keys(Table::kEdgeIndex).empty());
  // "name" was the first key used and so has property id 1. Only the row of the other vertex may
  // remain.
  EXPECT_EQ(keys(Table::kVertexProperties), std::vector<std::string>{propertyRowKey(other, 1)});
  EXPECT_EQ(keys(Table::kVertexIndex).size(), 1u);
  EXPECT_EQ(store->vertexCount(txn).value(), 1u);
  EXPECT_EQ(store->edgeCount(txn).value(), 1u);

  // Deleting what is not there is no error and records nothing.
  commitAndContinue();
  ASSERT_TRUE(store->deleteVertex(txn, v));
  ASSERT_TRUE(store->deleteEdge(txn, loop));
  EXPECT_EQ(store->instructionCount(), 0u);
}

TEST_F(LayoutBGraphTest, AnEdgeRowTooShortIsReportedNotSkipped) {
  // Plants a 5-byte value where an edge row needs 16 bytes, going around addEdge, which could not
  // produce it.
  ASSERT_TRUE(store->walPut(txn, Table::kEdges, u64Key(id(1, 1)), "short"));
  EXPECT_EQ(store->deleteEdge(txn, id(1, 1)).error(), Error::CorruptEdgeData);
  auto scan = store->edges(txn, nullptr);
  ASSERT_TRUE(scan);
  // Opening the scan succeeds and the damage surfaces only when the row is read. The scan reports
  // it under a different error than deleteEdge does.
  EXPECT_EQ((*scan)->next().error(), Error::MalformedEdgeRecord);
}

TEST_F(LayoutBGraphTest, DeleteOutEdgesWithLabelRemovesOnlyThoseEdges) {
  const std::uint64_t v = vertex("v");
  const std::uint64_t w = vertex("v");
  edge(v, w, "a");
  edge(v, v, "a");
  const std::uint64_t b = edge(v, w, "b");
  const std::uint64_t in = edge(w, v, "a");
  ASSERT_TRUE(store->deleteOutEdgesWithLabel(txn, v, "a"));
  EXPECT_EQ(edgeIdsOf(drain(store->outEdges(txn, v, {}, nullptr))), std::vector<std::uint64_t>{b});
  // The loop's in row must be gone along with its out row, while the incoming edge stays although
  // it has the same label.
  EXPECT_EQ(edgeIdsOf(drain(store->inEdges(txn, v, {}, nullptr))), std::vector<std::uint64_t>{in});
  ASSERT_TRUE(store->deleteOutEdgesWithLabel(txn, v, "unknown"));
  // An empty label removes outgoing edges of all labels, whereas the unknown label before it
  // removes nothing and is no error.
  ASSERT_TRUE(store->deleteOutEdgesWithLabel(txn, v, {}));
  EXPECT_TRUE(drain(store->outEdges(txn, v, {}, nullptr)).empty());
  EXPECT_EQ(store->edgeCount(txn).value(), 1u);
}

TEST_F(LayoutBGraphTest, VertexLookups) {
  const std::uint64_t v = vertex("doc");
  auto record = store->getVertex(txn, v);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, v);
  EXPECT_EQ(record->label, "doc");
  EXPECT_EQ(store->getVertexLabel(txn, v).value(), "doc");
  // Two conventions for a missing vertex: the label lookup succeeds with an empty optional, while
  // getVertex fails with NotFound.
  EXPECT_EQ(store->getVertexLabel(txn, v + 1).value(), std::nullopt);
  EXPECT_EQ(store->getVertex(txn, v + 1).error(), Error::NotFound);

  EXPECT_EQ(store->vertexIdForLabelCounter(txn, "doc", 1).value(), v);
  struct Case {
    std::string label;
    std::uint64_t counter;
    Error error;
  };
  // The counter must lie between 1 and kMaxCounter. Counter 2 is in range and the label is known,
  // so that case gets as far as the vertex lookup and fails there.
  const Case cases[] = {
      {"doc", 0, Error::InvalidDocumentCounter},
      {"doc", kMaxCounter + 1, Error::InvalidDocumentCounter},
      {"nothing", 1, Error::UnknownDocumentLabel},
      {"", 1, Error::UnknownDocumentLabel},
      {"doc", 2, Error::DocumentVertexNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store->vertexIdForLabelCounter(txn, c.label, c.counter).error(), c.error)
        << c.label << " " << c.counter;
  }
  EXPECT_EQ(store->nextVertexId(txn).error(), Error::UserSuppliedIdsUnsupported);
}

TEST_F(LayoutBGraphTest, PropertyValuesReadBackAsStored) {
  const std::uint64_t v = vertex("v");
  const std::uint64_t e = edge(v, v, "e");
  // Longer than the 500 bytes an index row keeps of a text, so it shows that the property row
  // itself stores the value uncut.
  const std::string longText(700, 'q');
  struct Case {
    const char* key;
    PropertyValue value;
    PropertyValue expected;  // what a vertex read gives back
  };
  const Case cases[] = {
      {"null", PropertyValue::ofNull(), PropertyValue::ofNull()},
      {"text", PropertyValue::ofString("abc"), PropertyValue::ofString("abc")},
      {"long text", PropertyValue::ofString(longText), PropertyValue::ofString(longText)},
      {"int", PropertyValue::ofInteger(-5), PropertyValue::ofInteger(-5)},
      {"long", PropertyValue::ofLong(1ll << 60), PropertyValue::ofInteger(1ll << 60)},
      {"double", PropertyValue::ofDouble(-2.5), PropertyValue::ofFloat(-2.5)},
      {"bool", PropertyValue::ofBoolean(true), PropertyValue::ofBoolean(true)},
      {"vid", PropertyValue::ofVertexId(77), PropertyValue::ofVertexId(77)},
      {"eid", PropertyValue::ofEdgeId(78), PropertyValue::ofVertexId(78)},
      {"sym", PropertyValue::ofSymbolic("x+1"), PropertyValue::ofSymbolic("x+1")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store->setProperty(txn, v, c.key, c.value)) << c.key;
    ASSERT_TRUE(store->setEdgeProperty(txn, e, c.key, c.value)) << c.key;
  }
  commitAndContinue();
  for (const Case& c : cases) {
    EXPECT_EQ(store->getVertexProperty(txn, v, c.key).value(), c.expected) << c.key;
    auto onEdge = store->getEdgeProperty(txn, e, c.key).value();
    ASSERT_TRUE(onEdge) << c.key;
    // An id read from an edge is an edge id.
    if (c.expected.kind() == PropertyKind::kVertexId) {
      // Both id kinds are stored under one kind byte, so which one was written is lost. The reader
      // picks the kind by where the value was found.
      EXPECT_EQ(*onEdge, PropertyValue::ofEdgeId(c.expected.asId())) << c.key;
    } else {
      EXPECT_EQ(*onEdge, c.expected) << c.key;
    }
  }
  EXPECT_EQ(store->getVertexProperty(txn, v, "absent").value(), std::nullopt);
  EXPECT_EQ(store->getVertexProperty(txn, v + 1, "text").value(), std::nullopt);
  EXPECT_EQ(store->getEdgeProperty(txn, e + 1, "text").value(), std::nullopt);

  // Keys in property-id order, that is in the order they were first set.
  std::vector<std::string> expectedKeys;
  // Property ids are handed out on first use, so "null" comes first and "bool" is not moved ahead
  // by its name.
  for (const Case& c : cases) expectedKeys.emplace_back(c.key);
  EXPECT_EQ(drain(store->vertexPropertyKeys(txn, v)), expectedKeys);
  EXPECT_EQ(drain(store->edgePropertyKeys(txn, e)), expectedKeys);
  EXPECT_TRUE(drain(store->vertexPropertyKeys(txn, v + 1)).empty());
  auto entries = drain(store->edgeProperties(txn, e));
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(entries[1].key, "text");
  EXPECT_EQ(entries[1].value, PropertyValue::ofString("abc"));
  // Entry 7 is "vid". The listing returns the id as a vertex id, unlike getEdgeProperty above,
  // which returns ids as edge ids.
  EXPECT_EQ(entries[7].value, PropertyValue::ofVertexId(77));
}

TEST_F(LayoutBGraphTest, ReadersAndTextEquality) {
  const std::uint64_t a = vertex("v");
  const std::uint64_t b = vertex("v");
  // One vertex holds the number 5 and the other the text "5". Only the text may equal "5" below,
  // because the comparison does not convert numbers.
  ASSERT_TRUE(store->setProperty(txn, a, "n", PropertyValue::ofInteger(5)));
  ASSERT_TRUE(store->setProperty(txn, b, "n", PropertyValue::ofString("5")));
  // The s suffix keeps the zero bytes, which would otherwise end the literal. The text is a
  // four-byte marker followed by "x".
  ASSERT_TRUE(store->setProperty(txn, b, "m", PropertyValue::ofString("\x01\x00\x00\x00x"s)));

  EXPECT_FALSE(store->vertexPropertyEquals(txn, a, "n", "5").value());
  EXPECT_TRUE(store->vertexPropertyEquals(txn, b, "n", "5").value());
  EXPECT_FALSE(store->vertexPropertyEquals(txn, b, "n", "50").value());
  EXPECT_FALSE(store->vertexPropertyEquals(txn, b, "none", "5").value());
  // The stored text marker is not part of the text.
  EXPECT_TRUE(store->vertexPropertyEquals(txn, b, "m", "x").value());

  auto reader = store->vertexPropertyReader(txn, "n");
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->read(a).value(), PropertyValue::ofInteger(5));
  EXPECT_EQ((*reader)->read(b).value(), PropertyValue::ofString("5"));
  EXPECT_EQ((*reader)->read(b + 1).value(), std::nullopt);
  // A key that was never used still gives a working reader, which finds nothing for any vertex.
  auto unknown = store->vertexPropertyReader(txn, "never");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)->read(a).value(), std::nullopt);

  // A stored value that does not decode is damage, not an absent property.
  ASSERT_TRUE(store->walPut(txn, Table::kVertexProperties, propertyRowKey(a, 1), "\x09"));
  // 09 is no known kind byte. The reader opened earlier meets the same damage, so it must read the
  // current row and not a remembered value.
  EXPECT_EQ(store->getVertexProperty(txn, a, "n").error(), Error::MalformedValue);
  EXPECT_EQ((*reader)->read(a).error(), Error::MalformedValue);
}

// A reader in a read transaction keeps one cursor and moves it with its callers; in
// the writer's transaction it looks each row up. Whatever order the ids come in
// (scans ascend, child traversals jump back, ids may name no vertex or lie past the
// last row), both must give what a lookup gives.
TEST_F(LayoutBGraphTest, ReadersAgreeWithLookupsInAnyOrder) {
  // The fixed seed makes the run repeatable, so a failing order can be reproduced.
  std::mt19937_64 random(20261217);
  const std::vector<std::string> keys = {"a", "b", "c", "d"};
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t v = vertex(random() % 3 ? "person" : (random() % 2 ? "thing" : "place"));
    ids.push_back(v);
    for (const auto& key : keys) {
      // About a quarter of the rows are left out, so neighbouring vertices often lack the key and
      // the reader has to cope with gaps.
      if (random() % 4 == 0) continue;
      const PropertyValue value =
          random() % 2 ? PropertyValue::ofInteger(static_cast<std::int64_t>(random() % 100))
                       : PropertyValue::ofString(std::string(random() % 40, 'x'));
      ASSERT_TRUE(store->setProperty(txn, v, key, value));
    }
  }
  // Some vertices lose a property again, so rows are missing in the middle.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(store->removeVertexProperty(txn, ids[random() % ids.size()], keys[random() % 4]));
  }
  // Ids do not ascend in creation order: the label is in the high bits, and labels are mixed at
  // random.
  std::sort(ids.begin(), ids.end());
  std::vector<std::uint64_t> probes = ids;
  // The id after an existing one either names the next vertex of that label or falls into a gap.
  // Zero and the largest 64-bit number below lie before the first row and after the last.
  for (std::uint64_t v : ids) probes.push_back(v + 1);
  probes.push_back(0);
  probes.push_back(~std::uint64_t{0});
  probes.push_back(ids.back() + 1000);
  std::sort(probes.begin(), probes.end());

  std::vector<std::vector<std::uint64_t>> orders;
  orders.push_back(probes);                             // ascending, with gaps
  orders.emplace_back(probes.rbegin(), probes.rend());  // descending
  std::vector<std::uint64_t> shuffled = probes;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  orders.push_back(shuffled);
  // Past the last row first, then back into the middle, then forward again.
  orders.push_back({~std::uint64_t{0}, ids[ids.size() / 2], ids[ids.size() / 2 + 1], ids.back(),
                    ids.back() + 1, ids[0], ids[0], ids[3]});
  // Forward in strides longer than the reader steps over.
  std::vector<std::uint64_t> strided;
  // Steps of 1 to 12 ids mix short moves with longer jumps.
  for (std::size_t i = 0; i < ids.size(); i += 1 + random() % 12) strided.push_back(ids[i]);
  orders.push_back(strided);

  auto checkReaders = [&](const char* where) {
    for (const auto& key : keys) {
      for (const auto& order : orders) {
        // A new reader for each order, so that the position left by one order cannot help or hide
        // a fault in the next.
        auto reader = store->vertexPropertyReader(txn, key);
        ASSERT_TRUE(reader) << errorName(reader.error());
        std::size_t found = 0;
        for (std::uint64_t v : order) {
          auto expected = store->getVertexProperty(txn, v, key);
          if (!expected) {
            // A lookup of a vertex that does not exist is refused; the reader only
            // finds no row.
            EXPECT_EQ((*reader)->read(v).value(), std::nullopt) << where << " " << v;
            continue;
          }
          auto got = (*reader)->read(v);
          ASSERT_TRUE(got) << where << " " << errorName(got.error());
          ASSERT_EQ(*got, *expected) << where << " key " << key << " vertex " << v;
          if (*got) ++found;
        }
        // Guards against a test that passes because both sides find nothing. The hand-written
        // order has only 8 ids and is too short for the ratio to mean much.
        if (order.size() > 100) {
          EXPECT_GT(found, order.size() / 4) << where;
        }
      }
    }
  };
  checkReaders("write transaction");
  ASSERT_TRUE(store->commit(txn));
  // From here txn is a read transaction, so the same orders now exercise the reader's moving
  // cursor. TearDown ends it.
  txn = store->beginRead().value();
  checkReaders("read transaction");
}

TEST_F(LayoutBGraphTest, PropertiesOfMissingElementsAreRefused) {
  const std::uint64_t v = vertex("v");
  const std::uint64_t e = edge(v, v, "e");
  EXPECT_EQ(store->setProperty(txn, v + 1, "k", PropertyValue::ofInteger(1)).error(),
            Error::VertexNotFound);
  // "weight" is tried apart from an ordinary key because a numeric weight is also copied into the
  // link rows. Both must be refused before anything is written.
  EXPECT_EQ(store->setEdgeProperty(txn, e + 1, "weight", PropertyValue::ofDouble(1)).error(),
            Error::EdgeNotFound);
  EXPECT_EQ(store->setEdgeProperty(txn, e + 1, "k", PropertyValue::ofInteger(1)).error(),
            Error::EdgeNotFound);
  EXPECT_TRUE(keys(Table::kVertexProperties).empty());
  EXPECT_TRUE(keys(Table::kEdgeProperties).empty());
}

TEST_F(LayoutBGraphTest, IndexRowsFollowPropertyChanges) {
  const std::uint64_t v = vertex("person");
  ASSERT_TRUE(store->setProperty(txn, v, "age", PropertyValue::ofInteger(5)));
  EXPECT_TRUE(keys(Table::kVertexIndex).empty());  // not indexed yet
  registerIndexKey("vertex", "age");
  EXPECT_TRUE(store->hasPropertyIndex(txn, "vertex", {}, "age").value());
  // The registration names no label, so it also answers for a question about one label.
  EXPECT_TRUE(store->hasPropertyIndex(txn, "vertex", "person", "age").value());
  EXPECT_FALSE(store->hasPropertyIndex(txn, "edge", {}, "age").value());
  EXPECT_FALSE(store->hasPropertyIndex(txn, "vertex", {}, "name").value());
  // 200 and 100 bytes do not fit the space in which the catalog name is put together. That is an
  // error and not a plain "no index".
  EXPECT_EQ(
      store->hasPropertyIndex(txn, "vertex", std::string(200, 'l'), std::string(100, 'k')).error(),
      Error::NoSpaceLeft);
  // A key too long to be registered is set like any other.
  std::string longKey;  // 248 bytes in 62 code points
  for (int i = 0; i < 62; ++i) longKey += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(store->setProperty(txn, v, longKey, PropertyValue::ofInteger(1)));
  commitAndContinue();

  // Builds the expected row from the same parts as the store: label id, property id 1 (since "age"
  // was the first key set), value and counter.
  auto rowOf = [&](const PropertyValue& value) {
    std::array<std::uint8_t, kIndexRowCapacity> row;
    std::size_t n = buildIndexRow(labelIdOf(v), 1, value, counterOf(v), row);
    return std::string(reinterpret_cast<const char*>(row.data()), n);
  };
  // Counts the deletes of vertex index rows among the instructions recorded so far in the current
  // transaction. This shows a needless delete and rewrite, which the final table contents would
  // hide.
  auto deletesOfIndexRows = [&] {
    std::size_t deletes = 0;
    WalInstructionReader reader(store->instructions(), store->instructionCount());
    while (auto ins = reader.next().value()) {
      if (ins->op == 2 && ins->tag == static_cast<std::uint8_t>(Table::kVertexIndex)) ++deletes;
    }
    return deletes;
  };

  // The value is unchanged, but it was first set before the key was registered and has no index
  // row yet. Setting it again must add the row and not stop because nothing changed.
  ASSERT_TRUE(store->setProperty(txn, v, "age", PropertyValue::ofInteger(5)));
  EXPECT_EQ(keys(Table::kVertexIndex),
            std::vector<std::string>{rowOf(PropertyValue::ofInteger(5))});
  // The same value again: one row, and no delete.
  ASSERT_TRUE(store->setProperty(txn, v, "age", PropertyValue::ofDouble(5.0)));
  EXPECT_EQ(keys(Table::kVertexIndex).size(), 1u);
  EXPECT_EQ(deletesOfIndexRows(), 0u);

  ASSERT_TRUE(store->setProperty(txn, v, "age", PropertyValue::ofInteger(6)));
  EXPECT_EQ(keys(Table::kVertexIndex),
            std::vector<std::string>{rowOf(PropertyValue::ofInteger(6))});
  // Only the change from 5 to 6 moves the row, which takes one delete and one put.
  EXPECT_EQ(deletesOfIndexRows(), 1u);
}

TEST_F(LayoutBGraphTest, WeightsLiveInTheLinkRows) {
  const std::uint64_t v = vertex("v");
  const std::uint64_t w = vertex("v");
  const std::uint64_t e = edge(v, w, "road");
  const std::string out = linkRow(v, kLinkOut, w, e);
  const std::string in = linkRow(w, kLinkIn, v, e);

  // A numeric weight is converted to a double before it is stored, so integer 3 reads back as the
  // real number 3.0.
  ASSERT_TRUE(store->setEdgeProperty(txn, e, "weight", PropertyValue::ofInteger(3)));
  EXPECT_EQ(store->getEdgeProperty(txn, e, "weight").value(), PropertyValue::ofFloat(3.0));
  EXPECT_EQ(raw(Table::kEdgeProperties, propertyRowKey(e, 1)),
            sortableValue(PropertyValue::ofDouble(3.0)));
  // Link rows keep the weight as a raw little-endian double: 3.0 is 0x4008000000000000, so its
  // bytes end in 08 40. This differs from the sortable form in the property row, which is
  // big-endian.
  EXPECT_EQ(raw(Table::kLinks, out), hexBytes("00 00 00 00 00 00 08 40"));
  EXPECT_EQ(raw(Table::kLinks, in), hexBytes("00 00 00 00 00 00 08 40"));
  EXPECT_EQ(drain(store->outEdges(txn, v, {}, nullptr)).at(0).weight, 3.0);
  EXPECT_EQ(drain(store->inEdges(txn, w, "road", nullptr)).at(0).weight, 3.0);
  EXPECT_EQ(drain(store->adjacency(txn, w, Direction::kIn, {})).at(0).weight, 3.0);
  // Whole-table scans do not read link rows.
  EXPECT_EQ(drain(store->edges(txn, nullptr)).at(0).weight, 0.0);
  EXPECT_EQ(drain(store->edgesByLabel(txn, "road", nullptr)).at(0).weight, 0.0);

  // A text weight is an ordinary property: the link rows keep their weight.
  ASSERT_TRUE(store->setEdgeProperty(txn, e, "weight", PropertyValue::ofString("heavy")));
  EXPECT_EQ(drain(store->outEdges(txn, v, {}, nullptr)).at(0).weight, 3.0);
  ASSERT_TRUE(store->setEdgeProperty(txn, e, "weight", PropertyValue::ofFloat(0.0)));
  // A zero weight is stored as an empty value, the same as for an edge that never had a weight.
  EXPECT_EQ(raw(Table::kLinks, out), "");
  EXPECT_EQ(drain(store->outEdges(txn, v, {}, nullptr)).at(0).weight, 0.0);

  // Given with the edge.
  const std::uint64_t f = edge(w, v, "road", {{"weight", PropertyValue::ofDouble(-1.5)}});
  // A weight passed to addEdge reaches the link rows without a separate setEdgeProperty call.
  EXPECT_EQ(drain(store->outEdges(txn, w, {}, nullptr)).at(0).weight, -1.5);
  EXPECT_EQ(drain(store->inEdges(txn, v, {}, nullptr)).at(0).edgeId, f);

  // An edge whose link row has gone is damaged.
  ASSERT_TRUE(store->walDel(txn, Table::kLinks, in).value());
  // A weight change has to update the link rows at both ends, so a missing row is reported and not
  // created anew.
  EXPECT_EQ(store->setEdgeProperty(txn, e, "weight", PropertyValue::ofDouble(1)).error(),
            Error::MalformedEdgeRecord);
}

TEST_F(LayoutBGraphTest, RemovingAPropertyTakesItsIndexRowAndLinkWeights) {
  registerIndexKey("vertex", "name");
  registerIndexKey("edge", "since");
  const std::uint64_t v = vertex("person");
  const std::uint64_t w = vertex("person");
  ASSERT_TRUE(store->setProperty(txn, v, "name", PropertyValue::ofString("ann")));
  ASSERT_TRUE(store->setProperty(txn, w, "name", PropertyValue::ofString("bob")));
  const std::uint64_t e =
      edge(v, w, "knows",
           {{"weight", PropertyValue::ofDouble(2)}, {"since", PropertyValue::ofInteger(2001)}});
  ASSERT_EQ(keys(Table::kVertexIndex).size(), 2u);
  ASSERT_EQ(keys(Table::kEdgeIndex).size(), 1u);
  commitAndContinue();

  // The lookups recheck the property row, so a stale index row would not show there.
  ASSERT_TRUE(store->removeVertexProperty(txn, v, "name"));
  ASSERT_TRUE(store->removeEdgeProperty(txn, e, "since"));
  ASSERT_TRUE(store->removeEdgeProperty(txn, e, "weight"));
  EXPECT_EQ(keys(Table::kVertexProperties), std::vector<std::string>{propertyRowKey(w, 1)});
  EXPECT_EQ(keys(Table::kVertexIndex).size(), 1u);
  EXPECT_TRUE(keys(Table::kEdgeIndex).empty());
  EXPECT_TRUE(keys(Table::kEdgeProperties).empty());
  // Removing the weight empties the value of both link rows, but the rows stay, because they are
  // what makes the edge traversable.
  EXPECT_EQ(raw(Table::kLinks, linkRow(v, kLinkOut, w, e)), "");
  EXPECT_EQ(raw(Table::kLinks, linkRow(w, kLinkIn, v, e)), "");

  // Removing again records nothing.
  commitAndContinue();
  ASSERT_TRUE(store->removeVertexProperty(txn, v, "name"));
  ASSERT_TRUE(store->removeEdgeProperty(txn, e, "weight"));
  // Removing an absent weight must not rewrite the link rows with the empty value they already
  // have, since that too would be recorded.
  EXPECT_EQ(store->instructionCount(), 0u);
}

TEST_F(LayoutBGraphTest, ScansAndCounts) {
  const std::uint64_t a1 = vertex("A");
  const std::uint64_t b = vertex("B");
  const std::uint64_t a2 = vertex("A");
  const std::uint64_t c = vertex("C");
  // Leaves a label that is still known but has no vertex, and a gap in the counters.
  ASSERT_TRUE(store->deleteVertex(txn, b));
  const std::uint64_t x = edge(a1, c, "x");
  const std::uint64_t y = edge(c, a2, "y");
  const std::uint64_t x2 = edge(a2, a1, "x");
  commitAndContinue();

  // The scan follows ids, so a2 (label 1, counter 3) comes before c (label 3, counter 4) and
  // directly after a1, although b was created in between.
  EXPECT_EQ(drain(store->vertices(txn, nullptr)), (std::vector<std::uint64_t>{a1, a2, c}));
  EXPECT_EQ(drain(store->verticesByLabel(txn, "A", nullptr)), (std::vector<std::uint64_t>{a1, a2}));
  EXPECT_TRUE(drain(store->verticesByLabel(txn, "B", nullptr)).empty());
  EXPECT_TRUE(drain(store->verticesByLabel(txn, "Z", nullptr)).empty());
  EXPECT_EQ(store->vertexCount(txn).value(), 3u);
  EXPECT_EQ(store->edgeCount(txn).value(), 3u);

  auto all = drain(store->edges(txn, nullptr));
  // x2 was created last but shares label id 1 with x, so it precedes y, whose label id is 2.
  EXPECT_EQ(edgeIdsOf(all), (std::vector<std::uint64_t>{x, x2, y}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].label, "x");
  EXPECT_EQ(all[1].outVertexId, a2);
  EXPECT_EQ(all[1].inVertexId, a1);
  EXPECT_EQ(all[2].label, "y");
  auto byLabel = drain(store->edgesByLabel(txn, "x", nullptr));
  EXPECT_EQ(edgeIdsOf(byLabel), (std::vector<std::uint64_t>{x, x2}));
  EXPECT_TRUE(drain(store->edgesByLabel(txn, "z", nullptr)).empty());

  auto vertexCounts = store->labelCounts(txn, ElementKind::kVertex);
  ASSERT_TRUE(vertexCounts);
  // "B" is left out and not listed with a count of zero.
  ASSERT_EQ(vertexCounts->size(), 2u);
  EXPECT_EQ((*vertexCounts)[0].label, "A");
  EXPECT_EQ((*vertexCounts)[0].count, 2u);
  EXPECT_EQ((*vertexCounts)[1].label, "C");
  EXPECT_EQ((*vertexCounts)[1].count, 1u);
  auto edgeCounts = store->labelCounts(txn, ElementKind::kEdge);
  ASSERT_TRUE(edgeCounts);
  ASSERT_EQ(edgeCounts->size(), 2u);
  EXPECT_EQ((*edgeCounts)[0].count, 2u);
  EXPECT_EQ((*edgeCounts)[1].label, "y");

  // The same answers in a read transaction.
  store->abort(txn);
  txn = store->beginRead().value();
  EXPECT_EQ(drain(store->vertices(txn, nullptr)).size(), 3u);
  EXPECT_EQ(store->labelCounts(txn, ElementKind::kVertex)->size(), 2u);
  ASSERT_TRUE(store->commit(txn));
  // The transaction has already ended, so TearDown must not abort it again.
  txn = nullptr;
}

}  // namespace
}  // namespace korvane::storage::layout_b
