// Property access steps: values, properties, value, key, element, id and label.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "engine/exec/edge_properties.h"
#include "memory_graph.h"
#include "query/script_fixture.h"
#include "support/value_makers.h"

namespace korvane::exec {
namespace {

using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;
using Values = std::vector<GremlinValue>;

using korvane::testing::D;
using korvane::testing::L;
using korvane::testing::S;

// ann {name, age, nick} knows bob {age}; the edge has {w, since}. Keys are listed in
// the order their names first reached the database: name, age, nick (the older
// Layout A keeps them in byte order: age, name, nick).
class PropertyAccessTest : public query::testing::ScriptFixture {
 protected:
  // The base fixture is set up before anything is added, and the vertices come before the edge
  // that needs their ids. bob gets no name on purpose, so that tests can ask for a key that one
  // vertex has and the other lacks.
  void SetUp() override {
    ScriptFixture::SetUp();
    ann = addVertex("person", {{"name", PropertyValue::ofString("ann")},
                               {"age", PropertyValue::ofInteger(30)},
                               {"nick", PropertyValue::ofString("a")}});
    bob = addVertex("person", {{"age", PropertyValue::ofInteger(25)}});
    knows = addEdge(ann, bob, "knows");
    // w is written before since, the reverse of their byte order, so the two layouts list the
    // edge's keys differently and a test can notice when the wrong order is used.
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      KORVANE_TRY_VOID(graph.setEdgeProperty(txn, knows, "w", PropertyValue::ofDouble(0.5)));
      return graph.setEdgeProperty(txn, knows, "since", PropertyValue::ofInteger(2010));
    });
  }

  // The expectation of the database's layout.
  static std::string inStoreOrder(std::string layoutB, std::string layoutA) {
    // The first argument is the expectation for every layout except Layout A, which takes the
    // second. Swapping the two at a call still compiles, since both are plain strings.
    return korvane::testing::testLayout() == storage::StorageLayout::kLayoutA ? layoutA : layoutB;
  }

  // Ids are known only once SetUp has run, so scripts are put together around them. The steps have
  // to bring their leading dot.
  std::string ofAnn(std::string_view steps) { return strCat("g.V(", ann, ")", steps); }
  std::string ofBob(std::string_view steps) { return strCat("g.V(", bob, ")", steps); }

  // The vertex a result is compared with: the id and the label are all it sets.
  GremlinValue annVertex() const {
    values::Vertex v;
    v.id = ann;
    v.label = "person";
    return GremlinValue(std::move(v));
  }

  // SetUp fills these in for each test anew, because GoogleTest creates a fresh fixture object per
  // test.
  std::uint64_t ann = 0, bob = 0, knows = 0;
};

// values() goes through its arguments one by one, so their order decides the output, a key given
// twice is read twice, and a key the element lacks adds nothing. Giving only arguments that are no
// texts differs from giving none: values(1) yields nothing, while values() yields every property.
TEST_F(PropertyAccessTest, ValuesReadTheNamedKeysInArgumentOrder) {
  expectCases({
      {ofAnn(".values('name', 'age')"), "'ann' | 30L"},
      {ofAnn(".values('age', 'name')"), "30L | 'ann'"},
      {ofAnn(".values('age', 'age')"), "30L | 30L"},
      {ofBob(".values('name', 'age')"), "25L"},
      {ofAnn(".values('missing')"), ""},
      // Only texts are keys, and no text means nothing to read.
      {ofAnn(".values(1)"), ""},
      {ofAnn(".values(1, 'nick')"), "'a'"},
      // Without keys: every property, in the store's key order.
      {ofAnn(".values()"), inStoreOrder("'ann' | 30L | 'a'", "30L | 'ann' | 'a'")},
      {ofBob(".values()"), "25L"},
      {ofAnn(".outE().values('w', 'since')"), "0.5 | 2010L"},
      {ofAnn(".outE().values()"), inStoreOrder("0.5 | 2010L", "2010L | 0.5")},
  });
}

// properties() walks the element's keys in store order and uses its arguments only as a filter, so
// properties('age', 'name') still lists name first outside Layout A. Unlike values(1),
// properties(1) lets everything through, because without a text there is no filter.
TEST_F(PropertyAccessTest, PropertiesFollowTheStoreKeyOrder) {
  expectCases({
      {ofAnn(".properties().key()"),
       inStoreOrder("'name' | 'age' | 'nick'", "'age' | 'name' | 'nick'")},
      {ofAnn(".properties('age', 'name').key()"), inStoreOrder("'name' | 'age'", "'age' | 'name'")},
      {ofAnn(".properties('age', 'missing').value()"), "30L"},
      // Only texts filter; with none every property passes.
      {ofAnn(".properties(1).key()"),
       inStoreOrder("'name' | 'age' | 'nick'", "'age' | 'name' | 'nick'")},
      {ofAnn(".properties().value()"), inStoreOrder("'ann' | 30L | 'a'", "30L | 'ann' | 'a'")},
      {ofAnn(".outE().properties().key()"), inStoreOrder("'w' | 'since'", "'since' | 'w'")},
  });
  // The element is the whole vertex, label and all.
  EXPECT_EQ(run(ofAnn(".properties('nick').element()")), Values{annVertex()});

  // Besides its key and value, the property carries its owner: number is the vertex id and extra
  // the vertex label, the same two fields annVertex() sets.
  auto properties = run(ofAnn(".properties('age')"));
  ASSERT_EQ(properties.size(), 1u);
  const auto& property = properties[0].get<ValueKind::kVertexProperty>();
  EXPECT_EQ(property.key, "age");
  EXPECT_EQ(*property.value, L(30));
  EXPECT_EQ(property.number, ann);
  EXPECT_EQ(property.extra, "person");
}

// Edge properties can be read by a script or through StoredEdgeProperties, and both must give the
// same keys and values in the same order. The comparison runs on an edge whose properties were set
// afterwards and on one that was created with them.
TEST_F(PropertyAccessTest, AResultsEdgePropertiesAreThosePropertiesLists) {
  // Layout A keeps a weight in the edge record rather than in a property row; it is
  // one of the edge's properties all the same, wherever the edge is shown.
  std::uint64_t rated = 0;
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    const storage::PropertyEntry properties[] = {{"weight", PropertyValue::ofDouble(2.5)},
                                                 {"note", PropertyValue::ofString("fine")}};
    auto made = graph.addEdge(txn, ann, bob, "rated", properties);
    if (!made) return fail(made.error());
    rated = *made;
    return {};
  });
  // rated is listed by value here, so the loop has to come after the write that assigns it; before
  // that it is 0.
  for (const std::uint64_t edge : {knows, rated}) {
    const std::string each = strCat("g.E(", edge, ").properties()");
    const Values keys = run(each + ".key()");
    const Values values = run(each + ".value()");
    // Two empty lists would be equal as well, so without this check the test could pass with no
    // property read at all.
    ASSERT_FALSE(keys.empty());
    // The reader below works on the graph and the transaction of this access, so the access has to
    // stay in scope until the reading is done.
    auto access = service().beginReadAccess();
    ASSERT_TRUE(access);
    exec::StoredEdgeProperties stored(access->graph(), access->txn());
    auto read = stored.edgeProperties(edge);
    ASSERT_TRUE(read) << errorName(read.error());
    Values readKeys;
    Values readValues;
    // The pairs are split into two lists to match the separate key() and value() scripts; a key is
    // wrapped as a text value so that the lists compare directly.
    for (const auto& [key, value] : *read) {
      readKeys.push_back(S(key));
      readValues.push_back(value);
    }
    EXPECT_EQ(readKeys, keys) << edge;
    EXPECT_EQ(readValues, values) << edge;
  }
}

// element() on an edge's property has to give the edge itself, endpoints included, and not one of
// the vertices it joins.
TEST_F(PropertyAccessTest, EdgePropertyLeadsBackToItsEdge) {
  auto edges = run(ofAnn(".outE()"));
  ASSERT_EQ(edges.size(), 1u);
  auto elements = run(ofAnn(".outE().properties('since').element()"));
  ASSERT_EQ(elements.size(), 1u);
  ASSERT_TRUE(elements[0].is(ValueKind::kEdge));
  EXPECT_EQ(elements[0], edges[0]);
  const auto& edge = elements[0].get<ValueKind::kEdge>();
  EXPECT_EQ(edge.id, knows);
  EXPECT_EQ(edge.outVId, ann);
  EXPECT_EQ(edge.inVId, bob);
}

TEST_F(PropertyAccessTest, IdAndLabelReadTheElementItself) {
  EXPECT_EQ(run(ofAnn(".id()")), Values{L(static_cast<std::int64_t>(ann))});
  EXPECT_EQ(run(ofAnn(".label()")), Values{S("person")});
  EXPECT_EQ(run(ofAnn(".outE().id()")), Values{L(static_cast<std::int64_t>(knows))});
  EXPECT_EQ(run(ofAnn(".outE().label()")), Values{S("knows")});
}

// A step that meets a value it cannot read drops it without an error, so each script here ends
// with no results. values('name') does not look into a map with that key, and key(), value() and
// element() need a property, not the element that owns it. An edge's property has neither id nor
// label here, while a vertex's property has both.
TEST_F(PropertyAccessTest, ValuesOfOtherKindsAreDropped) {
  for (const std::string& script :
       {std::string("g.inject(1).values()"), std::string("g.inject('name').values('name')"),
        std::string("g.inject([name: 1]).values('name')"),
        std::string("g.inject([1]).properties()"), std::string("g.inject(1).id()"),
        std::string("g.inject('x').label()"), std::string("g.inject('x').key()"), ofAnn(".key()"),
        ofAnn(".value()"), ofAnn(".element()"), ofAnn(".outE().value()"),
        ofAnn(".properties().values()"), ofAnn(".properties().properties()"),
        ofAnn(".outE().properties().id()"), ofAnn(".outE().properties().label()")}) {
    EXPECT_EQ(run(script), Values{}) << script;
  }
}

// The id is a text made of the vertex id, a dot and the key: for vertex 3 and name it would be
// '3.name'. hasId() accepts that same text, so an id taken from one result finds the property
// again.
TEST_F(PropertyAccessTest, AVertexPropertyHasAnIdAndItsKeyIsItsLabel) {
  // The id is the vertex's and the key's: the same on every read, one per property.
  const auto ids = run(ofAnn(".properties('name').id()"));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids, run(ofAnn(".properties('name').id()")));
  EXPECT_EQ(ids[0], S(std::to_string(ann) + ".name"));
  EXPECT_EQ(run(ofAnn(".properties('name').label()")), Values{S("name")});
  EXPECT_EQ(run(ofAnn(".properties('name').hasId('" + std::to_string(ann) + ".name').key()")),
            Values{S("name")});
}

// At most two markers are removed from the front of a stored text. With one or two, 'abc' comes
// back; with three, one marker stays in front of it. The last check reads the same text through
// properties(), which must clean it in the same way.
TEST_F(PropertyAccessTest, StoredTextsLoseTheirMarkers) {
  const std::string marker("\x01\0\0\0", 4);
  const std::uint64_t v =
      addVertex("t", {{"one", PropertyValue::ofString(marker + "abc")},
                      {"two", PropertyValue::ofString(marker + marker + "abc")},
                      {"three", PropertyValue::ofString(marker + marker + marker + "abc")}});
  EXPECT_EQ(run(strCat("g.V(", v, ").values('one', 'two', 'three')")),
            (Values{S("abc"), S("abc"), S(marker + "abc")}));
  EXPECT_EQ(run(strCat("g.V(", v, ").properties('two').value()")), Values{S("abc")});
}

// What a stored reference reads back as depends on the layout and on where it is stored, so the
// Layout A branch checks its plain numbers and returns before the other expectations.
TEST_F(PropertyAccessTest, StoredReferences) {
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(graph.setProperty(txn, bob, "friend", PropertyValue::ofVertexId(ann)));
    return graph.setEdgeProperty(txn, knows, "ref", PropertyValue::ofVertexId(bob));
  });
  if (korvane::testing::testLayout() == storage::StorageLayout::kLayoutA) {
    // The older layout stores ids without their kind: they read back as numbers.
    EXPECT_EQ(run(ofBob(".values('friend')")), Values{L(static_cast<std::int64_t>(ann))});
    EXPECT_EQ(run(ofAnn(".outE().values('ref')")), Values{L(static_cast<std::int64_t>(bob))});
    return;
  }
  // A vertex reference reads back as that vertex.
  EXPECT_EQ(run(ofBob(".values('friend')")), Values{annVertex()});
  // A reference stored on an edge reads back as an edge reference, which cannot be
  // turned into a value.
  EXPECT_EQ(runError(ofAnn(".outE().values('ref')")), Error::NotImplemented);
  // properties() without a filter has to convert ref together with w and since, so the one value
  // that cannot be converted fails the whole step. values('w') never touches ref and still works
  // on the same edge.
  EXPECT_EQ(runError(ofAnn(".outE().properties()")), Error::NotImplemented);
  EXPECT_EQ(run(ofAnn(".outE().values('w')")), Values{D(0.5)});
}

// ---------------------------------------------------------------------------------
// On a graph held in memory

using testing::MemorySession;

// g.V(1) starts the path with the vertex and each later step adds its result, so
// properties().key() has three objects: vertex, property, key. The vertex has a single property,
// so each script yields exactly one traverser.
TEST(PropertyAccessMemory, EveryMapStepExtendsThePath) {
  MemorySession session;
  session.graph().addVertex(1, "p", {{"name", PropertyValue::ofString("ann")}});
  struct Case {
    const char* script;
    std::size_t pathLength;
  } cases[] = {
      {"g.V(1).values('name')", 2},
      {"g.V(1).values()", 2},
      {"g.V(1).properties()", 2},
      {"g.V(1).properties().key()", 3},
      {"g.V(1).properties().value()", 3},
      {"g.V(1).properties().element()", 3},
      {"g.V(1).id()", 2},
      {"g.V(1).label()", 2},
  };
  for (const auto& c : cases) {
    auto ran = session.runTraversers(c.script);
    ASSERT_TRUE(ran) << c.script << ": " << errorName(ran.error());
    ASSERT_EQ(ran->size(), 1u) << c.script;
    const auto& out = ran->front();
    EXPECT_EQ(out.pathValue().objects.size(), c.pathLength) << c.script;
    EXPECT_EQ(out.pathValue().objects.back(), out.value) << c.script;
  }
}

// Graph ids are unsigned, but id() gives a signed number, so ids from 2^63 upwards come out
// negative with their bits unchanged: 2^63 + 5 becomes the smallest 64-bit integer plus 5. The
// vertex is handed in as a starting traverser and never added to the graph.
TEST(PropertyAccessMemory, IdKeepsAll64Bits) {
  MemorySession session;
  values::Vertex vertex;
  vertex.id = (std::uint64_t{1} << 63) + 5;
  auto ran = session.runTraversers("g.id()", {exec::newTraverser(GremlinValue(vertex))});
  ASSERT_TRUE(ran) << errorName(ran.error());
  ASSERT_EQ(ran->size(), 1u);
  EXPECT_EQ(ran->front().value, L(std::numeric_limits<std::int64_t>::min() + 5));
}

// A failed read must end the run with its own error and not pass for a missing property, which
// would only give an empty result. The rows cover reading one value, opening the key list and
// moving along it.
TEST(PropertyAccessMemory, StoreFailuresEndTheRun) {
  struct Case {
    const char* script;
    const char* operation;
  } cases[] = {
      {"g.V(1).values('name')", "getVertexProperty"},
      {"g.V(1).values()", "vertexPropertyKeys"},
      {"g.V(1).properties()", "keys.next"},
      {"g.V(1).properties('name')", "getVertexProperty"},
  };
  for (const auto& c : cases) {
    // Each row gets a session of its own, so a failure set for one script cannot reach the next.
    MemorySession session;
    session.graph().addVertex(
        1, "p", {{"name", PropertyValue::ofString("ann")}, {"age", PropertyValue::ofInteger(3)}});
    // The hook fails only the operation named in the row and lets the others through, so the
    // script gets as far as the read under test. The id it is passed is ignored.
    session.graph().failure = [&](std::string_view operation,
                                  std::uint64_t) -> std::optional<Error> {
      if (operation == c.operation) return Error::LmdbGetFailed;
      return std::nullopt;
    };
    auto ran = session.run(c.script);
    ASSERT_FALSE(ran) << c.script;
    EXPECT_EQ(ran.error(), Error::LmdbGetFailed) << c.script;
  }
}

}  // namespace
}  // namespace korvane::exec
