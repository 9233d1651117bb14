// Layout A graph operations where the layout has rules of its own: labels without
// regard to case, counters, id counters, edge records and ids, whole-label matching,
// relabelling, paging with bookmarks, users, and what the log records.

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "layout_a_fixture.h"
#include "storage/lmdb_fixture.h"
#include "support/log_capture.h"

namespace korvane::storage::layout_a {
namespace {

using storage::testing::drain;
using storage::testing::hexBytes;

// The buffer starts empty, so the result is exactly eight bytes. The tests compare it with raw
// rows, which hold edge ids and counters with the high byte first: be64(1) is seven zero bytes and
// then 01.
std::string be64(std::uint64_t v) {
  std::string out;
  appendBe64(out, v);
  return out;
}

// The helpers take a transaction that the caller has begun, so several vertices and edges can be
// made in one commit.
class LayoutAGraphTest : public storage::testing::LayoutAFixture {
 protected:
  // The check is an EXPECT because an ASSERT cannot return from a function with a result. The
  // message after it runs only on failure, so error() is not called on a good result. A failed add
  // gives 0, and the test goes on with that id.
  std::uint64_t vertex(Transaction txn, std::string_view label = "person") {
    auto id = store->addVertex(txn, label);
    EXPECT_TRUE(id) << errorName(id.error());
    return id.value_or(0);
  }

  // The ids keep the order of the scan, so a comparison with a literal vector checks the order as
  // well as the content.
  std::vector<std::uint64_t> edgeIds(std::vector<EdgeEntry> edges) {
    std::vector<std::uint64_t> ids;
    for (const EdgeEntry& e : edges) ids.push_back(e.edgeId);
    return ids;
  }
};

// The first spelling wins: "Person" is stored as written, and "PERSON" then resolves to the same
// id without changing the stored name.
TEST_F(LayoutAGraphTest, LabelsMatchWithoutRegardToCase) {
  auto txn = store->beginWrite().value();
  const std::uint32_t person =
      store->getOrRegisterLabelId(txn, ElementKind::kVertex, "Person").value();
  EXPECT_EQ(person, 1u);
  EXPECT_EQ(store->getOrRegisterLabelId(txn, ElementKind::kVertex, "PERSON").value(), person);
  EXPECT_EQ(store->labelName(txn, ElementKind::kVertex, person).value(), "Person");
  // The two label tables number their labels independently.
  EXPECT_EQ(store->getOrRegisterLabelId(txn, ElementKind::kEdge, "knows").value(), 1u);
  // An unknown name is a successful lookup with an empty value, while an unknown id, as 77 below,
  // is an error. Callers have to handle the two differently.
  EXPECT_EQ(store->lookupLabelId(txn, ElementKind::kVertex, "knows").value(), std::nullopt);
  // Id 0 belongs to the built-in label and needs no registration, which is why the first
  // registered label above got 1.
  EXPECT_EQ(store->labelName(txn, ElementKind::kVertex, 0).value(), "vertex");
  EXPECT_EQ(store->labelName(txn, ElementKind::kVertex, 77).error(), Error::LabelNotFound);
  store->abort(txn);
}

// Registering sixteen million labels would take too long, so the test writes the counter row
// directly and starts one step before the end.
TEST_F(LayoutAGraphTest, TheLabelIdSpaceEnds) {
  auto txn = store->beginWrite().value();
  std::string last;
  // The row holds the last id handed out, in four big-endian bytes. From 16777214 the next label
  // gets 16777215, which is 2^24 - 1 and the last id there is. The label after that must be
  // refused.
  appendBe32(last, 16777214);
  ASSERT_TRUE(store->put(txn, Table::kVertexLabels, kNextLabelIdKey, last));
  EXPECT_EQ(store->getOrRegisterLabelId(txn, ElementKind::kVertex, "a").value(), 16777215u);
  // The capture starts after the successful registration, so the message it finds comes from the
  // refused one.
  korvane::testing::LogCapture logs;
  EXPECT_EQ(store->getOrRegisterLabelId(txn, ElementKind::kVertex, "b").error(),
            Error::LabelIdExhausted);
  EXPECT_TRUE(logs.contains("label id space exhausted (16777215 labels)"));
  // A known label still resolves.
  EXPECT_EQ(store->getOrRegisterLabelId(txn, ElementKind::kVertex, "A").value(), 16777215u);
  store->abort(txn);
}

// All steps share one write transaction that is aborted at the end, so each call must see the
// uncommitted counter left by the one before it.
TEST_F(LayoutAGraphTest, IdCounters) {
  auto txn = store->beginWrite().value();
  // With no counter row yet, counting starts at 1. Id 0 is not handed out.
  EXPECT_EQ(store->takeNextId(txn, kNextEdgeIdKey).value(), 1u);
  EXPECT_EQ(raw(Table::kMain, kNextEdgeIdKey), std::nullopt);  // not committed yet
  // Advancing to 100 marks 100 as used, so the next id is 101.
  ASSERT_TRUE(store->advanceIdCounter(txn, kNextEdgeIdKey, 100));
  EXPECT_EQ(store->takeNextId(txn, kNextEdgeIdKey).value(), 101u);
  // A target below the counter is ignored. If it moved the counter back to 50, ids already given
  // out would come round again.
  ASSERT_TRUE(store->advanceIdCounter(txn, kNextEdgeIdKey, 50));
  EXPECT_EQ(store->takeNextId(txn, kNextEdgeIdKey).value(), 102u);

  // The starting value is read and not assumed, and the checks below are written relative to it.
  const std::uint64_t n = store->nextVertexId(txn).value();
  EXPECT_EQ(store->nextVertexId(txn).value(), n + 1);
  ASSERT_TRUE(store->setNextVertexId(txn, 5));
  // The counter holds the last id used and setting it never lowers it. If n is 1, the counter
  // stands at 2, so 5 raises it and the next id is 6. Had it already reached 5 or more, the call
  // would change nothing and the next id would be n + 2.
  EXPECT_EQ(store->nextVertexId(txn).value(), 5u > n + 1 ? 6u : n + 2);
  // Four bytes are not a valid vertex counter. The add has to fail, since guessing a number from a
  // damaged row could reuse the id of an existing vertex.
  ASSERT_TRUE(store->put(txn, Table::kMain, kNextVertexIdKey, "1234"));
  EXPECT_EQ(store->addVertex(txn, "x").error(), Error::MalformedRecord);
  store->abort(txn);
}

// The built-in label has id 0 and no name row, but its vertices are indexed and counted like those
// of a registered label.
TEST_F(LayoutAGraphTest, VertexRowsAndTheBuiltInLabel) {
  std::uint64_t plain = 0, person = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    plain = vertex(txn, "vertex");
    person = vertex(txn, "person");
    return {};
  }));
  // A vertex row holds the label id in four bytes, so the built-in label gives four zero bytes.
  EXPECT_EQ(raw(Table::kMain, vertexRowKey(plain)), hexBytes("00 00 00 00"));
  EXPECT_EQ(raw(Table::kVertexLabels, labelIndexKey(0, plain)), hexBytes("00 00 00 00"));
  // The name resolves without a row in the label table, so adding such a vertex must not register
  // one.
  EXPECT_EQ(raw(Table::kVertexLabels, "lvertex"), std::nullopt);
  auto txn = store->beginRead().value();
  EXPECT_EQ(store->getVertex(txn, plain).value().label, "vertex");
  EXPECT_EQ(drain(store->verticesByLabel(txn, "vertex", nullptr)),
            std::vector<std::uint64_t>{plain});
  const auto counts = store->labelCounts(txn, ElementKind::kVertex).value();
  // This one is an ASSERT because the lines below index into the vector.
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].label, "vertex");
  EXPECT_EQ(counts[1].label, "person");
  store->abort(txn);
  // The id is taken when a vertex already carries it.
  EXPECT_EQ(write([&](Transaction t) { return store->addVertexWithId(t, "x", person); }).error(),
            Error::VertexIdInUse);
  // An explicit id does not have to be the next one in sequence. It only has to be free.
  ASSERT_TRUE(write([&](Transaction t) { return store->addVertexWithId(t, "x", 500); }));
}

// One edge is spread over several rows: the forward row with the record, the reverse row, the edge
// label row and a row per ordinary property. The test reads these bytes directly, because a reader
// and a writer that were wrong in the same way would still agree with each other.
TEST_F(LayoutAGraphTest, EdgeIdsRecordsAndRows) {
  std::uint64_t a = 0, b = 0, first = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    a = vertex(txn);
    b = vertex(txn);
    // The weight is passed as a long on purpose. The record keeps it as a double, so it comes back
    // as 2.0.
    const PropertyEntry props[] = {{"weight", PropertyValue::ofLong(2)},
                                   {"note", PropertyValue::ofString("hi")}};
    auto id = store->addEdge(txn, a, b, "knows", props);
    if (!id) return fail(id.error());
    first = *id;
    return {};
  }));
  EXPECT_EQ(first, 1u);
  // The forward key is built from the out vertex, the label, the in vertex and the edge id, so
  // parallel edges with the same label get separate rows.
  const auto record = raw(Table::kMain, forwardEdgeKey(a, "knows", b, first));
  ASSERT_TRUE(record);
  auto fields = parseEdgeRecord(*record).value();
  EXPECT_EQ(fields.weight, 2.0);
  EXPECT_TRUE(fields.hasProperties);
  // No timestamp was given, so the edge is stamped with the current time in seconds. The tolerance
  // of 5 allows for a slow run.
  EXPECT_NEAR(static_cast<double>(fields.timestamp), static_cast<double>(std::time(nullptr)), 5);
  // The weight lives in the record. A second copy in a property row could drift away from it.
  EXPECT_EQ(raw(Table::kMain, edgePropertyKey(first, "weight")), std::nullopt);
  // A text value is stored as a leading 01 byte followed by its characters: 68 69 is "hi".
  EXPECT_EQ(raw(Table::kMain, edgePropertyKey(first, "note")), hexBytes("01 68 69"));
  // The reverse row holds nothing but the edge id. Weight and time have to be fetched from the
  // forward row.
  EXPECT_EQ(raw(Table::kMain, reverseEdgeKey(b, "knows", a, first)), be64(first));
  // The label row repeats both endpoints and the weight, so a scan by label need not open the
  // forward row. The last eight bytes are 2.0 as a big-endian double. The label id is 1 because
  // "knows" is the first edge label registered.
  EXPECT_EQ(raw(Table::kEdgeLabels, labelIndexKey(1, first)),
            be64(a) + be64(b) + hexBytes("40 00 00 00 00 00 00 00"));

  // Only a timestamp: kept as given, no flag, and a property row of its own.
  std::uint64_t timed = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    const PropertyEntry props[] = {{"timestamp", PropertyValue::ofLong(1234)}};
    // An explicit id above the counter pulls the counter up with it, so the next automatic id is
    // 101 and cannot run into 100 later.
    auto id = store->addEdgeWithId(txn, 100, a, b, "", props);
    if (!id) return fail(id.error());
    timed = 100;
    auto next = store->addEdge(txn, a, b, "knows", {});
    if (!next) return fail(next.error());
    EXPECT_EQ(*next, 101u);
    // An explicit id below the counter is accepted if it is free, and it leaves the counter where
    // it is.
    return store->addEdgeWithId(txn, 50, a, b, "knows", {});
  }));
  auto txn = store->beginRead().value();
  auto timedRecord = store->getEdgeRecord(txn, timed).value();
  ASSERT_TRUE(timedRecord);
  EXPECT_EQ(timedRecord->timeField, 1234);
  // A timestamp does not count as another property, although it has its own row. A record that
  // claimed more would send readers looking for rows that are not there.
  EXPECT_FALSE(timedRecord->hasOtherProperties);
  // The value was given as a long and is compared with an integer. The two kinds are equal when
  // their numbers are.
  EXPECT_EQ(store->getEdgeProperty(txn, timed, "timestamp").value(),
            PropertyValue::ofInteger(1234));
  EXPECT_EQ(store->getEdgeProperty(txn, first, "weight").value(), PropertyValue::ofDouble(2.0));
  std::vector<std::string> names;
  // This listing walks the property rows, so it leaves out the weight. The key listing below adds
  // the weight from the record and puts it first.
  for (const PropertyEntry& p : drain(store->edgeProperties(txn, first))) names.push_back(p.key);
  EXPECT_EQ(names, std::vector<std::string>{"note"});
  EXPECT_EQ(drain(store->edgePropertyKeys(txn, first)),
            (std::vector<std::string>{"weight", "note"}));
  EXPECT_EQ(drain(store->edgePropertyKeys(txn, timed)), std::vector<std::string>{"timestamp"});
  // An edge without a weight has none to read either, and a dropped weight is gone.
  EXPECT_EQ(store->getEdgeProperty(txn, timed, "weight").value(), std::nullopt);
  // The four edges are 1, 100, 101 and 50.
  EXPECT_EQ(store->edgeCount(txn).value(), 4u);
  store->abort(txn);
  // Removing the weight must leave the edge without one. A weight reset to some default number
  // would still be listed and read as a value.
  ASSERT_TRUE(write([&](Transaction t) { return store->removeEdgeProperty(t, first, "weight"); }));
  txn = store->beginRead().value();
  EXPECT_EQ(store->getEdgeProperty(txn, first, "weight").value(), std::nullopt);
  EXPECT_EQ(drain(store->edgePropertyKeys(txn, first)), std::vector<std::string>{"note"});
  store->abort(txn);

  // Runs one call in a write transaction of its own and aborts it, so whatever the call wrote
  // before it failed is dropped. The call is expected to fail, since error() is read without a
  // check.
  auto refused = [&](auto call) {
    auto t = store->beginWrite().value();
    auto result = call(t);
    store->abort(t);
    return result.error();
  };
  EXPECT_EQ(refused([&](Transaction t) { return store->addEdgeWithId(t, 50, a, b, "x", {}); }),
            Error::EdgeIdInUse);
  // "é" takes two bytes in UTF-8. The label therefore passes the general name check, which counts
  // characters, but it is too long in bytes for this layout, and that has an error code of its
  // own.
  EXPECT_EQ(refused([&](Transaction t) {
              std::string label;  // 256 bytes, 128 code points
              for (int i = 0; i < 128; ++i) label += "é";
              return store->addEdge(t, a, b, label, {});
            }),
            Error::LegacyEdgeLabelTooLong);
  // One character more breaks both limits. The general name error is the one reported, so that
  // check comes first.
  std::string wide;
  for (int i = 0; i < 129; ++i) wide += "é";
  EXPECT_EQ(refused([&](Transaction t) { return store->addEdge(t, a, b, wide, {}); }),
            Error::NameTooLong);
  // Each endpoint is tested separately, because a check on just one of them would leave edges that
  // hang from a missing vertex.
  EXPECT_EQ(refused([&](Transaction t) { return store->addEdge(t, a, 999, "knows", {}); }),
            Error::EndpointNotFound);
  EXPECT_EQ(refused([&](Transaction t) { return store->addEdge(t, 999, b, "knows", {}); }),
            Error::EndpointNotFound);
  // The counter has stayed at 101: adding id 50 did not lower it, and the refused calls left no
  // trace.
  EXPECT_EQ(raw(Table::kMain, kNextEdgeIdKey), be64(101));
}

// "knows" is a prefix of "knowsAbout", so a scan that compared only the start of the key would
// return both edges. Each way of reading by label is checked, because each one could get this
// wrong by itself.
TEST_F(LayoutAGraphTest, LabelsMatchWholeInScansAndDeletes) {
  std::uint64_t a = 0, b = 0, knows = 0, about = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    a = vertex(txn);
    b = vertex(txn);
    knows = store->addEdge(txn, a, b, "knows", {}).value();
    about = store->addEdge(txn, a, b, "knowsAbout", {}).value();
    return {};
  }));
  Transaction txn = store->beginRead().value();
  EXPECT_EQ(edgeIds(drain(store->outEdges(txn, a, "knows", nullptr))),
            std::vector<std::uint64_t>{knows});
  EXPECT_EQ(edgeIds(drain(store->inEdges(txn, b, "knows", nullptr))),
            std::vector<std::uint64_t>{knows});
  EXPECT_EQ(drain(store->outNeighbors(txn, a, "knows")), std::vector<std::uint64_t>{b});
  EXPECT_EQ(drain(store->adjacency(txn, b, Direction::kIn, "knows")).size(), 1u);
  // An empty label in a scan means no filter, not the edges whose label is empty.
  EXPECT_EQ(drain(store->outEdges(txn, a, "", nullptr)).size(), 2u);
  store->abort(txn);

  // A label that itself holds a zero byte is still told apart from its prefix.
  std::uint64_t zeroed = 0, plain = 0;
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    plain = store->addEdge(t, b, a, "x", {}).value();
    // The length is given because a plain literal would end at the zero byte and produce "x".
    // These edges run from b to a, which keeps them apart from the two above.
    zeroed = store->addEdge(t, b, a, std::string("x\0y", 3), {}).value();
    return {};
  }));
  txn = store->beginRead().value();
  EXPECT_EQ(edgeIds(drain(store->outEdges(txn, b, "x", nullptr))),
            std::vector<std::uint64_t>{plain});
  EXPECT_EQ(edgeIds(drain(store->inEdges(txn, a, std::string("x\0y", 3), nullptr))),
            std::vector<std::uint64_t>{zeroed});
  store->abort(txn);
  // The delete needs the same whole-label match as the scans. A prefix match here would destroy
  // the other edge, not merely list it.
  ASSERT_TRUE(write([&](Transaction t) { return store->deleteOutEdgesWithLabel(t, b, "x"); }));
  txn = store->beginRead().value();
  EXPECT_EQ(edgeIds(drain(store->outEdges(txn, b, "", nullptr))),
            std::vector<std::uint64_t>{zeroed});
  store->abort(txn);

  // The same check with ordinary labels: "knowsAbout" must survive the deletion of "knows".
  ASSERT_TRUE(write([&](Transaction t) { return store->deleteOutEdgesWithLabel(t, a, "knows"); }));
  txn = store->beginRead().value();
  EXPECT_EQ(edgeIds(drain(store->outEdges(txn, a, "", nullptr))),
            std::vector<std::uint64_t>{about});
  EXPECT_EQ(store->edgeCount(txn).value(), 2u);  // knowsAbout and the zeroed label
  store->abort(txn);
}

// The reverse row has no weight, so a scan of incoming edges has to look up the forward row of
// each edge it meets.
TEST_F(LayoutAGraphTest, IncomingWeightsComeFromTheForwardRow) {
  std::uint64_t a = 0, b = 0, e = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    a = vertex(txn);
    b = vertex(txn);
    const PropertyEntry weight{"weight", PropertyValue::ofDouble(2.5)};
    e = store->addEdge(txn, a, b, "rates", std::span(&weight, 1)).value();
    return {};
  }));
  auto txn = store->beginRead().value();
  const auto in = drain(store->adjacency(txn, b, Direction::kIn, ""));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].neighbourId, a);
  EXPECT_EQ(in[0].weight, 2.5);
  // An edge reads the same from both ends.
  const auto incoming = drain(store->inEdges(txn, b, "", nullptr));
  const auto outgoing = drain(store->outEdges(txn, a, "", nullptr));
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].weight, 2.5);
  // The time field takes the same path as the weight, so it must agree from both ends too.
  EXPECT_EQ(incoming[0].timeField, outgoing[0].timeField);
  store->abort(txn);

  // A reverse row without its forward row is a corrupt edge.
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    // The row is deleted directly and not through deleteEdge, which would remove the reverse row
    // as well.
    KORVANE_TRY_VOID(store->del(t, Table::kMain, forwardEdgeKey(a, "rates", b, e)));
    return {};
  }));
  txn = store->beginRead().value();
  auto adjacency = store->adjacency(txn, b, Direction::kIn, "");
  ASSERT_TRUE(adjacency);
  // Opening the scan succeeds, and the damage shows up at the first step. Callers must therefore
  // check each result of next(), not just the opening call.
  EXPECT_EQ((*adjacency)->next().error(), Error::CorruptEdge);
  // The scan reads inside the transaction, so it is released before the transaction ends.
  adjacency->reset();
  store->abort(txn);
}

// Setting a property on an existing edge can touch the record, the label row and a property row,
// depending on the name. The test follows each case and then checks that an older record survives
// the rewrite.
TEST_F(LayoutAGraphTest, EdgePropertiesAndTheEdgeRecord) {
  std::uint64_t a = 0, b = 0, e = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    a = vertex(txn);
    b = vertex(txn);
    e = store->addEdge(txn, a, b, "k", {}).value();
    return {};
  }));
  // "weight" goes into the record and into the label row; no property row.
  ASSERT_TRUE(write([&](Transaction t) {
    return store->setEdgeProperty(t, e, "weight", PropertyValue::ofInteger(3));
  }));
  auto record = parseEdgeRecord(*raw(Table::kMain, forwardEdgeKey(a, "k", b, e))).value();
  EXPECT_EQ(record.weight, 3.0);
  // The flag stands for properties kept in rows of their own, so a weight alone does not set it.
  EXPECT_FALSE(record.hasProperties);
  EXPECT_EQ(raw(Table::kMain, edgePropertyKey(e, "weight")), std::nullopt);
  auto txn = store->beginRead().value();
  // This scan takes the weight from the label row. If only the record were updated, the two ways
  // of reading the edge would disagree.
  EXPECT_EQ(drain(store->edgesByLabel(txn, "k", nullptr))[0].weight, 3.0);
  store->abort(txn);

  ASSERT_TRUE(write([&](Transaction t) {
    return store->setEdgeProperty(t, e, "since", PropertyValue::ofLong(2001));
  }));
  // "since" does get a row of its own, so the flag in the record has to change with it.
  EXPECT_TRUE(parseEdgeRecord(*raw(Table::kMain, forwardEdgeKey(a, "k", b, e)))->hasProperties);

  // An old 16-byte record is rewritten in the current form, its weight kept.
  ASSERT_TRUE(write([&](Transaction t) {
    // The old form is the edge id followed by the weight, both big-endian. 40 04 and six zero
    // bytes is the double 2.5.
    return store->put(t, Table::kMain, forwardEdgeKey(a, "k", b, e),
                      be64(e) + hexBytes("40 04 00 00 00 00 00 00"));
  }));
  ASSERT_TRUE(write([&](Transaction t) {
    return store->setEdgeProperty(t, e, "color", PropertyValue::ofString("red"));
  }));
  // Setting an unrelated property is enough to convert the record: it grows from 16 to 25 bytes.
  const std::string rewritten = *raw(Table::kMain, forwardEdgeKey(a, "k", b, e));
  ASSERT_EQ(rewritten.size(), 25u);
  // The weight still starts at byte 8 but is now little-endian, so the bytes of 2.5 appear in
  // reverse.
  EXPECT_EQ(rewritten.substr(8, 8), hexBytes("00 00 00 00 00 00 04 40"));
  // The old form has no time, so it becomes 0. The current time would invent a creation date for
  // the edge.
  EXPECT_EQ(parseEdgeRecord(rewritten)->timestamp, 0);
  EXPECT_TRUE(parseEdgeRecord(rewritten)->hasProperties);

  // A missing edge is a failure, whatever the name, and nothing is written.
  for (const char* name : {"weight", "color"}) {
    // Both names are tried because a weight goes into the record and "color" into a property row.
    // Each path has to find the edge before it writes.
    EXPECT_EQ(write([&](Transaction t) {
                return store->setEdgeProperty(t, 999, name, PropertyValue::ofInteger(1));
              }).error(),
              Error::EdgeNotFound)
        << name;
  }
  EXPECT_EQ(raw(Table::kMain, edgePropertyKey(999, "color")), std::nullopt);
}

// Vertex a is given an indexed property, an outgoing edge, an incoming edge and a loop, so that
// deleting it has to clean up every kind of row that can refer to it.
TEST_F(LayoutAGraphTest, DeletingEdgesAndVertices) {
  std::uint64_t a = 0, b = 0, c = 0, ab = 0, ca = 0, loop = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    // The index is registered before the value is set. The lookup at the end depends on it,
    // because it works on indexed properties only.
    KORVANE_TRY_VOID(store->registerIndex(txn, "vertex", "", "name"));
    a = vertex(txn);
    b = vertex(txn);
    c = vertex(txn, "place");
    KORVANE_TRY_VOID(store->setProperty(txn, a, "name", PropertyValue::ofString("ann")));
    const PropertyEntry note{"note", PropertyValue::ofString("x")};
    ab = store->addEdge(txn, a, b, "knows", std::span(&note, 1)).value();
    ca = store->addEdge(txn, c, a, "hosts", {}).value();
    loop = store->addEdge(txn, a, a, "self", {}).value();
    return {};
  }));
  EXPECT_EQ(write([&](Transaction t) { return store->deleteEdge(t, ab); }), Result<void>());
  EXPECT_EQ(raw(Table::kMain, edgePropertyKey(ab, "note")), std::nullopt);
  // A second delete is reported as an error, not silently accepted.
  EXPECT_EQ(write([&](Transaction t) { return store->deleteEdge(t, ab); }).error(),
            Error::EdgeNotFound);

  ASSERT_TRUE(write([&](Transaction t) { return store->deleteVertex(t, a); }));
  const auto main = rows(Table::kMain);
  // Walks the whole main table and not just the expected keys, so a leftover row under an
  // unforeseen key that parses as an edge of a is found too.
  for (const auto& [key, value] : main) {
    auto forward = parseForwardKey(key);
    EXPECT_FALSE(forward && (forward->outId == a || forward->inId == a)) << "edge row left";
    EXPECT_FALSE(key == vertexRowKey(a) || key.starts_with(vertexPropertyPrefix(a)));
  }
  // The loop above recognises forward rows only, so the reverse row of the incoming edge is
  // checked by its exact key.
  EXPECT_FALSE(main.contains(reverseEdgeKey(a, "hosts", c, ca)));
  auto txn = store->beginRead().value();
  EXPECT_EQ(store->vertexCount(txn).value(), 2u);
  // Edge ab was deleted on its own. The other two, the loop among them, had to go together with
  // the vertex.
  EXPECT_EQ(store->edgeCount(txn).value(), 0u);
  EXPECT_EQ(drain(store->findVerticesByProperty(txn, "name", PredicateKind::kEq,
                                                PropertyValue::ofString("ann"), nullptr, nullptr))
                .size(),
            0u);
  const auto edgeCounts = store->labelCounts(txn, ElementKind::kEdge).value();
  // A label whose count has reached zero is left out of the listing, so the loop body should not
  // run. If it does, the message names the label.
  for (const LabelCount& count : edgeCounts) ADD_FAILURE() << count.label << " still counted";
  store->abort(txn);
  EXPECT_EQ(write([&](Transaction t) { return store->deleteVertex(t, a); }).error(),
            Error::NotFound);
  (void)loop;
}

// Relabelling moves one vertex from one label count to another. The total must not change, since
// no vertex is added or removed.
TEST_F(LayoutAGraphTest, RelabellingMovesOnlyTheLabelCounters) {
  std::uint64_t v = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    v = vertex(txn, "person");
    vertex(txn, "person");
    return {};
  }));
  // Each call opens a new read transaction, so it sees the last committed state. The total goes in
  // last, which lets a later check reach it with back().
  auto counts = [&] {
    auto txn = store->beginRead().value();
    std::vector<std::pair<std::string, std::uint64_t>> out;
    const auto labelCounts = store->labelCounts(txn, ElementKind::kVertex).value();
    for (const LabelCount& c : labelCounts) out.emplace_back(c.label, c.count);
    out.emplace_back("total", store->vertexCount(txn).value());
    store->abort(txn);
    return out;
  };
  ASSERT_TRUE(write([&](Transaction t) { return store->relabelVertex(t, v, "place"); }));
  EXPECT_EQ(counts(), (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"person", 1}, {"place", 1}, {"total", 2}}));
  // A label row lost earlier does not make the vertex count twice.
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    // "person" was registered first and "place" second, so 2 is the id of the label the vertex has
    // now. Deleting this row makes the label index disagree with the vertex row.
    auto removed = store->del(t, Table::kVertexLabels, labelIndexKey(2, v));
    if (!removed) return fail(removed.error());
    // The capitals also show that the built-in label is matched without regard to case: the vertex
    // row ends up with label id 0.
    return store->relabelVertex(t, v, "VERTEX");
  }));
  auto after = counts();
  EXPECT_EQ(after.back().second, 2u);
  EXPECT_EQ(raw(Table::kMain, vertexRowKey(v)), hexBytes("00 00 00 00"));
  // Relabelling to the same label writes nothing.
  attachLog();
  auto txn = store->beginWrite().value();
  ASSERT_TRUE(store->relabelVertex(txn, v, "vertex"));
  // With the log attached, each write in a transaction adds an instruction. A count of 0 therefore
  // proves that no row was touched, even with an identical value.
  EXPECT_EQ(store->instructionCount(), 0u);
  store->abort(txn);
  EXPECT_EQ(write([&](Transaction t) { return store->relabelVertex(t, 999, "x"); }).error(),
            Error::NotFound);
}

// The vertex count is a stored number that can be rebuilt from the data, so a missing row must not
// be read as zero.
TEST_F(LayoutAGraphTest, CountersFallBackToARecount) {
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    for (int i = 0; i < 3; ++i) vertex(txn);
    return {};
  }));
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    KORVANE_TRY_VOID(store->del(t, Table::kVertexLabels, kVertexCountKey));
    return {};
  }));
  auto txn = store->beginRead().value();
  // A read transaction cannot store the result, so the row is still missing after this.
  EXPECT_EQ(store->vertexCount(txn).value(), 3u);
  store->abort(txn);
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    KORVANE_TRY_VOID(store->addVertex(t, "x"));
    return {};
  }));
  // The next add puts the counter row back with 4, the three old vertices and the new one.
  // Starting again from zero would have given 1.
  EXPECT_EQ(raw(Table::kVertexLabels, kVertexCountKey), be64(4));
  // Decrementing a counter at zero leaves zero.
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    // The count is unsigned, so going below zero would wrap round to an enormous number.
    KORVANE_TRY_VOID(store->put(t, Table::kVertexLabels, kVertexCountKey, be64(0)));
    return store->adjustCounter(t, ElementKind::kVertex, /*decrement=*/true);
  }));
  EXPECT_EQ(raw(Table::kVertexLabels, kVertexCountKey), be64(0));
}

// The values cover a long, a double, a text and an empty text, because comparing and reading back
// depend on the kind of value as well as its content.
TEST_F(LayoutAGraphTest, PropertiesAndTheirReads) {
  std::uint64_t v = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    v = vertex(txn);
    KORVANE_TRY_VOID(store->setProperty(txn, v, "n", PropertyValue::ofLong(5)));
    KORVANE_TRY_VOID(store->setProperty(txn, v, "d", PropertyValue::ofDouble(5.0)));
    KORVANE_TRY_VOID(store->setProperty(txn, v, "t", PropertyValue::ofString("seven!!")));
    return store->setProperty(txn, v, "empty", PropertyValue::ofString(""));
  }));
  attachLog();
  // An unchanged value is not written again (an integer 5 equals a stored long 5).
  auto txn = store->beginWrite().value();
  ASSERT_TRUE(store->setProperty(txn, v, "n", PropertyValue::ofInteger(5)));
  EXPECT_EQ(store->instructionCount(), 0u);
  // An integer 5 does not equal the stored double 5.0, although the number is the same, so this
  // write goes through and is logged.
  ASSERT_TRUE(store->setProperty(txn, v, "d", PropertyValue::ofInteger(5)));
  EXPECT_EQ(store->instructionCount(), 1u);
  // The abort discards that change, so the reads below see the values as first stored.
  store->abort(txn);

  txn = store->beginRead().value();
  EXPECT_EQ(store->getVertexProperty(txn, v, "n").value(), PropertyValue::ofInteger(5));
  // Float and double compare as equal, in the same way as integer and long.
  EXPECT_EQ(store->getVertexProperty(txn, v, "d").value(), PropertyValue::ofFloat(5.0));
  EXPECT_EQ(store->getVertexProperty(txn, v, "t").value(), PropertyValue::ofString("seven!!"));
  EXPECT_EQ(store->getVertexProperty(txn, v, "none").value(), std::nullopt);
  // The comparison accepts the text with its marker in front, as here, or without it, as in the
  // next check.
  EXPECT_TRUE(
      store->vertexPropertyEquals(txn, v, "t", std::string(kTextMarker) + "seven!!").value());
  EXPECT_TRUE(store->vertexPropertyEquals(txn, v, "empty", "").value());
  // A stored number does not equal its digits as text.
  EXPECT_FALSE(store->vertexPropertyEquals(txn, v, "n", "5").value());
  // A missing property differs from an empty text, even though the property "empty" above does
  // equal "".
  EXPECT_FALSE(store->vertexPropertyEquals(txn, v, "none", "").value());
  // The keys come back in key order, not in the order they were set, which was n, d, t, empty.
  EXPECT_EQ(drain(store->vertexPropertyKeys(txn, v)),
            (std::vector<std::string>{"d", "empty", "n", "t"}));
  store->abort(txn);

  // The vertex is looked up before anything is written. Without that check the row would belong to
  // no vertex.
  EXPECT_EQ(write([&](Transaction t) {
              return store->setProperty(t, 999, "x", PropertyValue::ofInteger(1));
            }).error(),
            Error::VertexNotFound);
  EXPECT_EQ(write([&](Transaction t) {
              return store->setProperty(t, v, std::string(501, 'k'), PropertyValue::ofInteger(1));
            }).error(),
            Error::NameTooLong);
}

// Paging continues from the key of the last row returned. If that key were shortened, the scan
// could resume too early and return the same rows again without end.
TEST_F(LayoutAGraphTest, PagesNeverRepeatOrLoop) {
  // Slightly more than a page, so that a paged scan has to stop once and resume.
  constexpr int kEdges = kPageRows + 7;
  // Labels long enough that a key cut to 64 bytes would no longer tell rows apart.
  std::string label;
  // One hundred two-byte characters make 200 bytes of label in each key. The rows differ only in
  // the edge id that comes after it.
  for (int i = 0; i < 100; ++i) label += "é";
  std::uint64_t hub = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    hub = vertex(txn);
    const std::uint64_t other = vertex(txn);
    for (int i = 0; i < kEdges; ++i) {
      auto id = store->addEdge(txn, hub, other, label, {});
      if (!id) return fail(id.error());
    }
    return {};
  }));
  auto txn = store->beginRead().value();
  // Without a position the scan runs to its end.
  ScanBookmark bookmark;
  // An empty bookmark does not turn on the page limit: all the rows come back in one go.
  EXPECT_EQ(drain(store->outEdges(txn, hub, label, &bookmark)).size(), std::size_t{kEdges});
  EXPECT_EQ(bookmark.more, 0);

  // From a position: one page, then the rest, then nothing, and no edge twice.
  const auto all = edgeIds(drain(store->outEdges(txn, hub, label, nullptr)));
  // Rebuilds the key of the first edge by hand. The 2 is the id of the other vertex, the second
  // one made in a new store.
  const std::string firstKey = forwardEdgeKey(hub, label, all.size() > 0 ? 2 : 0, all[0]);
  std::copy(firstKey.begin(), firstKey.end(), bookmark.key.begin());
  bookmark.length = static_cast<std::uint16_t>(firstKey.size());
  // The scan resumes after the bookmarked row and does not return it, so the first id is added
  // here.
  std::vector<std::uint64_t> seen = {all[0]};
  int pages = 0;
  // After the first edge, kPageRows + 6 remain: one full page, then 6. The flag is cleared before
  // each scan, so a value of 1 must have been set by that scan.
  do {
    bookmark.more = 0;
    auto page = edgeIds(drain(store->outEdges(txn, hub, label, &bookmark)));
    EXPECT_LE(page.size(), std::size_t{kPageRows});
    seen.insert(seen.end(), page.begin(), page.end());
    // Stops the test after a few rounds if the bookmark fails to move forward. Without it, that
    // fault would hang the run.
    ASSERT_LT(++pages, 5) << "paging loops";
  } while (bookmark.more == 1);
  EXPECT_EQ(pages, 2);
  // Equality with the unpaged scan covers missing rows, repeated rows and order at once.
  EXPECT_EQ(seen, all);
  store->abort(txn);
}

// In a new store the ids run from 1 to kPageRows + 3, which makes the page limits easy to work
// out.
TEST_F(LayoutAGraphTest, VertexScansPageAndSurviveDeletes) {
  constexpr int kVertices = kPageRows + 3;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    for (int i = 0; i < kVertices; ++i) vertex(txn, i % 2 ? "odd" : "even");
    return {};
  }));
  auto txn = store->beginRead().value();
  ScanBookmark bookmark;
  // The bookmark points at vertex 1, so the first page starts at 2.
  const std::string start = vertexRowKey(1);
  std::copy(start.begin(), start.end(), bookmark.key.begin());
  bookmark.length = static_cast<std::uint16_t>(start.size());
  auto page = drain(store->vertices(txn, &bookmark));
  EXPECT_EQ(page.size(), std::size_t{kPageRows});
  EXPECT_EQ(page.front(), 2u);
  EXPECT_EQ(bookmark.more, 1);
  // The bookmark is left on the last row returned, not on the next one to read. The page held ids
  // 2 to kPageRows + 1.
  EXPECT_EQ(bookmark.keyView(), vertexRowKey(kPageRows + 1));
  page = drain(store->vertices(txn, &bookmark));
  // What remains is kPageRows + 2 and kPageRows + 3.
  EXPECT_EQ(page.size(), 2u);
  EXPECT_EQ(bookmark.more, 0);
  // The index starts at 0, so "even" gets the extra vertex when the count is odd. Integer division
  // gives the number of "odd" ones either way.
  EXPECT_EQ(drain(store->verticesByLabel(txn, "odd", nullptr)).size(), std::size_t{kVertices / 2});
  // A label that was never registered gives an empty scan, not an error.
  EXPECT_EQ(drain(store->verticesByLabel(txn, "unknown", nullptr)).size(), 0u);
  store->abort(txn);

  // Deleting each vertex right after the scan returned it still visits every one.
  std::size_t visited = 0;
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    auto scan = store->vertices(t, nullptr);
    if (!scan) return fail(scan.error());
    for (;;) {
      // The result has two layers: an error if the step failed, and an empty value at the end of
      // the scan. The error has to be checked first.
      auto next = (*scan)->next();
      if (!next) return fail(next.error());
      if (!*next) break;
      ++visited;
      KORVANE_TRY_VOID(store->deleteVertex(t, **next));
    }
    return {};
  }));
  EXPECT_EQ(visited, std::size_t{kVertices});
}

// The log is attached before the first user is added, so any user write that went through it would
// show up in the size check at the end.
TEST_F(LayoutAGraphTest, UsersLiveInTheirOwnTableAndNeverReachTheLog) {
  attachLog();
  korvane::testing::LogCapture quiet(log::Style::kBracket, log::Level::kError);
  EXPECT_FALSE(store->hasUsers().value());
  ASSERT_TRUE(store->addUser("alice", "pw", 3));
  EXPECT_EQ(raw(Table::kUsers, "alice")->size(), 58u);
  EXPECT_EQ(store->verifyUser("alice", "pw").value(), std::optional<CapabilityMask>(3));
  // A wrong password and an unknown name give the same empty answer, so a caller cannot tell them
  // apart. Neither is an error.
  EXPECT_EQ(store->verifyUser("alice", "x").value(), std::nullopt);
  EXPECT_EQ(store->verifyUser("bob", "pw").value(), std::nullopt);
  // Adding a name that exists replaces both the password and the mask. The old password stops
  // working at once.
  ASSERT_TRUE(store->addUser("alice", "new", 1));
  EXPECT_EQ(store->verifyUser("alice", "pw").value(), std::nullopt);
  EXPECT_EQ(store->verifyUser("alice", "new").value(), std::optional<CapabilityMask>(1));
  ASSERT_TRUE(store->addUser("bob", "b", 2));
  EXPECT_EQ(store->listUsers().value(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(store->hasUsers().value());
  // The value says whether there was a user to delete, so a repeated delete succeeds with false.
  EXPECT_TRUE(store->deleteUser("bob").value());
  EXPECT_FALSE(store->deleteUser("bob").value());
  EXPECT_EQ(store->addUser("", "pw", 1).error(), Error::InvalidUsername);
  // A name may have up to 255 bytes. 256 is refused here and 255 is accepted below.
  EXPECT_EQ(store->addUser(std::string(256, 'u'), "pw", 1).error(), Error::InvalidUsername);
  ASSERT_TRUE(store->addUser(std::string(255, 'u'), "pw", 1));
  EXPECT_EQ(logBytes().size(), 0u);
  // User changes do not advance the transaction id of the log either.
  EXPECT_EQ(store->walAppliedTxId().value(), 0u);

  store->deinit();
  // After the store is shut down, a user call reports the closed environment as an error.
  EXPECT_EQ(store->hasUsers().error(), Error::EnvClosed);
}

// "person" joins "Person", so these vertices use two registered labels and the built-in one.
TEST_F(LayoutAGraphTest, LabelAndIndexListings) {
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    vertex(txn, "vertex");
    vertex(txn, "Person");
    // Registers a label that no vertex carries. It must not appear in the list below, and neither
    // does the built-in label.
    KORVANE_TRY_VOID(store->getOrRegisterLabelId(txn, ElementKind::kVertex, "Unused"));
    vertex(txn, "Place");
    vertex(txn, "person");
    KORVANE_TRY_VOID(store->registerIndex(txn, "edge", "", "weight"));
    return store->registerIndex(txn, "vertex", "Person", "name");
  }));
  EXPECT_EQ(store->listLabels().value(), (std::vector<std::string>{"Person", "Place"}));
  EXPECT_EQ(store->listVertexLabels().value(), store->listLabels().value());
  const auto indexes = store->listIndexes().value();
  ASSERT_EQ(indexes.size(), 2u);
  // Vertex indexes come before edge indexes, although the edge index was registered first.
  EXPECT_EQ(indexes[0].element, "vertex");
  EXPECT_EQ(indexes[0].propertyKey, "name");
  EXPECT_EQ(indexes[1].element, "edge");
  EXPECT_EQ(indexes[1].propertyKey, "weight");
}

// Replaying a log depends on the table tag and the order of each instruction, so both are checked
// before the committed bytes are.
TEST_F(LayoutAGraphTest, TheLogRecordsTaggedInstructionsInWriteOrder) {
  attachLog();
  EXPECT_EQ(logBytes(), "");  // a Layout A log has no header
  auto txn = store->beginWrite().value();
  const std::uint64_t v = vertex(txn, "vertex");
  // Counter, vertex row, label row, vertex count, label count.
  EXPECT_EQ(store->instructionCount(), 5u);
  WalInstructionReader reader(store->instructions(), store->instructionCount());
  std::vector<std::uint8_t> tags;
  // The loop ends at an error as well as at the end of the instructions. A damaged buffer
  // therefore gives a shorter list, and the comparison below fails.
  for (auto ins = reader.next(); ins && *ins; ins = reader.next()) tags.push_back((*ins)->tag);
  // Tag 0 is the main table and tag 1 the vertex labels: the id counter and the vertex row first,
  // then the label row and the two counts.
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{0, 0, 1, 1, 1}));
  ASSERT_TRUE(store->commit(txn));
  const std::string log = logBytes();
  // Guards the reads below, which reach up to byte 12 of the log.
  ASSERT_GT(log.size(), 17u);
  EXPECT_EQ(log[4], '\x03');
  // The transaction id is stored little-endian from byte 5. The applied marker below uses the same
  // byte order, unlike the big-endian id counters.
  EXPECT_EQ(loadLe64(log.data() + 5), 1u);
  EXPECT_EQ(raw(Table::kMain, kWalAppliedKey), hexBytes("01 00 00 00 00 00 00 00"));

  // A table outside the tagged set cannot be logged.
  korvane::testing::LogCapture logs;
  // The cast produces a table value without a tag. An instruction for it could not be replayed, so
  // the call has to fail.
  txn = store->beginWrite().value();
  EXPECT_EQ(store->walPutLegacy(txn, static_cast<Table>(9), "k", "v").error(),
            Error::WalUnmappedTable);
  EXPECT_TRUE(logs.contains("WAL: write to unmapped dbi 9"));
  store->abort(txn);
  (void)v;
}

// Applying works on instruction bytes that did not come from this store's own writes, so it has to
// check them itself, and a transaction must take effect as a whole or not at all.
TEST_F(LayoutAGraphTest, ApplyingLoggedTransactions) {
  std::string ins;
  appendWalPutInstruction(ins, 0, vertexRowKey(5), hexBytes("00 00 00 00"));
  // Tag 3 is the table of indexed properties. Writing the row is not enough: the set the store
  // keeps in memory has to learn the key too, which inIndexedSet checks below.
  appendWalPutInstruction(ins, 3, indexedPropertyKey(ElementKind::kVertex, "age"), "\x01");
  // Deleting a key that is not there is no failure. Otherwise a transaction could not be applied
  // to a store that already lacks the row.
  appendWalDeleteInstruction(ins, 0, "absent");
  ASSERT_TRUE(store->applyWalTransaction(12, ins, 3));
  EXPECT_EQ(store->walAppliedTxId().value(), 12u);
  EXPECT_TRUE(store->inIndexedSet("age"));
  EXPECT_EQ(raw(Table::kMain, vertexRowKey(5)), hexBytes("00 00 00 00"));

  std::string badTag;
  appendWalPutInstruction(badTag, 0, "a", "b");
  // The first instruction is valid and the second has an unknown tag. The row "a" must still be
  // missing afterwards, so the valid part is not kept.
  appendWalPutInstruction(badTag, 5, "a", "b");
  EXPECT_EQ(store->applyWalTransaction(13, badTag, 2).error(), Error::MalformedWalRecord);
  EXPECT_EQ(raw(Table::kMain, "a"), std::nullopt);
  std::string badOp = "\x07\x00" + std::string("\x01\x00\x00\x00", 4) + "k";
  EXPECT_EQ(store->applyWalTransaction(14, badOp, 1).error(), Error::MalformedWalRecord);
  // The failed transactions 13 and 14 have not moved the marker. If they had, they would count as
  // applied although their rows are missing.
  EXPECT_EQ(store->walAppliedTxId().value(), 12u);
}

}  // namespace
}  // namespace korvane::storage::layout_a
