// Property filters: has, hasId, hasKey, hasLabel, hasNot, hasValue and is, over
// elements written to a real database and over plain values.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exec_session.h"
#include "support/gremlin_case.h"

namespace korvane::exec {
namespace {

using storage::PropertyValue;
using testing::D;
using testing::ExecSession;
using testing::I;
using testing::L;
using testing::RunSetup;
using testing::S;
using values::GremlinValue;
using values::ValueKind;

using Props = std::vector<std::pair<std::string, PropertyValue>>;

// Writes three vertices and an edge through one committed transaction, then runs Gremlin filter
// scripts over input built in memory and compares what survives. The input elements carry an id
// and a label (the edge also its end points) but no properties, so a filter on age or weight
// depends on what SetUp stored. The store assigns the ids, so scripts and expected texts are
// assembled from the id members at run time. Tables of cases go through expectCases; tests that
// look at errors or traverser state call the session directly.
class PropertyFilterTest : public ::testing::Test {
 protected:
  // marko (person, name, int age 30), vadas (person, double age 30.0), lop
  // (software, name, no age), and the edge marko-created->lop (weight 0.4).
  void SetUp() override {
    // The edge needs the ids of marko and lop, so both vertices are added before it, in the same
    // transaction.
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      marko = addVertex(
          graph, txn, "person",
          {{"name", PropertyValue::ofString("marko")}, {"age", PropertyValue::ofInteger(30)}});
      vadas = addVertex(
          graph, txn, "person",
          {{"name", PropertyValue::ofString("vadas")}, {"age", PropertyValue::ofDouble(30.0)}});
      // Having no age, lop shows that a missing property fails even a negated predicate:
      // has('age', neq(31)) passes marko and vadas but not lop.
      lop = addVertex(graph, txn, "software", {{"name", PropertyValue::ofString("lop")}});
      auto edge = graph.addEdge(txn, marko, lop, "created", {});
      // Handing the error back lets write() print its name and stop before the commit.
      if (!edge) return fail(edge.error());
      created = *edge;
      return graph.setEdgeProperty(txn, created, "weight", PropertyValue::ofDouble(0.4));
    });
  }

  // Runs fn inside one write transaction and commits only when fn succeeds. The ASSERT macros need
  // a void function and leave just this one, so after a failure here the caller still carries on.
  template <class Fn>
  void write(Fn&& fn) {
    storage::GraphStore& graph = session.service().graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    auto done = fn(graph, *txn);
    ASSERT_TRUE(done) << errorName(done.error());
    ASSERT_TRUE(graph.commit(*txn));
  }

  // Works inside the caller's transaction, so the vertex and its properties are kept only once
  // write() commits.
  static std::uint64_t addVertex(storage::GraphStore& graph, storage::Transaction txn,
                                 std::string_view label, const Props& props) {
    auto id = graph.addVertex(txn, label);
    EXPECT_TRUE(id);
    for (const auto& [key, value] : props) EXPECT_TRUE(graph.setProperty(txn, *id, key, value));
    return *id;
  }

  // The label comes from the caller and is not read back from the store, so it has to agree with
  // the one SetUp wrote.
  GremlinValue vertex(std::uint64_t id, std::string label) {
    values::Vertex v;
    v.id = id;
    v.label = std::move(label);
    return GremlinValue(std::move(v));
  }

  // The end points follow the argument order of addEdge in SetUp: out of marko, into lop.
  GremlinValue edge() {
    values::Edge e;
    e.id = created;
    e.label = "created";
    e.outVId = marko;
    e.inVId = lop;
    return GremlinValue(std::move(e));
  }

  // The four elements, in this order, as the run's input.
  RunSetup elements() {
    RunSetup setup;
    for (auto value :
         {vertex(marko, "person"), vertex(vadas, "person"), vertex(lop, "software"), edge()}) {
      // The elements of an initializer list are const, so the loop takes a copy of each and this
      // moves from that copy.
      setup.inputs.push_back(exec::newTraverser(std::move(value)));
    }
    return setup;
  }

  // Takes the setup by value, so a caller can pass the same one to several runs. The texts keep
  // number kinds apart: a long shows as 3L and a double as 3.0.
  std::vector<std::string> run(const std::string& script, RunSetup setup) {
    std::vector<std::string> out;
    for (const auto& value : session.values(script, std::move(setup))) {
      out.push_back(korvane::testing::valueText(value));
    }
    return out;
  }

  // Runs each case with the input `setup` gives.
  void expectCases(const std::vector<korvane::testing::GremlinCase>& cases,
                   const std::function<RunSetup()>& setup) {
    // setup() is called inside the callback, so input is built afresh for a run and nothing
    // carries over from an earlier script.
    korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
      return korvane::testing::runOutcome([&] { return session.run(script, setup()); });
    });
  }

  std::string v(std::uint64_t id) { return "v[" + std::to_string(id) + "]"; }
  std::string e() { return "e[" + std::to_string(created) + "]"; }
  static std::string texts(const std::vector<std::string>& shown) {
    return korvane::testing::joinedTexts(shown);
  }
  // The bare number, for splicing into a script, where v() gives the form a result is shown in: 7
  // against v[7].
  std::string id(std::uint64_t value) { return std::to_string(value); }

  ExecSession session;
  std::uint64_t marko = 0, vadas = 0, lop = 0, created = 0;
};

TEST_F(PropertyFilterTest, ElementsPassOrDrop) {
  // Same order as elements(). Filters drop but do not reorder, so hasLabel('created', 'software')
  // still gives lop before the edge. One matching argument is enough: in hasLabel(['software'],
  // within('created')) lop passes by the list and the edge by the predicate.
  const std::string all = texts({v(marko), v(vadas), v(lop), e()});
  expectCases(
      {
          {"g.has()", all},
          {"g.has(5)", ""},
          {"g.has('age')", texts({v(marko), v(vadas)})},
          // An integer and a double of the same value are equal; missing is never equal.
          {"g.has('age', 30)", texts({v(marko), v(vadas)})},
          {"g.has('age', 30.0)", texts({v(marko), v(vadas)})},
          {"g.has('age', neq(30))", ""},
          {"g.has('age', neq(31))", texts({v(marko), v(vadas)})},
          {"g.has('age', gt(29).and(lt(31)))", texts({v(marko), v(vadas)})},
          {"g.has('name', startingWith('ma'))", v(marko)},
          {"g.has('name', startingWith('MA'))", ""},
          {"g.has('name', within('lop', 'vadas'))", texts({v(vadas), v(lop)})},
          // Beyond the second argument nothing counts.
          {"g.has('name', 'marko', 'x', 'y')", v(marko)},
          {"g.has('weight', 0.4)", e()},
          // The label is no property: T.label arrives as the text label.
          {"g.has('label', 'person')", texts({v(marko), v(vadas)})},
          {"g.has(T.label, within('software', 'created'))", texts({v(lop), e()})},
          {"g.has('label')", all},
          {"g.hasKey()", all},
          {"g.hasKey('age', 'weight')", texts({v(marko), v(vadas), e()})},
          {"g.hasKey('nope')", ""},
          {"g.hasKey(startingWith('we'))", e()},
          {"g.hasLabel()", all},
          {"g.hasLabel('person')", texts({v(marko), v(vadas)})},
          {"g.hasLabel('Person')", ""},
          {"g.hasLabel('created', 'software')", texts({v(lop), e()})},
          {"g.hasLabel(['software'], within('created'))", texts({v(lop), e()})},
          {"g.hasLabel(neq('person'))", texts({v(lop), e()})},
          {"g.hasNot('age')", texts({v(lop), e()})},
          {"g.hasNot(7)", all},
          {"g.hasNot()", all},
          {"g.hasValue('marko', 'lop')", texts({v(marko), v(lop)})},
          {"g.hasValue(30)", texts({v(marko), v(vadas)})},
          {"g.hasValue(0.4)", e()},
          {"g.hasValue()", ""},
          // A predicate tests each property value, as in Gremlin (the weight 0.4 fails).
          {"g.hasValue(gt(29))", texts({v(marko), v(vadas)})},
          {"g.is(neq(1))", all},
          {"g.is(eq(1))", ""},
      },
      [&] { return elements(); });
  // A predicate Gremlin has and this engine does not run is refused when an element
  // reaches it; a call nobody knows is refused as the script is read.
  auto unsupported = session.run("g.has('age', regex('a'))", elements());
  // The next check reads error(), so the test has to stop here if the run succeeded.
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), Error::UnsupportedPredicate);
  auto unknown = session.run("g.has('age', foo(3))", elements());
  ASSERT_FALSE(unknown);
  // foo stands where a predicate belongs, yet the error is the one for an unrecognized step.
  EXPECT_EQ(unknown.error(), Error::UnrecognizedGremlinStep);
}

// Vertex and edge ids are counted apart, so the ids are tested on the vertices
// alone and on the edge alone.
TEST_F(PropertyFilterTest, HasIdComparesTheElementsOwnId) {
  using Shown = std::vector<std::string>;
  const std::string all = texts({v(marko), v(vadas), v(lop)});
  RunSetup vertices = elements();
  // Relies on elements() putting the edge last; what is left is the three vertices.
  vertices.inputs.pop_back();
  // The gt case needs ids that rise in order of creation: with 1, 2 and 3, gt(2) keeps only lop.
  // The case with .0 appended shows that a double with a whole value matches an integer id.
  expectCases(
      {
          {"g.hasId()", all},
          {"g.hasId(" + id(marko) + ", " + id(lop) + ")", texts({v(marko), v(lop)})},
          {"g.hasId(" + id(vadas) + ".0)", v(vadas)},
          // An id given as its text names the element too, as in Gremlin.
          {"g.hasId('" + id(marko) + "')", v(marko)},
          {"g.hasId('x" + id(marko) + "')", ""},
          {"g.hasId(within('" + id(lop) + "'))", v(lop)},
          {"g.hasId(-1)", ""},
          {"g.hasId([" + id(marko) + ", " + id(vadas) + "])", texts({v(marko), v(vadas)})},
          {"g.hasId(within(" + id(lop) + "))", v(lop)},
          {"g.hasId(gt(" + id(vadas) + "))", v(lop)},
      },
      [&] { return vertices; });

  RunSetup edgeOnly;
  edgeOnly.inputs.push_back(exec::newTraverser(edge()));
  EXPECT_EQ(run("g.hasId(" + id(created) + ")", edgeOnly), Shown{e()});
  // One more than the edge's own id cannot equal it, whatever number the store assigned.
  EXPECT_EQ(run("g.hasId(" + id(created + 1) + ")", edgeOnly), Shown{});
}

TEST_F(PropertyFilterTest, PlainValues) {
  using Shown = std::vector<std::string>;
  // The scripts make their own input with inject, so the setup stays empty. Text is not turned
  // into a number: is(3) keeps 3 and 3.0 but drops '3'. Both bounds of gt(1).and(lt(3)) are
  // strict, which leaves 2.5 alone. hasId(3.5) passes 5 without an error, because the id argument
  // matters only for an element.
  expectCases(
      {
          // has and hasId pass what is no element; the other filters drop it.
          {"g.inject(5, 'x', [a: 1]).has('name')", "5 | 'x' | {a: 1}"},
          {"g.inject(5).has('name', 'x')", "5"},
          {"g.inject(5).has(5)", ""},
          {"g.inject(5).hasId(1)", "5"},
          {"g.inject(5).hasId(3.5)", "5"},
          {"g.inject(5).hasKey('name')", ""},
          {"g.inject(5).hasKey()", ""},
          {"g.inject(5).hasNot('name')", ""},
          {"g.inject(5).hasLabel('person')", ""},
          {"g.inject(5).hasLabel()", ""},
          {"g.inject(1).hasValue(1)", ""},
          // is compares the value's stored form.
          {"g.inject(3, 3.0, '3', 2.5, 4).is(3)", "3 | 3.0"},
          {"g.inject(3, 3.0, '3', 2.5, 4).is(gt(2))", "3 | 3.0 | 2.5 | 4"},
          {"g.inject(3, 2.5, 1).is(gt(1).and(lt(3)))", "2.5"},
          {"g.inject(3).is()", ""},
          {"g.inject('marko', 'Mary', 'x').is(startingWith('ma'))", "'marko'"},
          {"g.inject('marko', 'Mary', 'x').is(startingWith('Ma'))", "'Mary'"},
          {"g.inject(true, false).is(true)", "true"},
      },
      [] { return RunSetup{}; });
  // A predicate no kind has is refused, never a silent non-match: one Gremlin has when
  // reached, one nobody knows as the script is read.
  auto unsupported = session.run("g.inject(3).is(notRegex('a'))");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), Error::UnsupportedPredicate);
  auto unknown = session.run("g.inject(3).is(bar(1))");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Error::UnrecognizedGremlinStep);

  RunSetup longs;
  longs.inputs.push_back(exec::newTraverser(L(3)));
  // This is 2^53 + 1, which a double cannot hold; converted to one it becomes 9007199254740992.
  longs.inputs.push_back(exec::newTraverser(L(9007199254740993)));
  EXPECT_EQ(run("g.is(3)", longs), (Shown{"3L"}));
  RunSetup again = longs;
  // Comparing as doubles would round the long to the very number in the script and match it, so
  // this holds only if the comparison is exact.
  EXPECT_EQ(run("g.is(9007199254740992.0)", again), Shown{});
}

// The chain uses seven filters that marko passes, then compares the surviving traverser with the
// one that went in. It calls runTraversers because values alone would not show the path, labels or
// loop counters.
TEST_F(PropertyFilterTest, FilterKeepsTheTraverserAsItCame) {
  exec::Traverser input = exec::newTraverser(vertex(marko, "person"));
  // The label and the loop counter give the state something to lose: a filter that made a new
  // traverser from the value alone would fail the comparisons below.
  input.mutableState().labelled.insert("a", I(7));
  input.mutableState().loopCounters.push_back({nullptr, 2});
  RunSetup setup;
  setup.inputs.push_back(input);
  auto traversers = session.runTraversers("g.has('age').hasId(" + id(marko) +
                                              ").hasKey('name').hasLabel('person').hasNot('x')"
                                              ".hasValue('marko').is(neq(1))",
                                          setup);
  ASSERT_TRUE(traversers);
  ASSERT_EQ(traversers->size(), 1u);
  const exec::Traverser& t = traversers->front();
  EXPECT_EQ(t.value, input.value);
  // An unchanged path means that passing a filter adds no entry to it.
  EXPECT_EQ(t.pathValue().objects, input.pathValue().objects);
  EXPECT_EQ(t.state().labelled, input.state().labelled);
  EXPECT_EQ(t.state().loopCounters, input.state().loopCounters);
}

TEST_F(PropertyFilterTest, ImpreciseIdFailsOnlyWhenReached) {
  RunSetup one;
  one.inputs.push_back(exec::newTraverser(vertex(marko, "person")));
  // The first equal argument decides: 3.5 after a match is never looked at.
  EXPECT_EQ(run("g.hasId(" + id(marko) + ", 3.5)", one), std::vector<std::string>{v(marko)});
  // With all four elements, marko matches its own id, but vadas does not and goes on to 3.5. That
  // error ends the whole run, so marko is not returned either.
  auto ran = session.run("g.hasId(" + id(marko) + ", 3.5)", elements());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::ImpreciseGraphId);
  // The second number is whole but is 2^53, where doubles stop telling neighbouring integers
  // apart: 2^53 + 1 rounds to it. A small whole double is accepted, as the hasId table shows.
  for (const char* bad : {"g.hasId(3.5)", "g.hasId(9007199254740992.0)"}) {
    auto failed = session.run(bad, elements());
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error(), Error::ImpreciseGraphId) << bad;
  }
}

// These values hold their key and value themselves and name no stored element, so hasKey and
// hasValue must test those fields directly.
TEST_F(PropertyFilterTest, VertexPropertyValuesByKeyAndValue) {
  auto property = [](std::string key, GremlinValue value) {
    values::VertexProperty p;
    p.key = std::move(key);
    p.value = std::move(value);
    return GremlinValue(std::move(p));
  };
  RunSetup setup;
  setup.inputs.push_back(exec::newTraverser(property("name", S("marko"))));
  setup.inputs.push_back(exec::newTraverser(property("age", I(29))));
  auto keys = [&](const std::string& script) {
    std::vector<std::string> out;
    for (const auto& value : session.values(script, setup)) {
      out.push_back(value.get<ValueKind::kVertexProperty>().key);
    }
    return out;
  };
  EXPECT_EQ(keys("g.hasKey('age')"), std::vector<std::string>{"age"});
  EXPECT_EQ(keys("g.hasKey(neq('age'))"), std::vector<std::string>{"name"});
  // Any one argument is enough: 'marko' matches the name, while 29 equals neither argument.
  EXPECT_EQ(keys("g.hasValue('marko', 3)"), std::vector<std::string>{"name"});
  EXPECT_EQ(keys("g.hasValue(gt(20))"), std::vector<std::string>{"age"});
  // A property's key does not count as its label, so hasLabel drops the property called name.
  EXPECT_EQ(keys("g.hasLabel('name')"), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::exec
