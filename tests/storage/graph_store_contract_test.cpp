// What every layout's GraphStore promises, run on each layout through the Registry
// (with the database's log attached, as in the server): the graph operations, the
// refusals, index lookups, the commit protocol beside readers, replay at open and
// reopening.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/byte_order.h"
#include "base/str_cat.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/registry.h"
#include "engine/storage/unindexed_scan.h"
#include "engine/storage/wal.h"
#include "faulty_wal_file.h"
#include "layout_param.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

// The file is read as raw bytes, with no newline translation. A path that cannot be opened gives
// an empty string rather than an error, so a caller that cuts off the log's header needs the file
// to be there: substr throws when its start lies past the end.
std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Takes the Result itself so that a store call can be passed straight in. An error is recorded as
// a test failure and ends the reading; the items read up to then are returned, so the caller's own
// comparison still runs.
template <class T>
std::vector<T> drainAll(Result<StoreIteratorPtr<T>> iterator) {
  std::vector<T> items;
  // gtest evaluates the streamed message only when the check fails, so error() is asked for only
  // when there is one.
  EXPECT_TRUE(iterator) << errorName(iterator.error());
  if (!iterator) return items;
  for (;;) {
    // next() answers on two levels: a failed Result is an error, while a good Result holding an
    // empty optional is the normal end of the rows.
    auto item = (*iterator)->next();
    EXPECT_TRUE(item) << errorName(item.error());
    if (!item || !*item) break;
    items.push_back(std::move(**item));
  }
  return items;
}

// Keeps the order in which the store gave the edges; tests that do not mean to check the order
// sort the ids afterwards.
std::vector<std::uint64_t> edgeIds(const std::vector<EdgeEntry>& edges) {
  std::vector<std::uint64_t> ids;
  for (const EdgeEntry& e : edges) ids.push_back(e.edgeId);
  return ids;
}

// The same value as the engine reads it: the layouts may give a number back in
// another of its kinds (Layout A reads a long as an integer, a double as a float).
std::string normalized(const std::optional<PropertyValue>& value) {
  if (!value) return "absent";
  if (value->isIntegral()) return "int:" + std::to_string(value->asInt());
  // std::to_string writes a double with six decimals, so 2.5 becomes "real:2.500000"; differences
  // beyond the sixth decimal do not show in a comparison of these strings.
  if (value->isReal()) return "real:" + std::to_string(value->asDouble());
  if (value->kind() == PropertyKind::kBoolean) return value->asBool() ? "true" : "false";
  if (value->isText()) return "text:" + value->bytes();
  // The remaining kinds give only their name and not their content, so a test that cares about a
  // symbolic value's content has to compare its bytes separately.
  return std::string(propertyKindName(value->kind()));
}

// The parameter is the layout under test. gtest makes a new fixture for each test, so each one
// starts on a directory and database of its own, and ids and log records start afresh.
class GraphStoreContract : public ::testing::TestWithParam<StorageLayout> {
 protected:
  void SetUp() override { openRegistry(); }

  // Serves both as the first opening and as a reopening: the old service and registry are let go
  // first, then the same folder is opened again, which is when the log is replayed. A fatal
  // failure here during SetUp keeps the test body from running; when a test body calls it, the
  // failure only ends this function.
  void openRegistry() {
    service.reset();
    registry.reset();
    auto made = Registry::init((dir / "data").string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    // Set before initDatabase, because the first call for "db" creates the database and has to
    // know the layout. The check on layout() below confirms that the choice took effect.
    registry->newDatabaseLayout = GetParam();
    if (walFiles != nullptr) {
      // Replaces the way a log is opened so that its file operations go through walFiles. It has
      // to be in place before initDatabase, or the database would be opened on the real files.
      registry->openWal = [this](GraphStore& graph, std::string_view folder) -> Result<WalHandle> {
        auto wal = openWalForStore(graph, folder, *walFiles);
        if (!wal) return fail(wal.error());
        // release() gives up the ownership held by the opened log, and the handle takes it over
        // together with the function that deletes it.
        return WalHandle(wal->release(), [](Wal* w) { delete w; });
      };
    }
    // The name is also the folder under "data" where logPath looks for the log, so the two have to
    // change together.
    auto opened = registry->initDatabase("db");
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
    ASSERT_EQ(service->graph().layout(), GetParam());
  }

  GraphStore& graph() { return service->graph(); }
  fs::path logPath() const { return dir / "data" / "db" / "wal.log"; }

  // Runs body in one write transaction and ends that transaction itself, so body must neither
  // commit nor abort. An error from body is returned after an abort; otherwise the result of the
  // commit is returned, so a caller sees a failed commit in the same way as a refusal.
  template <class Body>
  Result<void> write(Body body) {
    auto txn = graph().beginWrite();
    if (!txn) return fail(txn.error());
    Result<void> done = body(*txn);
    if (!done) {
      // LMDB allows one write transaction at a time, so one left open after a refusal would hold
      // up the next beginWrite.
      graph().abort(*txn);
      return done;
    }
    return graph().commit(*txn);
  }

  // A failure is recorded but does not stop the caller, which goes on with id 0. This lets tests
  // use the id directly inside larger expressions.
  std::uint64_t vertex(Transaction txn, std::string_view label) {
    auto id = graph().addVertex(txn, label);
    EXPECT_TRUE(id) << errorName(id.error());
    return id.value_or(0);
  }
  std::uint64_t edge(Transaction txn, std::uint64_t out, std::uint64_t in, std::string_view label) {
    auto id = graph().addEdge(txn, out, in, label, {});
    EXPECT_TRUE(id) << errorName(id.error());
    return id.value_or(0);
  }

  // The recorded instructions of the open write transaction.
  std::pair<std::string, std::uint32_t> recordedInstructions() {
    // A pointer dynamic_cast gives null for the other layout, so Layout A is tried first and the
    // rest is taken to be Layout B. The instructions are copied into a string because callers use
    // them after aborting the transaction that recorded them.
    if (auto* a = dynamic_cast<layout_a::LayoutAStore*>(&service->backend())) {
      return {std::string(a->instructions()), a->instructionCount()};
    }
    auto* b = dynamic_cast<layout_b::LayoutBStore*>(&service->backend());
    return {std::string(b->instructions()), b->instructionCount()};
  }

  // The log's ids in file order.
  std::vector<std::uint64_t> logIds() const {
    // The file is read anew on each call, so the ids reflect the commits made so far. The string
    // stays a named local because the frame reader only works on a view of it.
    const std::string log = readWholeFile(logPath());
    std::vector<std::uint64_t> ids;
    // The header before the first record has a length that depends on the layout, so it is cut off
    // before the reader looks for frames.
    WalFrameReader frames(
        std::string_view(log).substr(walHeaderLength(static_cast<std::uint8_t>(GetParam()))));
    while (auto frame = frames.next()) ids.push_back(decodeWalTransaction(frame->body)->txId);
    return ids;
  }

  // Members are destroyed in reverse order of declaration. With dir first, the service and the
  // registry are gone before the directory's destructor runs.
  korvane::testing::TempDir dir;
  WalFileSystem* walFiles = nullptr;  // the log's files, when not the real ones
  std::unique_ptr<Registry> registry;
  std::shared_ptr<Service> service;
};

TEST_P(GraphStoreContract, VerticesEdgesAndAdjacency) {
  std::uint64_t ann = 0, bob = 0, cy = 0, knows = 0, likes = 0, about = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    ann = vertex(txn, "person");
    bob = vertex(txn, "person");
    cy = vertex(txn, "place");
    knows = edge(txn, ann, bob, "knows");
    likes = edge(txn, ann, cy, "likes");
    // This label starts with "knows" on purpose. The incoming edges of ann are later asked for by
    // "knows" and must come back empty, which a filter that matched on a prefix would get wrong.
    about = edge(txn, bob, ann, "knowsAbout");
    return {};
  }));
  auto txn = graph().beginRead().value();
  EXPECT_EQ(graph().getVertex(txn, ann).value().label, "person");
  EXPECT_EQ(graph().getVertexLabel(txn, cy).value(), std::optional<std::string>("place"));
  // The two reads treat a missing vertex differently: getVertexLabel succeeds with an empty
  // optional, while getVertex on the next line fails with NotFound.
  EXPECT_EQ(graph().getVertexLabel(txn, cy + 1000).value(), std::nullopt);
  EXPECT_EQ(graph().getVertex(txn, cy + 1000).error(), Error::NotFound);
  EXPECT_TRUE(graph().vertexExists(txn, bob).value());

  // An empty label means no filter. The ids are sorted because the order of edges across labels is
  // not what this check is about.
  auto out = edgeIds(drainAll(graph().outEdges(txn, ann, "", nullptr)));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::uint64_t>{knows, likes}));
  EXPECT_EQ(edgeIds(drainAll(graph().outEdges(txn, ann, "knows", nullptr))),
            std::vector<std::uint64_t>{knows});
  EXPECT_EQ(edgeIds(drainAll(graph().inEdges(txn, ann, "knows", nullptr))),
            std::vector<std::uint64_t>{});
  EXPECT_EQ(edgeIds(drainAll(graph().inEdges(txn, ann, "knowsAbout", nullptr))),
            std::vector<std::uint64_t>{about});
  EXPECT_EQ(drainAll(graph().outNeighbors(txn, ann, "likes")), std::vector<std::uint64_t>{cy});
  EXPECT_EQ(drainAll(graph().inNeighbors(txn, bob, "")), std::vector<std::uint64_t>{ann});
  // Seen from bob, an incoming row names the vertex at the other end as its neighbour, so the row
  // of the edge from ann to bob carries ann's id.
  const auto in = drainAll(graph().adjacency(txn, bob, Direction::kIn, "knows"));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].neighbourId, ann);
  EXPECT_EQ(in[0].edgeId, knows);
  // The label of each vertex an adjacency row names, read or taken from its id.
  for (const AdjacencyEntry& link : drainAll(graph().adjacency(txn, ann, Direction::kOut, ""))) {
    // ann's outgoing edges lead to bob, a person, and to cy, the only place, so the label expected
    // here follows from the neighbour's id alone.
    EXPECT_EQ(graph().neighbourVertexLabel(txn, link.neighbourId).value(),
              std::optional<std::string>(link.neighbourId == cy ? "place" : "person"));
  }

  EXPECT_EQ(graph().vertexCount(txn).value(), 3u);
  EXPECT_EQ(graph().edgeCount(txn).value(), 3u);
  EXPECT_EQ(drainAll(graph().vertices(txn, nullptr)).size(), 3u);
  EXPECT_EQ(drainAll(graph().edges(txn, nullptr)).size(), 3u);
  // Compared without sorting, so the vertices of a label have to come in the order ann, bob in
  // which they were made.
  EXPECT_EQ(drainAll(graph().verticesByLabel(txn, "person", nullptr)),
            (std::vector<std::uint64_t>{ann, bob}));
  EXPECT_EQ(edgeIds(drainAll(graph().edgesByLabel(txn, "likes", nullptr))),
            std::vector<std::uint64_t>{likes});
  // A label that was never used is an empty result and not an error; drainAll would record an
  // error as a failure.
  EXPECT_TRUE(drainAll(graph().verticesByLabel(txn, "nobody", nullptr)).empty());
  const auto counts = graph().labelCounts(txn, ElementKind::kVertex).value();
  std::vector<std::pair<std::string, std::uint64_t>> byLabel;
  for (const LabelCount& c : counts) byLabel.emplace_back(c.label, c.count);
  EXPECT_EQ(byLabel,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"person", 2}, {"place", 1}}));
  graph().abort(txn);
  // listLabels takes no transaction of its own from the caller. It names vertex labels only: the
  // edge labels knows, likes and knowsAbout are not in the list.
  EXPECT_EQ(service->backend().listLabels().value(), (std::vector<std::string>{"person", "place"}));
}

// Each refused call runs in a transaction of its own through write(), which aborts it and hands
// back the error. One fresh read at the end then checks that no edge and no property key came of
// any of them.
TEST_P(GraphStoreContract, RefusalsWriteNothing) {
  std::uint64_t v = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    v = vertex(txn, "person");
    return {};
  }));
  EXPECT_EQ(write([&](Transaction t) -> Result<void> {
              // addEdge returns an id, while write() wants a Result without a value; the macro
              // passes an error on and drops the id.
              KORVANE_TRY_VOID(graph().addEdge(t, v, v + 1000, "knows", {}));
              return {};
            }).error(),
            Error::EndpointNotFound);
  EXPECT_EQ(write([&](Transaction t) {
              return graph().setProperty(t, v + 1000, "k", PropertyValue::ofInteger(1));
            }).error(),
            Error::VertexNotFound);
  EXPECT_EQ(write([&](Transaction t) {
              return graph().setEdgeProperty(t, 4242, "k", PropertyValue::ofInteger(1));
            }).error(),
            Error::EdgeNotFound);
  // The weight is tried as well as an ordinary key because Layout A keeps it in the edge record
  // and not in a property row, so the missing edge has to be noticed on that road too.
  EXPECT_EQ(write([&](Transaction t) {
              return graph().setEdgeProperty(t, 4242, "weight", PropertyValue::ofInteger(1));
            }).error(),
            Error::EdgeNotFound);
  EXPECT_EQ(write([&](Transaction t) {
              return graph().setProperty(t, v, std::string(501, 'k'), PropertyValue::ofInteger(1));
            }).error(),
            Error::NameTooLong);
  // The byte 0xff cannot occur anywhere in valid UTF-8, so this one-byte name is enough to be
  // refused.
  EXPECT_EQ(write([&](Transaction t) {
              return graph().setProperty(t, v, "\xff", PropertyValue::ofInteger(1));
            }).error(),
            Error::InvalidUtf8Name);
  auto txn = graph().beginRead().value();
  EXPECT_EQ(graph().edgeCount(txn).value(), 0u);
  EXPECT_TRUE(drainAll(graph().vertexPropertyKeys(txn, v)).empty());
  graph().abort(txn);
}

// A write transaction answers a second look at a vertex it made or read without
// reading again; a vertex it deleted, one an aborted transaction made and one a
// reader cannot see yet must never be taken from that memory.
TEST_P(GraphStoreContract, AVertexSeenEarlierIsReadAgainOnceItMayBeGone) {
  std::uint64_t kept = 0, dropped = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    kept = vertex(txn, "person");
    dropped = vertex(txn, "person");
    return {};
  }));
  {
    // Opened by hand and not through write(), because this transaction has to be aborted even
    // though its steps succeed.
    auto txn = graph().beginWrite().value();
    // Made, then read in every way an edge's ends are read, then deleted.
    const std::uint64_t fresh = vertex(txn, "person");
    // Each id is read in all three ways before the deletes, so that whatever a read remembers
    // about a vertex is there to go stale. kept and dropped were committed earlier; fresh exists
    // only in this transaction.
    for (std::uint64_t id : {kept, dropped, fresh}) {
      EXPECT_TRUE(graph().vertexExists(txn, id).value());
      EXPECT_TRUE(graph().getVertex(txn, id));
      EXPECT_EQ(graph().getVertexLabel(txn, id).value(), "person");
    }
    ASSERT_TRUE(graph().deleteVertex(txn, dropped));
    ASSERT_TRUE(graph().deleteVertex(txn, fresh));
    for (std::uint64_t gone : {dropped, fresh}) {
      SCOPED_TRACE(gone);
      EXPECT_FALSE(graph().vertexExists(txn, gone).value());
      EXPECT_EQ(graph().getVertex(txn, gone).error(), Error::NotFound);
      EXPECT_EQ(graph().getVertexLabel(txn, gone).value(), std::nullopt);
      // The deleted vertex is tried once as the target and once as the source, since an edge needs
      // both of its ends to exist.
      EXPECT_EQ(graph().addEdge(txn, kept, gone, "knows", {}).error(), Error::EndpointNotFound);
      EXPECT_EQ(graph().addEdge(txn, gone, kept, "knows", {}).error(), Error::EndpointNotFound);
      EXPECT_EQ(graph().setProperty(txn, gone, "k", PropertyValue::ofInteger(1)).error(),
                Error::VertexNotFound);
    }
    // Forgetting the deleted vertices must not harm a live one: kept can still be both ends of an
    // edge.
    EXPECT_TRUE(graph().addEdge(txn, kept, kept, "knows", {}));
    // The abort also undoes the delete of dropped, which is why the reader further down expects to
    // find it again.
    graph().abort(txn);
  }
  // A vertex made and read in a transaction that was given up, seen from the next
  // writer (LMDB may hand it the same transaction handle) and from a reader beside a
  // writer that has made one.
  std::uint64_t abandoned = 0;
  {
    auto txn = graph().beginWrite().value();
    abandoned = vertex(txn, "person");
    EXPECT_TRUE(graph().vertexExists(txn, abandoned).value());
    graph().abort(txn);
  }
  auto txn = graph().beginWrite().value();
  EXPECT_FALSE(graph().vertexExists(txn, abandoned).value());
  EXPECT_EQ(graph().addEdge(txn, kept, abandoned, "knows", {}).error(), Error::EndpointNotFound);
  const std::uint64_t unseen = vertex(txn, "person");
  EXPECT_TRUE(graph().vertexExists(txn, unseen).value());
  // The reader gets a thread of its own because this thread still has its write transaction open,
  // and LMDB expects a thread to hold one transaction at a time. Joining at once keeps the steps
  // in order and the captured references valid.
  std::thread([&] {
    auto reader = graph().beginRead().value();
    EXPECT_FALSE(graph().vertexExists(reader, unseen).value());
    // Its delete was aborted, so the committed state still holds it, whatever the writing
    // transaction had remembered.
    EXPECT_TRUE(graph().vertexExists(reader, dropped).value());
    graph().abort(reader);
  }).join();
  graph().abort(txn);
}

TEST_P(GraphStoreContract, PropertiesReadBackAsTheEngineSeesThem) {
  std::uint64_t v = 0, e = 0;
  // Seven bytes of text and one kind byte make eight, as many as a 64-bit integer has. The text
  // and the symbolic value of this length must still come back as what they were.
  const std::string seven = "seven!!";
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    v = vertex(txn, "v");
    e = edge(txn, v, v, "loop");
    const std::pair<const char*, PropertyValue> values[] = {
        {"i", PropertyValue::ofInteger(-3)},
        {"big", PropertyValue::ofLong(std::int64_t{1} << 57)},
        {"symbolic7", PropertyValue::ofSymbolic("1234567")},
        {"d", PropertyValue::ofDouble(2.5)},
        {"b", PropertyValue::ofBoolean(true)},
        {"s", PropertyValue::ofString("text")},
        {"seven", PropertyValue::ofString(seven)},
        {"empty", PropertyValue::ofString("")}};
    for (const auto& [key, value] : values)
      KORVANE_TRY_VOID(graph().setProperty(txn, v, key, value));
    // Set through setEdgeProperty on an edge made without properties, so "since" is the only row
    // edgeProperties should list below.
    return graph().setEdgeProperty(txn, e, "since", PropertyValue::ofLong(2001));
  }));
  auto txn = graph().beginRead().value();
  auto read = [&](std::string_view key) {
    return normalized(graph().getVertexProperty(txn, v, key).value());
  };
  EXPECT_EQ(read("i"), "int:-3");
  EXPECT_EQ(read("big"), "int:" + std::to_string(std::int64_t{1} << 57));
  EXPECT_EQ(read("symbolic7"), "symbolic");
  // normalized gives only the kind's name for a symbolic value, so its content is checked here.
  EXPECT_EQ(graph().getVertexProperty(txn, v, "symbolic7").value()->bytes(), "1234567");
  EXPECT_EQ(read("d"), "real:2.500000");
  EXPECT_EQ(read("b"), "true");
  EXPECT_EQ(read("s"), "text:text");
  EXPECT_EQ(read("seven"), "text:" + seven);
  EXPECT_EQ(read("empty"), "text:");
  EXPECT_EQ(read("missing"), "absent");
  EXPECT_TRUE(graph().vertexPropertyEquals(txn, v, "s", "text").value());
  // The comparison is with a text: the integer -3 does not equal the text "-3", even though it
  // would print that way.
  EXPECT_FALSE(graph().vertexPropertyEquals(txn, v, "i", "-3").value());
  EXPECT_EQ(normalized(graph().getEdgeProperty(txn, e, "since").value()), "int:2001");
  const auto props = drainAll(graph().edgeProperties(txn, e));
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].key, "since");
  // All eight keys set above are listed. The one holding an empty text counts as present, unlike
  // "missing", which was never set.
  EXPECT_EQ(drainAll(graph().vertexPropertyKeys(txn, v)).size(), 8u);
  graph().abort(txn);

  // Layout A's stored form reads an integer whose first byte is a text's kind byte
  // back as a text: it refuses such integers rather than change them.
  auto huge = write([&](Transaction t) {
    // 2^56 has 1 in its top byte and zeros in the seven below. The 2^57 stored earlier has 2 in
    // its top byte, and that one is taken by both layouts.
    return graph().setProperty(t, v, "huge", PropertyValue::ofLong(std::int64_t{1} << 56));
  });
  if (GetParam() == StorageLayout::kLayoutA) {
    EXPECT_EQ(huge.error(), Error::ValueNotStorable);
  } else {
    EXPECT_TRUE(huge);
  }
}

TEST_P(GraphStoreContract, DeletingAVertexTakesEverythingWithIt) {
  std::uint64_t a = 0, b = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    // Registered before the name is set, so the index has a row for a by the time a is deleted.
    KORVANE_TRY_VOID(graph().registerIndex(txn, "vertex", "", "name"));
    a = vertex(txn, "person");
    b = vertex(txn, "person");
    KORVANE_TRY_VOID(graph().setProperty(txn, a, "name", PropertyValue::ofString("ann")));
    edge(txn, a, b, "knows");
    edge(txn, b, a, "knows");
    // A loop is both an outgoing and an incoming edge of a. The three edges must still bring the
    // count to exactly 0, so the loop may be taken away only once.
    edge(txn, a, a, "self");
    return {};
  }));
  ASSERT_TRUE(write([&](Transaction t) { return graph().deleteVertex(t, a); }));
  auto txn = graph().beginRead().value();
  EXPECT_FALSE(graph().vertexExists(txn, a).value());
  EXPECT_EQ(graph().vertexCount(txn).value(), 1u);
  EXPECT_EQ(graph().edgeCount(txn).value(), 0u);
  EXPECT_TRUE(drainAll(graph().inEdges(txn, b, "", nullptr)).empty());
  EXPECT_TRUE(drainAll(graph().outEdges(txn, b, "", nullptr)).empty());
  // No adjacency row is left to name the deleted vertex (a walk may take a
  // neighbour's label from its id without reading it).
  EXPECT_TRUE(drainAll(graph().adjacency(txn, b, Direction::kIn, "")).empty());
  EXPECT_TRUE(drainAll(graph().adjacency(txn, b, Direction::kOut, "")).empty());
  EXPECT_TRUE(
      drainAll(graph().findVerticesByProperty(txn, "name", PredicateKind::kEq,
                                              PropertyValue::ofString("ann"), nullptr, nullptr))
          .empty());
  // Asking a deleted vertex for a property is not an error; the answer is simply that there is
  // none.
  EXPECT_EQ(graph().getVertexProperty(txn, a, "name").value(), std::nullopt);
  graph().abort(txn);
}

TEST_P(GraphStoreContract, IndexLookups) {
  std::vector<std::uint64_t> ids;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    // The ages are out of order on purpose: ids[0] is 30, ids[1] is 10 and ids[2] is 20, so
    // results in order of age differ from results in order of id.
    for (int age : {30, 10, 20}) {
      const std::uint64_t v = vertex(txn, "person");
      ids.push_back(v);
      KORVANE_TRY_VOID(graph().setProperty(txn, v, "age", PropertyValue::ofInteger(age)));
    }
    // Registered after the values were written, in the same transaction, so registering has to
    // index the vertices that are already there.
    return graph().registerIndex(txn, "vertex", "person", "age");
  }));
  auto txn = graph().beginRead().value();
  EXPECT_TRUE(graph().hasPropertyIndex(txn, "vertex", "person", "age").value());
  EXPECT_FALSE(graph().hasPropertyIndex(txn, "vertex", "person", "name").value());
  // Stored as an integer and looked up as a long: the index has to treat equal numbers of
  // different kinds as the same key.
  EXPECT_EQ(drainAll(graph().findVerticesByProperty(txn, "age", PredicateKind::kEq,
                                                    PropertyValue::ofLong(20), nullptr, nullptr)),
            std::vector<std::uint64_t>{ids[2]});
  // Of 30, 10 and 20 the first and the last lie above 15. Sorting the ids leaves the order of the
  // results open.
  auto older = drainAll(graph().findVerticesByProperty(
      txn, "age", PredicateKind::kGt, PropertyValue::ofInteger(15), nullptr, nullptr));
  std::sort(older.begin(), older.end());
  EXPECT_EQ(older, (std::vector<std::uint64_t>{ids[0], ids[2]}));
  // Without an index this lookup refuses and does not fall back to a scan. findVertexByKey is the
  // call that may read vertex after vertex.
  EXPECT_EQ(graph()
                .findVerticesByProperty(txn, "name", PredicateKind::kEq,
                                        PropertyValue::ofString("x"), nullptr, nullptr)
                .error(),
            Error::PropertyNotIndexed);
  EXPECT_EQ(graph().findVertexByKey(txn, "age", PropertyValue::ofInteger(10)).value(),
            std::optional<std::uint64_t>(ids[1]));
  graph().abort(txn);
}

// One rule for key lookups on both layouts, with an index and without: numbers by
// exact value in any mix of kinds (5 finds 5.0; 2^53 and 2^53 + 1 differ), other
// kinds by kind and value. Index rows only name candidates; the live value decides.
TEST_P(GraphStoreContract, LookupsCheckEveryCandidateAgainstItsValue) {
  // Up to 2^53 each integer has an exact double, but 2^53 + 1 as a double rounds to 2^53.
  // Comparing through doubles would therefore mix up the two stored values "two53" and "two53+1".
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  const auto I = PropertyValue::ofInteger;
  const auto D = PropertyValue::ofDouble;
  const auto S = [](const char* text) { return PropertyValue::ofString(text); };
  std::map<std::string, std::uint64_t> v;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    const std::vector<std::pair<std::string, PropertyValue>> values = {
        {"five", I(5)},       {"seven", D(7.0)},
        {"two53", I(kTwo53)}, {"two53+1", I(kTwo53 + 1)},
        {"text5", S("5")},    {"yes", PropertyValue::ofBoolean(true)},
        {"ab", S("ab")},      {"abc", S("abc")}};
    for (const auto& [name, value] : values) {
      v[name] = vertex(txn, "thing");
      KORVANE_TRY_VOID(graph().setProperty(txn, v[name], "k", value));
    }
    return {};
  }));

  // found is the name of a stored value, turned into a vertex id through v; an empty one means the
  // lookup must succeed and find nothing.
  struct KeyCase {
    PropertyValue value;
    std::optional<std::string> found;
  };
  // Numbers are asked for in a kind other than the stored one: 5.0 finds the integer 5, and 7
  // finds the double 7.0. The text "5" finds only the text, 5.5 is not rounded to a neighbour, and
  // NaN equals nothing. A stored true is no answer to a lookup of false.
  const std::vector<KeyCase> keyCases = {
      {I(5), "five"},
      {D(5.0), "five"},
      {PropertyValue::ofLong(5), "five"},
      {I(7), "seven"},
      {D(static_cast<double>(kTwo53)), "two53"},
      {I(kTwo53 + 1), "two53+1"},
      {S("5"), "text5"},
      {PropertyValue::ofBoolean(true), "yes"},
      {I(6), std::nullopt},
      {D(5.5), std::nullopt},
      {D(std::nan("")), std::nullopt},
      {PropertyValue::ofBoolean(false), std::nullopt},
  };
  // Runs the same cases under a name that shows up in failure messages, so that the scan and the
  // index are held to the same answers.
  auto lookUp = [&](const char* road) {
    SCOPED_TRACE(road);
    auto txn = graph().beginRead().value();
    for (const auto& c : keyCases) {
      SCOPED_TRACE(normalized(c.value));
      auto found = graph().findVertexByKey(txn, "k", c.value);
      ASSERT_TRUE(found) << errorName(found.error());
      EXPECT_EQ(*found, c.found ? std::optional<std::uint64_t>(v[*c.found]) : std::nullopt);
    }
    graph().abort(txn);
  };
  // This run has to come before registerIndex, because afterwards the key has an index and the
  // scan is no longer what is tested.
  lookUp("unindexed");
  // The range lookups below also depend on this index, since findVerticesByProperty refuses a key
  // that has none.
  ASSERT_TRUE(
      write([&](Transaction txn) { return graph().registerIndex(txn, "vertex", "", "k"); }));
  lookUp("indexed");

  // upper is set only for the predicates with two bounds; the others leave it empty and pass a
  // null pointer to the store.
  struct RangeCase {
    const char* name;
    PredicateKind predicate;
    PropertyValue value;
    std::optional<PropertyValue> upper;
    std::vector<std::string> found;
  };
  // inside leaves out both bounds, while between takes the lower and leaves out the upper. With 5,
  // 7.0, 2^53 and 2^53 + 1 stored, inside 5 and 2^53 + 1 gives 7.0 and 2^53, and between adds the
  // 5. Numbers are ordered among numbers and texts among texts: nothing lies below 5, although
  // texts and a boolean share the key.
  const std::vector<RangeCase> ranges = {
      {"eq 2^53", PredicateKind::kEq, I(kTwo53), {}, {"two53"}},
      {"eq 2^53 as a double", PredicateKind::kEq, D(static_cast<double>(kTwo53)), {}, {"two53"}},
      {"gt 2^53", PredicateKind::kGt, I(kTwo53), {}, {"two53+1"}},
      {"gte 2^53+1", PredicateKind::kGte, I(kTwo53 + 1), {}, {"two53+1"}},
      {"lt 2^53+1", PredicateKind::kLt, I(kTwo53 + 1), {}, {"five", "seven", "two53"}},
      {"lte 2^53", PredicateKind::kLte, I(kTwo53), {}, {"five", "seven", "two53"}},
      {"lt 5", PredicateKind::kLt, I(5), {}, {}},
      {"gt 6.5", PredicateKind::kGt, D(6.5), {}, {"seven", "two53", "two53+1"}},
      {"inside 5 and 2^53+1", PredicateKind::kInside, I(5), I(kTwo53 + 1), {"seven", "two53"}},
      {"between 5 and 2^53+1",
       PredicateKind::kBetween,
       I(5),
       I(kTwo53 + 1),
       {"five", "seven", "two53"}},
      {"gt 'ab'", PredicateKind::kGt, S("ab"), {}, {"abc"}},
      {"lt 'abc'", PredicateKind::kLt, S("abc"), {}, {"5", "ab"}},
      {"startingWith 'ab'", PredicateKind::kStartingWith, S("ab"), {}, {"ab", "abc"}},
  };
  auto txn = graph().beginRead().value();
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.name);
    auto ids = drainAll(graph().findVerticesByProperty(txn, "k", c.predicate, c.value,
                                                       c.upper ? &*c.upper : nullptr, nullptr));
    std::vector<std::uint64_t> expected;
    // The table writes "5" for the text, which v knows under the name "text5".
    for (const std::string& name : c.found) expected.push_back(v[name == "5" ? "text5" : name]);
    // Both sides are sorted, so the order does not matter, but they stay vectors: a vertex
    // returned twice still fails the comparison.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
  }
  graph().abort(txn);
}

// A lookup without an index reads vertex after vertex, within KORVANEDB_MAX_SCAN_ROWS
// vertices and the request's deadline, on both layouts.
TEST_P(GraphStoreContract, UnindexedLookupsAreBoundedByRowsAndTime) {
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    for (int i = 0; i < 3; ++i) {
      KORVANE_TRY_VOID(
          graph().setProperty(txn, vertex(txn, "v"), "x", PropertyValue::ofInteger(i)));
    }
    return {};
  }));
  // The override is made through a free function and not on this store, so it would outlast the
  // test. The destructor takes it back even when an ASSERT leaves the test early.
  struct Reset {
    ~Reset() { overrideMaxScanRows(std::nullopt); }
  } reset;
  auto txn = graph().beginRead().value();
  // With a cap of 2 the scan reads the vertices holding 0 and 1. The value 2 sits on the third, so
  // the lookup must report the cap and not claim that there is no such vertex; the value 1 is
  // found in time.
  overrideMaxScanRows(2);
  korvane::testing::LogCapture logs;
  EXPECT_EQ(graph().findVertexByKey(txn, "x", PropertyValue::ofInteger(2)).error(),
            Error::UnindexedScanBudgetExceeded);
  EXPECT_TRUE(logs.contains("findVertexByKey: 'x' un-indexed scan hit the 2-row cap"));
  EXPECT_TRUE(graph().findVertexByKey(txn, "x", PropertyValue::ofInteger(1)).value());
  // A cap of 0 means no cap, not no rows: the third vertex is now found.
  overrideMaxScanRows(0);
  EXPECT_TRUE(graph().findVertexByKey(txn, "x", PropertyValue::ofInteger(2)).value());
  // A deadline already in the past must stop the scan even over three vertices, although the same
  // lookup without a deadline has just succeeded.
  const Deadline past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(graph().findVertexByKey(txn, "x", PropertyValue::ofInteger(2), past).error(),
            Error::TraversalTimeout);
  const Deadline later = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  EXPECT_TRUE(graph().findVertexByKey(txn, "x", PropertyValue::ofInteger(2), later).value());
  graph().abort(txn);
}

TEST_P(GraphStoreContract, AbortLeavesNothingAndTheLogHasNoRecord) {
  // The bytes already there before the transaction are kept for comparison, so that even a partial
  // record or a changed header would be noticed.
  const std::string before = readWholeFile(logPath());
  auto txn = graph().beginWrite().value();
  vertex(txn, "gone");
  graph().abort(txn);
  EXPECT_EQ(readWholeFile(logPath()), before);
  txn = graph().beginRead().value();
  EXPECT_EQ(graph().vertexCount(txn).value(), 0u);
  graph().abort(txn);
}

// A reader ends its transactions with commit while a writer is in the middle of recording. Ending
// a read must neither clear nor write out what the writer has recorded so far, and it must not use
// up a transaction id.
TEST_P(GraphStoreContract, ReadTransactionsEndingBesideAWriterKeepItsRecord) {
  constexpr int kWrites = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (writing.load()) {
      auto txn = graph().beginRead();
      ASSERT_TRUE(txn);
      ASSERT_TRUE(graph().vertexCount(*txn));
      // A read transaction is ended here with commit and not abort, since commit is the call that
      // also writes log records for writers.
      ASSERT_TRUE(graph().commit(*txn));
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < kWrites; ++i) {
    // Written out and not passed to write(), so that the transaction visibly stays open across the
    // yield, with one change recorded before it and one after.
    Transaction txn = graph().beginWrite().value();
    auto v = graph().addVertex(txn, "v");
    ASSERT_TRUE(v);
    // Give the reader room to end its transactions while this one is open.
    std::this_thread::yield();
    ASSERT_TRUE(graph().setProperty(txn, *v, "i", PropertyValue::ofInteger(i)));
    ASSERT_TRUE(graph().commit(txn));
  }
  // The flag is cleared before the join, because the reader's loop ends only on seeing it.
  writing = false;
  reader.join();
  // Without a single read beside the writes the rest would prove nothing about the two running
  // together.
  EXPECT_GT(reads.load(), 0);
  // 300 writes in a new database give ids 1 to 300. Had the reader's commits taken ids too, this
  // number would be higher.
  EXPECT_EQ(graph().walAppliedTxId().value(), std::uint64_t{kWrites});
  const std::string log = readWholeFile(logPath());
  WalFrameReader frames(
      std::string_view(log).substr(walHeaderLength(static_cast<std::uint8_t>(GetParam()))));
  // expected rises by one for each record, so a gap, a repeat or a swap fails at the first wrong
  // id. After record 300 it stands at 301, which also shows that no record is missing at the end.
  std::uint64_t expected = 1;
  while (auto frame = frames.next()) {
    EXPECT_EQ(decodeWalTransaction(frame->body).value().txId, expected++);
  }
  EXPECT_EQ(expected, std::uint64_t{kWrites + 1});
}

// A commit whose record cannot be written or made durable fails and writes nothing;
// its id is handed out again, so the log's ids stay dense and a standby misses none.
TEST_P(GraphStoreContract, ACommitWhoseRecordFailsGivesItsIdBack) {
  testing::FaultyFileSystem files;
  walFiles = &files;
  // SetUp has already opened the database on the real files, so it is opened again to route the
  // log through the faulty ones.
  openRegistry();
  auto addOne = [&](std::string_view label) {
    return write([&](Transaction txn) -> Result<void> {
      vertex(txn, label);
      return {};
    });
  };
  ASSERT_TRUE(addOne("first"));
  // A fault stays in force until it is reset, so each one is cleared before the next is set.
  // Writing, syncing and locking are tried in turn, and the commit has to return the very error
  // that was put in.
  files.faults->write = Error::InputOutput;
  EXPECT_EQ(addOne("lost").error(), Error::InputOutput);
  files.faults->write.reset();
  files.faults->sync = Error::NoSpaceLeft;
  EXPECT_EQ(addOne("lost").error(), Error::NoSpaceLeft);
  files.faults->sync.reset();
  files.faults->lock = Error::InputOutput;
  EXPECT_EQ(addOne("lost").error(), Error::InputOutput);
  files.faults->lock.reset();
  ASSERT_TRUE(addOne("second"));
  // Three commits failed between the two good ones, yet "second" gets id 2 and not 5, and no trace
  // of a failed record is left in the file.
  EXPECT_EQ(logIds(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(graph().walAppliedTxId().value(), 2u);

  // Reopening shows that replay finds nothing of the failed commits either: the two good vertices
  // are all there is.
  openRegistry();
  auto txn = graph().beginRead().value();
  EXPECT_EQ(graph().vertexCount(txn).value(), 2u);
  graph().abort(txn);
}

TEST_P(GraphStoreContract, OpeningReplaysWhatReachedTheLogButNotLmdb) {
  std::uint64_t a = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    a = vertex(txn, "a");
    return {};
  }));
  // A transaction whose record was written but whose LMDB commit never happened.
  Transaction txn = graph().beginWrite().value();
  // The ids are kept although the transaction is aborted, because the replayed record must bring
  // back the same vertex and edge under the same ids.
  const std::uint64_t b = vertex(txn, "b");
  const std::uint64_t e = edge(txn, a, b, "knows");
  ASSERT_TRUE(graph().setProperty(txn, b, "name", PropertyValue::ofString("bo")));
  // Taken before the abort, since the store keeps the instructions for the open transaction only.
  const auto [lost, count] = recordedInstructions();
  graph().abort(txn);
  const std::uint64_t applied = graph().walAppliedTxId().value();
  // The store is closed before the test appends to its log, so that no open log writes to the file
  // at the same time.
  service.reset();
  registry.reset();
  {
    std::ofstream out(logPath(), std::ios::binary | std::ios::app);
    // The record gets the id the commit would have had, one above the last applied. At that id or
    // lower, replay would take it as already done.
    const std::string record = encodeWalRecord(applied + 1, count, lost).value();
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    // The length is given explicitly because the bytes contain zeros. Three bytes are fewer than
    // the four of a record's length field, so replay cannot even tell how long the record was
    // meant to be.
    out.write("\x30\x00\x00", 3);  // the start of a record that never finished
  }
  // Set up before the reopening, because both messages are logged while the database is being
  // opened. The first transaction is already in LMDB, so only one is counted as applied.
  korvane::testing::LogCapture logs;
  openRegistry();
  EXPECT_TRUE(logs.contains("[info] (wal): WAL: recovery applied 1 transaction(s)"));
  EXPECT_TRUE(logs.contains("WAL: dropping 3 byte(s) of incomplete record at the end of the log"));
  txn = graph().beginRead().value();
  EXPECT_EQ(graph().getVertex(txn, b).value().label, "b");
  EXPECT_EQ(edgeIds(drainAll(graph().outEdges(txn, a, "", nullptr))),
            std::vector<std::uint64_t>{e});
  EXPECT_EQ(normalized(graph().getVertexProperty(txn, b, "name").value()), "text:bo");
  graph().abort(txn);
  EXPECT_EQ(graph().walAppliedTxId().value(), applied + 1);
  // Numbering goes on above the replayed record.
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    vertex(t, "c");
    return {};
  }));
  EXPECT_EQ(graph().walAppliedTxId().value(), applied + 2);
}

// Replay, and any process applying a record, reads the applied id in the transaction
// that would apply it: a record another process committed or replayed past meanwhile
// must not put its older values back, nor the applied id.
TEST_P(GraphStoreContract, ARecordAtOrBelowTheAppliedIdIsNotAppliedAgain) {
  std::uint64_t v = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    v = vertex(txn, "thing");
    return graph().setProperty(txn, v, "k", PropertyValue::ofString("old"));
  }));
  Transaction txn = graph().beginWrite().value();
  ASSERT_TRUE(graph().setProperty(txn, v, "k", PropertyValue::ofString("stale")));
  // Recorded now and kept after the abort, so that the same instructions can be offered under
  // different ids below.
  const auto [stale, count] = recordedInstructions();
  graph().abort(txn);
  ASSERT_TRUE(write([&](Transaction t) {
    return graph().setProperty(t, v, "k", PropertyValue::ofString("new"));
  }));
  const std::uint64_t applied = graph().walAppliedTxId().value();
  // Opens a new read transaction on each call, because a transaction opened earlier would go on
  // showing the older state.
  auto value = [&] {
    Transaction t = graph().beginRead().value();
    const std::string out = normalized(graph().getVertexProperty(t, v, "k").value());
    graph().abort(t);
    return out;
  };
  // The two commits above make the applied id 2, so ids 2 and 1 are offered. Both calls must
  // succeed while changing nothing: a record that is already covered is not an error.
  for (std::uint64_t id : {applied, applied - 1}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(graph().applyWalTransaction(id, stale, count));
    EXPECT_EQ(value(), "text:new");
    EXPECT_EQ(graph().walAppliedTxId().value(), applied);
  }
  // The same instructions under the next id are applied, and "stale" replaces "new". The id alone
  // decides, not the age of the content.
  ASSERT_TRUE(graph().applyWalTransaction(applied + 1, stale, count));
  EXPECT_EQ(value(), "text:stale");
  EXPECT_EQ(graph().walAppliedTxId().value(), applied + 1);
}

// Three writes to one key, old, mid and new; then the id field of mid's record is
// raised by 1,000 in the file, as damage would. The records carry no checksum, so only
// the order tells: mid's id is followed by lower ones, so it is out of order, and
// replay passes over it with a warning instead of putting mid back over new.
TEST_P(GraphStoreContract, ARecordWhoseIdWasRaisedIsNeverReplayedOverNewerData) {
  std::uint64_t v = 0;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    v = vertex(txn, "thing");
    return {};
  }));
  for (const char* text : {"old", "mid", "new"}) {
    ASSERT_TRUE(write([&](Transaction t) {
      return graph().setProperty(t, v, "k", PropertyValue::ofString(text));
    }));
  }
  const std::vector<std::uint64_t> ids = logIds();
  // One record makes the vertex and three set the key, so ids[2] belongs to mid and ids[3] to new.
  ASSERT_EQ(ids.size(), 4u);
  service.reset();
  registry.reset();

  std::string log = readWholeFile(logPath());
  const std::size_t header = walHeaderLength(static_cast<std::uint8_t>(GetParam()));
  WalFrameReader frames(std::string_view(log).substr(header));
  std::optional<WalFrame> mid;
  // Stops on the third frame, which is mid's: the first made the vertex and the second wrote old.
  for (int i = 0; i < 3; ++i) mid = frames.next();
  ASSERT_TRUE(mid);
  // The reader was given the log without its header and counts offsets from there, so the header's
  // length is added to get a position in the file.
  const std::size_t recordAt = header + mid->offset;
  // [u32 length][u8 type][u64 id]: the id starts 5 bytes into the record.
  const std::size_t idAt = recordAt + 5;
  // Confirms that mid's id really sits at this position before it is overwritten; otherwise the
  // test would damage some other field.
  ASSERT_EQ(loadLe64(log.data() + idAt), ids[2]);
  const std::uint64_t raised = ids[2] + 1000;
  std::string bytes;
  appendLe64(bytes, raised);
  // Eight bytes replace eight, so the record keeps its length and those after it keep their
  // places.
  log.replace(idAt, 8, bytes);
  {
    std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
    out.write(log.data(), static_cast<std::streamsize>(log.size()));
  }

  auto value = [&] {
    Transaction t = graph().beginRead().value();
    const std::string out = normalized(graph().getVertexProperty(t, v, "k").value());
    graph().abort(t);
    return out;
  };
  {
    korvane::testing::LogCapture logs;
    openRegistry();
    EXPECT_EQ(value(), "text:new");
    // With ids 1 to 4 in the file, mid's 3 has become 1003 and is followed by 4. The warning names
    // the record's position in the whole file, header included.
    EXPECT_TRUE(logs.contains(strCat("[warn] (wal): WAL: record at offset ", recordAt,
                                     " has transaction id ", raised, ", not below the id ", ids[3],
                                     " after it; it is out of order and not replayed")));
    // The other records are already in LMDB, so with the damaged one passed over there is nothing
    // left to apply.
    EXPECT_FALSE(logs.contains("recovery applied"));
  }
  // Writing goes on above the ids that stand, and the damaged record stays passed over.
  ASSERT_TRUE(write([&](Transaction t) {
    return graph().setProperty(t, v, "k", PropertyValue::ofString("newest"));
  }));
  // Numbering follows the highest id that stands: the next is 5 and not 1004.
  EXPECT_EQ(logIds().back(), ids[3] + 1);
  // The damaged record is still in the file, and its 1003 still lies above the applied id, so this
  // second opening has to pass over it again.
  openRegistry();
  EXPECT_EQ(value(), "text:newest");
}

TEST_P(GraphStoreContract, ReopeningShowsTheSameGraph) {
  std::vector<std::uint64_t> people;
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    for (int i = 0; i < 5; ++i) people.push_back(vertex(txn, "person"));
    const std::uint64_t city = vertex(txn, "city");
    for (std::uint64_t p : people) {
      // Masking keeps the weight within 0 to 255, which a float holds exactly, so it reads the
      // same on a layout that keeps weights as floats.
      const PropertyEntry weight{"weight", PropertyValue::ofInteger(static_cast<int>(p & 0xff))};
      KORVANE_TRY_VOID(graph().addEdge(txn, p, city, "lives", std::span(&weight, 1)));
      KORVANE_TRY_VOID(
          graph().setProperty(txn, p, "id", PropertyValue::ofLong(static_cast<long>(p))));
    }
    return {};
  }));
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    // The vertex takes its "lives" edge with it, so the reopened graph has to show a deletion as
    // well as additions.
    KORVANE_TRY_VOID(graph().deleteVertex(txn, people[2]));
    edge(txn, people[0], people[1], "knows");
    return {};
  }));

  // Holds plain values copied out of the store, so that a snapshot stays usable after the store it
  // was taken from is closed.
  struct Snapshot {
    std::vector<std::uint64_t> vertices;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, double, std::string>> edges;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::uint64_t>> labels;
    bool operator==(const Snapshot&) const = default;
  };
  auto snapshot = [&] {
    Snapshot s;
    Transaction txn = graph().beginRead().value();
    s.vertices = drainAll(graph().vertices(txn, nullptr));
    for (std::uint64_t v : s.vertices) {
      for (const EdgeEntry& e : drainAll(graph().outEdges(txn, v, {}, nullptr))) {
        s.edges.emplace_back(e.edgeId, e.outVertexId, e.inVertexId, e.weight, e.label);
      }
      // The city has no "id" and is recorded as "absent", so a property that turned up after
      // reopening would be noticed as well.
      s.ids.push_back(normalized(graph().getVertexProperty(txn, v, "id").value()));
    }
    const auto counts = graph().labelCounts(txn, ElementKind::kEdge).value();
    for (const LabelCount& c : counts) s.labels.emplace_back(c.label, c.count);
    graph().abort(txn);
    return s;
  };
  const Snapshot before = snapshot();
  // Six vertices less one leave five. Five "lives" edges less one, plus the "knows" edge, leave
  // five. The counts are checked first because two empty snapshots would also be equal.
  ASSERT_EQ(before.vertices.size(), 5u);
  ASSERT_EQ(before.edges.size(), 5u);
  openRegistry();
  EXPECT_EQ(snapshot(), before);
}

// Two people named ann (name indexed), an edge between them with a weight and two
// more properties. Deterministic: built twice, it gives the same ids.
struct RemovalGraph {
  // The ids that build fills in; removeSome and expectRemoved use them and so need build to have
  // succeeded.
  std::uint64_t ann = 0, twin = 0, edge = 0;

  // Takes the store as an argument so that the same graph can be built in the tested database and
  // in a standby.
  Result<void> build(GraphStore& graph, Transaction txn) {
    KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "name"));
    auto a = graph.addVertex(txn, "person");
    auto b = graph.addVertex(txn, "person");
    if (!a || !b) return fail(Error::NotFound);
    ann = *a;
    twin = *b;
    for (std::uint64_t v : {ann, twin}) {
      KORVANE_TRY_VOID(graph.setProperty(txn, v, "name", PropertyValue::ofString("ann")));
      KORVANE_TRY_VOID(graph.setProperty(txn, v, "age", PropertyValue::ofInteger(30)));
    }
    // The weight is handed over together with ordinary properties, so the layout has to sort out
    // by itself where each one is kept.
    const PropertyEntry properties[] = {{"weight", PropertyValue::ofDouble(2.5)},
                                        {"since", PropertyValue::ofLong(2001)},
                                        {"note", PropertyValue::ofString("met at work")}};
    auto e = graph.addEdge(txn, ann, twin, "knows", properties);
    if (!e) return fail(e.error());
    edge = *e;
    return {};
  }

  // ann's name, the edge's weight and since go.
  Result<void> removeSome(GraphStore& graph, Transaction txn) const {
    // Leaves ann's age and the edge's note in place, so that a removal which took too much would
    // be noticed too.
    KORVANE_TRY_VOID(graph.removeVertexProperty(txn, ann, "name"));
    KORVANE_TRY_VOID(graph.removeEdgeProperty(txn, edge, "weight"));
    return graph.removeEdgeProperty(txn, edge, "since");
  }
};

// What RemovalGraph::removeSome leaves, as every reader sees it.
void expectRemoved(GraphStore& graph, const RemovalGraph& g) {
  auto txn = graph.beginRead().value();
  EXPECT_EQ(graph.getVertexProperty(txn, g.ann, "name").value(), std::nullopt);
  EXPECT_EQ(normalized(graph.getVertexProperty(txn, g.ann, "age").value()), "int:30");
  // twin has the same name as ann, so both stood in the index under one value, and only ann's row
  // may go.
  EXPECT_EQ(normalized(graph.getVertexProperty(txn, g.twin, "name").value()), "text:ann");
  EXPECT_EQ(drainAll(graph.vertexPropertyKeys(txn, g.ann)), std::vector<std::string>{"age"});
  // The index no longer answers with the removed value.
  EXPECT_EQ(drainAll(graph.findVerticesByProperty(
                txn, "name", PredicateKind::kEq, PropertyValue::ofString("ann"), nullptr, nullptr)),
            std::vector<std::uint64_t>{g.twin});
  EXPECT_EQ(graph.findVertexByKey(txn, "name", PropertyValue::ofString("ann")).value(),
            std::optional<std::uint64_t>(g.twin));

  EXPECT_EQ(drainAll(graph.edgePropertyKeys(txn, g.edge)), std::vector<std::string>{"note"});
  EXPECT_EQ(graph.getEdgeProperty(txn, g.edge, "since").value(), std::nullopt);
  EXPECT_EQ(normalized(graph.getEdgeProperty(txn, g.edge, "note").value()), "text:met at work");
  // Layout A keeps the weight in the edge record, where 0 stands for none: a removed
  // weight reads as absent there too, as the key listing above says.
  EXPECT_EQ(normalized(graph.getEdgeProperty(txn, g.edge, "weight").value()), "absent");
  // Every road adjacency takes reads the weight as gone.
  const auto out = drainAll(graph.outEdges(txn, g.ann, "", nullptr));
  ASSERT_EQ(out.size(), 1u);
  // The edge itself stays and only its weight goes: an edge without a weight is listed with 0. The
  // same edge is then read from twin's side and by its label, in case a copy of the weight was
  // left behind there.
  EXPECT_EQ(out[0].weight, 0.0);
  const auto in = drainAll(graph.adjacency(txn, g.twin, Direction::kIn, ""));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].weight, 0.0);
  const auto labelled = drainAll(graph.edgesByLabel(txn, "knows", nullptr));
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_EQ(labelled[0].weight, 0.0);
  graph.abort(txn);
}

TEST_P(GraphStoreContract, RemovingOnePropertyTakesItsIndexRowAndWeightMirrors) {
  RemovalGraph g;
  ASSERT_TRUE(write([&](Transaction txn) { return g.build(graph(), txn); }));
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(g.removeSome(graph(), txn));
    // Absent properties, elements and impossible names are no change, and nothing
    // of them reaches the log.
    const auto before = recordedInstructions();
    // Each call below must succeed without recording an instruction. Some name what removeSome has
    // just removed in this same transaction, others a key or an element that never existed.
    KORVANE_TRY_VOID(graph().removeVertexProperty(txn, g.ann, "name"));
    KORVANE_TRY_VOID(graph().removeVertexProperty(txn, g.ann, "never"));
    KORVANE_TRY_VOID(graph().removeVertexProperty(txn, g.twin + 1000, "name"));
    // Setting a property under an overlong name is refused with NameTooLong, but removing one is
    // no error, since no such property can exist.
    KORVANE_TRY_VOID(graph().removeVertexProperty(txn, g.ann, std::string(600, 'k')));
    KORVANE_TRY_VOID(graph().removeEdgeProperty(txn, g.edge, "weight"));
    KORVANE_TRY_VOID(graph().removeEdgeProperty(txn, g.edge, "never"));
    KORVANE_TRY_VOID(graph().removeEdgeProperty(txn, g.edge + 1000, "note"));
    // The instructions and their count are compared as a pair, so an instruction added without
    // being counted would show as well.
    EXPECT_EQ(recordedInstructions(), before);
    return {};
  }));
  expectRemoved(graph(), g);

  // The value can be written again, and the index follows it.
  ASSERT_TRUE(write([&](Transaction txn) {
    // Written back after the removal was committed, so the index has to take on a new row for ann
    // beside twin's.
    return graph().setProperty(txn, g.ann, "name", PropertyValue::ofString("ann"));
  }));
  auto txn = graph().beginRead().value();
  auto both = drainAll(graph().findVerticesByProperty(
      txn, "name", PredicateKind::kEq, PropertyValue::ofString("ann"), nullptr, nullptr));
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::uint64_t>{g.ann, g.twin}));
  graph().abort(txn);
}

TEST_P(GraphStoreContract, AnEdgeWithoutPropertyRowsSaysSo) {
  RemovalGraph g;
  ASSERT_TRUE(write([&](Transaction txn) { return g.build(graph(), txn); }));
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    // Takes the two ordinary properties and leaves the weight, the opposite of removeSome, which
    // keeps an ordinary one.
    KORVANE_TRY_VOID(graph().removeEdgeProperty(txn, g.edge, "since"));
    return graph().removeEdgeProperty(txn, g.edge, "note");
  }));
  auto txn = graph().beginRead().value();
  // The weight is listed as a key although Layout A has no property row for it; edgeProperties,
  // checked below, lists rows only and is empty there.
  EXPECT_EQ(drainAll(graph().edgePropertyKeys(txn, g.edge)), std::vector<std::string>{"weight"});
  EXPECT_EQ(normalized(graph().getEdgeProperty(txn, g.edge, "weight").value()), "real:2.500000");
  // Layout A's edge record flags property rows besides the weight: none are left.
  if (GetParam() == StorageLayout::kLayoutA) {
    EXPECT_TRUE(drainAll(graph().edgeProperties(txn, g.edge)).empty());
    const auto record = graph().getEdgeRecord(txn, g.edge).value();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->hasOtherProperties);
    EXPECT_EQ(record->weight, 2.5);
  }
  graph().abort(txn);
}

TEST_P(GraphStoreContract, RemovalsAreReplayedFromTheLog) {
  RemovalGraph g;
  ASSERT_TRUE(write([&](Transaction txn) { return g.build(graph(), txn); }));
  // A standby built the same graph and follows the primary's log.
  auto standby = registry->initDatabase("standby");
  ASSERT_TRUE(standby) << errorName(standby.error());
  // Belongs to the same registry but is a database of its own, with its own log and its own
  // applied id.
  GraphStore& follower = (*standby)->graph();
  {
    RemovalGraph copy;
    Transaction txn = follower.beginWrite().value();
    ASSERT_TRUE(copy.build(follower, txn));
    ASSERT_TRUE(follower.commit(txn));
    // The record names elements by their ids, so it can only be applied to a follower where the
    // same elements carry the same ids.
    ASSERT_EQ(copy.edge, g.edge);
  }

  // The removals reach the log, but LMDB never commits them.
  Transaction txn = graph().beginWrite().value();
  ASSERT_TRUE(g.removeSome(graph(), txn));
  const auto [lost, count] = recordedInstructions();
  graph().abort(txn);
  const std::uint64_t applied = graph().walAppliedTxId().value();
  // One record serves both roads: it is first applied directly to the follower and later appended
  // to the primary's log for replay.
  const std::string record = encodeWalRecord(applied + 1, count, lost).value();

  auto shipped = applyWalRecords(record, follower);
  ASSERT_TRUE(shipped) << errorName(shipped.error());
  EXPECT_EQ(shipped->applied, 1u);
  expectRemoved(follower, g);
  // The standby is let go before the registry that opened it is closed.
  standby->reset();

  service.reset();
  registry.reset();
  {
    std::ofstream out(logPath(), std::ios::binary | std::ios::app);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  openRegistry();
  expectRemoved(graph(), g);
}

// containingIgnoreCase is read from the key's index on both layouts: names written
// before the index and after it, rewritten and removed ones, texts beside other kinds
// and under several labels; a key without an index says so.
TEST_P(GraphStoreContract, CaseBlindContainingIsAnsweredByTheIndex) {
  // Wraps a text as a property value to keep the table of cases short.
  const auto S = [](std::string_view text) { return PropertyValue::ofString(std::string(text)); };
  std::map<std::string, std::uint64_t> v;
  // The tag is the name by which the cases refer to a vertex; it is not stored in the graph.
  auto add = [&](Transaction txn, std::string_view label, std::string_view tag,
                 const PropertyValue& value) -> Result<void> {
    v[std::string(tag)] = vertex(txn, label);
    return graph().setProperty(txn, v[std::string(tag)], "name", value);
  };
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(add(txn, "Root", "ada", S("Ada Lovelace")));
    return add(txn, "Root", "greek", S("ΣΩΚΡΑΤΗΣ"));
  }));
  {
    auto txn = graph().beginRead().value();
    // There is no index yet, and the lookup says so instead of scanning, even though "Ada
    // Lovelace" would match.
    EXPECT_EQ(graph()
                  .findVerticesByProperty(txn, "name", PredicateKind::kContainingIgnoreCase,
                                          S("love"), nullptr, nullptr)
                  .error(),
              Error::PropertyNotIndexed);
    graph().abort(txn);
  }
  ASSERT_TRUE(
      write([&](Transaction txn) { return graph().registerIndex(txn, "vertex", "", "name"); }));
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(add(txn, "Root", "emile", S("Émile Zola")));
    KORVANE_TRY_VOID(add(txn, "Place", "glove", S("GLOVEBOX")));
    KORVANE_TRY_VOID(add(txn, "Root", "number", PropertyValue::ofInteger(7)));
    KORVANE_TRY_VOID(add(txn, "Root", "renamed", S("Lovely Old")));
    KORVANE_TRY_VOID(add(txn, "Root", "dropped", S("lovelorn")));
    // The old text "Lovely Old" must vanish from the index, so neither "LOVE" nor "old" may find
    // this vertex afterwards.
    KORVANE_TRY_VOID(graph().setProperty(txn, v["renamed"], "name", S("Newer")));
    // "lovelorn" was indexed a moment ago in this same transaction, and removing it has to take
    // its entry away again.
    return graph().removeVertexProperty(txn, v["dropped"], "name");
  }));

  struct Case {
    const char* part;
    std::vector<std::string> found;
  };
  // "LOVE" lies inside "Ada Lovelace" and "GLOVEBOX", so a match may begin in the middle of a
  // word. Case is ignored beyond ASCII too, and the small final sigma has to match a capital one.
  // The empty part is in each text but not in the integer, and "7" does not find the number 7.
  const Case cases[] = {
      {"lovelace", {"ada"}},
      {"LOVE", {"ada", "glove"}},
      {"elac", {"ada"}},
      {"ÉMILE z", {"emile"}},
      {"émile", {"emile"}},
      {"σωκρατης", {"greek"}},
      {"", {"ada", "greek", "emile", "glove", "renamed"}},
      {"7", {}},
      {"old", {}},
      {"newer", {"renamed"}},
  };
  auto txn = graph().beginRead().value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    auto ids = drainAll(graph().findVerticesByProperty(
        txn, "name", PredicateKind::kContainingIgnoreCase, S(c.part), nullptr, nullptr));
    std::vector<std::uint64_t> expected;
    for (const std::string& tag : c.found) expected.push_back(v[tag]);
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
  }
  // Only texts contain texts.
  EXPECT_TRUE(
      drainAll(graph().findVerticesByProperty(txn, "name", PredicateKind::kContainingIgnoreCase,
                                              PropertyValue::ofInteger(7), nullptr, nullptr))
          .empty());
  // Only a store that offers the lookup by label and property together is asked. "LOVE" matches
  // ada and glove, but glove is a Place, so only ada is left under Root.
  if (graph().hasLabelledIndexLookup()) {
    auto ids = drainAll(graph().findVerticesOfLabelByProperty(
        txn, "Root", "name", PredicateKind::kContainingIgnoreCase, S("LOVE"), nullptr));
    EXPECT_EQ(ids, std::vector<std::uint64_t>{v["ada"]});
  }
  graph().abort(txn);
}

// A TEST_P runs only once it is instantiated. This line runs the whole suite for each layout, with
// the layout's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, GraphStoreContract, testing::bothLayouts(), testing::layoutName);

}  // namespace
}  // namespace korvane::storage
