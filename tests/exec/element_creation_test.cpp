// Element creation: addV, addE with to/from, and property, checked against what the
// store holds afterwards.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exec_session.h"
#include "script_cases.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using korvane::testing::GremlinCase;
using korvane::testing::Outcome;
using storage::PropertyValue;
using testing::ExecSession;
using testing::I;
using testing::RunSetup;
using testing::S;
using values::GremlinValue;
using values::ValueKind;

class ElementCreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = newVertex("a");
    b = newVertex("b");
  }

  std::uint64_t newVertex(const std::string& label) {
    auto made = session.values("g.addV('" + label + "')");
    EXPECT_EQ(made.size(), 1u);
    if (made.size() != 1 || !made[0].is(ValueKind::kVertex)) return 0;
    return made[0].get<ValueKind::kVertex>().id;
  }

  // Reads inside a transaction of their own.
  template <class Fn>
  auto read(Fn&& fn) {
    storage::GraphStore& graph = session.service().graph();
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    auto result = fn(graph, *txn);
    graph.abort(*txn);
    return result;
  }

  std::vector<storage::EdgeEntry> edges() {
    return read([](storage::GraphStore& graph, storage::Transaction txn) {
      std::vector<storage::EdgeEntry> out;
      auto it = graph.edges(txn, nullptr);
      EXPECT_TRUE(it);
      for (;;) {
        auto next = (*it)->next();
        EXPECT_TRUE(next);
        if (!next || !next->has_value()) break;
        out.push_back(**next);
      }
      return out;
    });
  }

  std::optional<PropertyValue> vertexProperty(std::uint64_t id, const std::string& key) {
    return read([&](storage::GraphStore& graph, storage::Transaction txn) {
      auto value = graph.getVertexProperty(txn, id, key);
      EXPECT_TRUE(value);
      return value ? *value : std::nullopt;
    });
  }

  std::optional<PropertyValue> edgeProperty(std::uint64_t id, const std::string& key) {
    return read([&](storage::GraphStore& graph, storage::Transaction txn) {
      auto value = graph.getEdgeProperty(txn, id, key);
      EXPECT_TRUE(value);
      return value ? *value : std::nullopt;
    });
  }

  std::string label(std::uint64_t id) {
    return read([&](storage::GraphStore& graph, storage::Transaction txn) {
      auto record = graph.getVertex(txn, id);
      EXPECT_TRUE(record);
      return record ? record->label : std::string();
    });
  }

  Error runError(const std::string& script, RunSetup setup = {}) {
    auto ran = session.run(script, std::move(setup));
    EXPECT_FALSE(ran) << script << " succeeded";
    return ran ? Error::Unexpected : ran.error();
  }

  std::string V(std::uint64_t id) { return "V(" + std::to_string(id) + ")"; }

  ExecSession session;
  std::uint64_t a = 0, b = 0;
};

TEST_F(ElementCreationTest, AddVertexLabels) {
  // One new vertex with the label, in the result and in the store.
  auto labelled = [this](std::string expected) {
    return [this, expected](const Outcome& got) {
      ASSERT_EQ(got.results.size(), 1u);
      const auto& vertex = got.results[0].get<ValueKind::kVertex>();
      EXPECT_EQ(vertex.label, expected);
      EXPECT_TRUE(vertex.properties.empty());
      EXPECT_EQ(label(vertex.id), expected);
    };
  };
  testing::expectScriptCases(
      session, {
                   {.query = "g.addV()", .check = labelled("vertex")},
                   {.query = "g.addV('person')", .check = labelled("person")},
                   // A traversal gives the label.
                   {.query = "g.addV(constant('animal'))", .check = labelled("animal")},
               });
  // A label of another kind is refused, never read as no label.
  EXPECT_EQ(runError("g.addV(42)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.addV(constant(42))"), Error::InvalidType);
  // One vertex per traverser, each pushed with its own id.
  auto two = session.values("g.inject(1, 2).addV('p')");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[0].get<ValueKind::kVertex>().id, two[1].get<ValueKind::kVertex>().id);
}

TEST_F(ElementCreationTest, EdgeDirectionsAndOneCreationPerTraverser) {
  std::size_t before = 0;
  // One new edge 'x' from `out` to `in`, in the result and in the store.
  auto joins = [&](std::uint64_t out, std::uint64_t in) {
    return [&, out, in](const Outcome& got) {
      ASSERT_EQ(got.results.size(), 1u);
      ASSERT_TRUE(got.results[0].is(ValueKind::kEdge));
      const auto& edge = got.results[0].get<ValueKind::kEdge>();
      EXPECT_EQ(edge.label, "x");
      EXPECT_EQ(edge.outVId, out);
      EXPECT_EQ(edge.inVId, in);
      auto now = edges();
      ASSERT_EQ(now.size(), before + 1);
      bool found = false;
      for (const auto& e : now) {
        if (e.edgeId != edge.id) continue;
        found = true;
        EXPECT_EQ(e.outVertexId, out);
        EXPECT_EQ(e.inVertexId, in);
        EXPECT_EQ(e.label, "x");
      }
      EXPECT_TRUE(found);
    };
  };
  const std::vector<GremlinCase> cases = {
      {.query = "g." + V(a) + ".addE('x').to(" + V(b) + ")", .check = joins(a, b)},
      {.query = "g." + V(a) + ".addE('x').from(" + V(b) + ")", .check = joins(b, a)},
      {.query = "g.addE('x').from(" + V(a) + ").to(" + V(b) + ")", .check = joins(a, b)},
      {.query = "g.addE('x').to(" + V(b) + ").from(" + V(a) + ")", .check = joins(a, b)},
      {.query = "g." + V(b) + ".addE('x').from(" + V(a) + ").to(" + V(a) + ")",
       .check = joins(a, a)},
      {.query = "g." + V(a) + ".addE('x').to(" + std::to_string(b) + ")", .check = joins(a, b)},
      {.query = "g." + V(a) + ".addE('x').to(" + std::to_string(b) + ".0)", .check = joins(a, b)},
      {.query = "g." + V(a) + ".addE('x').to(__." + V(b) + ")", .check = joins(a, b)},
      {.query = "g." + V(a) + ".addE('x').to(V('" + std::to_string(b) + "'))",
       .check = joins(a, b)},
      {.query = "g." + V(a) + ".addE('x').to(V([" + std::to_string(b) + "]))",
       .check = joins(a, b)},
      {.query = "g." + V(a) + ".addE('x').to(V(99999, " + std::to_string(b) + "))",
       .check = joins(a, b)},
      // The edge being built stays out of the child run that finds an end.
      {.query = "g." + V(a) + ".addE('x').to(__.to(" + V(b) + "))", .check = joins(a, a)},
      // Alone, the traverser's own vertex is both ends, as in Gremlin.
      {.query = "g." + V(a) + ".addE('x')", .check = joins(a, a)},
  };
  korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
    before = edges().size();
    return testing::sessionOutcome(session, script);
  });
  // The default label, and a path left as it was.
  auto traversers = session.runTraversers("g." + V(a) + ".addE().to(" + V(b) + ")");
  ASSERT_TRUE(traversers);
  ASSERT_EQ(traversers->size(), 1u);
  EXPECT_EQ(traversers->front().value.get<ValueKind::kEdge>().label, "edge");
  ASSERT_EQ(traversers->front().pathValue().objects.size(), 1u);
  EXPECT_TRUE(traversers->front().pathValue().objects[0].is(ValueKind::kVertex));
  EXPECT_FALSE(traversers->front().state().pendingEdge.label.has_value());
}

TEST_F(ElementCreationTest, StepLabelEndpoints) {
  values::Vertex av;
  av.id = a;
  av.label = "a";
  values::Vertex bv;
  bv.id = b;
  bv.label = "b";
  exec::Traverser input = exec::newTraverser(GremlinValue(av));
  input.mutableState().labelled.insert("far", GremlinValue(bv));
  input.mutableState().labelled.insert("n", I(5));
  auto setup = [&] {
    RunSetup run;
    run.inputs.push_back(input);
    return run;
  };
  auto made = session.values("g.addE('x').to('far')", setup());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].get<ValueKind::kEdge>().inVId, b);
  EXPECT_EQ(made[0].get<ValueKind::kEdge>().outVId, a);

  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  EXPECT_EQ(runError("g.addE('x').to('nope')", setup()), Error::UnresolvedStepLabel);
  EXPECT_TRUE(logs.contains("[warn] (interpreter): addE().to('nope'): no step is labeled 'nope'"));
  EXPECT_EQ(runError("g.addE('x').from('n')", setup()), Error::UnresolvedStepLabel);
  EXPECT_TRUE(logs.contains("[warn] (interpreter): addE().from('n'): 'n' is not a vertex"));
}

TEST_F(ElementCreationTest, EndpointsThatNameNoSingleVertexFailAndWriteNothing) {
  std::string va = "g." + V(a);
  const std::vector<GremlinCase> cases = {
      {va + ".addE('x').to(1.5)", "", "ImpreciseGraphId"},
      // A traversal must yield exactly one vertex.
      {va + ".addE('x').to(V().has('k', 'missing'))", "", "EdgeEndpointMissing"},
      {va + ".addE('x').to(V())", "", "EdgeEndpointAmbiguous"},
      {va + ".addE('x').to(constant(5))", "", "EdgeEndpointNotVertex"},
      {va + ".addE('x').to(__.constant('y'))", "", "EdgeEndpointNotVertex"},
      {va + ".addE('x').to(['a'])", "", "EdgeEndpointNotVertex"},
      {va + ".addE('x').to(true)", "", "EdgeEndpointNotVertex"},
      {va + ".addE('x').to()", "", "EdgeEndpointMissing"},
      {va + ".addE('x').to(99999)", "", "EndpointNotFound"},
      // V(id) as an end yields the vertex or nothing, on either side, even when the
      // vertex was read earlier in the run and dropped since.
      {va + ".addE('x').to(V(99999))", "", "EdgeEndpointMissing"},
      {va + ".addE('x').from(V(99999))", "", "EdgeEndpointMissing"},
      {va + ".addE('x').from(V(99999)).to(" + V(b) + ")", "", "EdgeEndpointMissing"},
      {va + ".addE('x').to(V(" + std::to_string(a) + ", " + std::to_string(b) + "))", "",
       "EdgeEndpointAmbiguous"},
      {"g." + V(b) + "." + V(a) + ".sideEffect(" + V(b) + ".drop()).addE('x').to(" + V(b) + ")", "",
       "EdgeEndpointMissing"},
      {"g." + V(b) + "." + V(a) + ".sideEffect(" + V(b) + ".drop()).addE('x').from(" + V(b) + ")",
       "", "EdgeEndpointMissing"},
      // No end can be found for a traverser that is no vertex.
      {"g.inject(1).addE('x').to(" + V(b) + ")", "", "EdgeEndpointMissing"},
      {"g.inject(1).addE('x').from(" + V(b) + ")", "", "EdgeEndpointMissing"},
      {"g.addE('x')", "", "EdgeEndpointMissing"},
      {"g.addE('x').property('w', 1)", "", "EdgeEndpointMissing"},
  };
  korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
    Outcome got = testing::sessionOutcome(session, script);
    EXPECT_TRUE(edges().empty());
    return got;
  });
}

// An end read earlier in the run (V(id), a step label) and removed before the edge is
// made is gone: the store must read it again rather than trust the earlier read.
TEST_F(ElementCreationTest, AnEndDroppedEarlierInTheRunIsNotFound) {
  const std::string va = V(a), vb = V(b);
  // The error's detail names the end that was not found.
  auto missing = [](std::string end) {
    return [end](const Outcome& got) {
      ASSERT_TRUE(got.message);
      EXPECT_TRUE(got.message->starts_with("The value given to addE(x)." + end + "() must resolve"))
          << *got.message;
    };
  };
  const std::vector<GremlinCase> cases = {
      {.query = "g." + vb + ".as('t')." + va + ".sideEffect(select('t').drop()).addE('x').to('t')",
       .error = "EndpointNotFound",
       .check = missing("to")},
      {.query =
           "g." + va + ".as('f')." + vb + ".sideEffect(select('f').drop()).addE('x').from('f')",
       .error = "EndpointNotFound",
       .check = missing("from")},
      {.query = "g." + va + ".as('f')." + vb +
                ".as('t').sideEffect(select('f').drop())"
                ".addE('x').from('f').to('t')",
       .error = "EndpointNotFound",
       .check = missing("from")},
      {.query = "g." + va + ".as('f')." + vb +
                ".as('t').sideEffect(select('t').drop())"
                ".addE('x').to('t').from('f')",
       .error = "EndpointNotFound",
       .check = missing("to")},
      {.query = "g." + vb + ".as('t')." + va + ".sideEffect(" + vb +
                ".drop()).addE('x').to(select('t'))",
       .error = "EndpointNotFound",
       .check = missing("to")},
  };
  korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
    Outcome got = testing::sessionOutcome(session, script);
    // The failed run takes its drop back with it.
    EXPECT_TRUE(edges().empty());
    EXPECT_EQ(label(a), "a");
    EXPECT_EQ(label(b), "b");
    return got;
  });
}

TEST_F(ElementCreationTest, EndpointStepsOutsideAddEPassThrough) {
  auto out = session.values("g." + V(a) + ".to(" + V(b) + ").from('zz')");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get<ValueKind::kVertex>().id, a);
  EXPECT_TRUE(edges().empty());
}

TEST_F(ElementCreationTest, PropertiesWhileTheEdgeIsPendingLandOnTheEdge) {
  auto made = session.values("g." + V(a) + ".addE('x').property('w', 1).to(" + V(b) +
                             ").property('z', 'late')");
  ASSERT_EQ(made.size(), 1u);
  std::uint64_t edge = made[0].get<ValueKind::kEdge>().id;
  EXPECT_EQ(edgeProperty(edge, "w"), PropertyValue::ofInteger(1));
  EXPECT_EQ(edgeProperty(edge, "z"), PropertyValue::ofString("late"));
  EXPECT_EQ(vertexProperty(a, "w"), std::nullopt);

  // Between the two endpoint steps, and with a later value for the same key.
  made = session.values("g.addE('y').from(" + V(a) + ").property('w', 1).property('w', 2).to(" +
                        V(b) + ")");
  ASSERT_EQ(made.size(), 1u);
  edge = made[0].get<ValueKind::kEdge>().id;
  EXPECT_EQ(edgeProperty(edge, "w"), PropertyValue::ofInteger(2));

  // A self-loop created by a lone addE takes the properties after it.
  made = session.values("g." + V(b) + ".addE('self').property('since', 2010)");
  ASSERT_EQ(made.size(), 1u);
  edge = made[0].get<ValueKind::kEdge>().id;
  EXPECT_EQ(edgeProperty(edge, "since"), PropertyValue::ofInteger(2010));
  EXPECT_EQ(vertexProperty(b, "since"), std::nullopt);

  // A value that cannot be stored fails where it is written.
  EXPECT_EQ(runError("g." + V(a) + ".addE('x').property('w', [1]).to(" + V(b) + ")"),
            Error::InvalidType);
}

TEST_F(ElementCreationTest, PropertyWritesTheCurrentElement) {
  session.values("g." + V(a) +
                 ".property('name', 'ann').property('age', 30)"
                 ".property('h', 1.5).property('ok', true)");
  EXPECT_EQ(vertexProperty(a, "name"), PropertyValue::ofString("ann"));
  EXPECT_EQ(vertexProperty(a, "age"), PropertyValue::ofInteger(30));
  EXPECT_EQ(vertexProperty(a, "h"), PropertyValue::ofFloat(1.5));
  EXPECT_EQ(vertexProperty(a, "ok"), PropertyValue::ofBoolean(true));
  // A later value replaces the earlier one.
  session.values("g." + V(a) + ".property('age', 31)");
  EXPECT_EQ(vertexProperty(a, "age"), PropertyValue::ofInteger(31));

  // Forms that name no key and value are refused, never passed over.
  for (const char* script : {".property('k')", ".property(7, 'v')"}) {
    EXPECT_EQ(runError("g." + V(a) + script), Error::UnsupportedGremlinArgument) << script;
    EXPECT_EQ(vertexProperty(a, "k"), std::nullopt);
  }
  // Only an element takes a property: a text, a number or a map is refused by kind.
  for (const char* script : {"g.inject('t').property('w', 1)", "g.inject(1).property('w', 1)",
                             "g.inject([w: 1]).property('w', 2)", "g.inject(null).property('w', 1)",
                             "g.inject('t').property([w: 1])"}) {
    EXPECT_EQ(runError(script), Error::InvalidType) << script;
  }
  EXPECT_EQ(runError("g." + V(a) + ".property('k', [1, 2])"), Error::InvalidType);
  EXPECT_EQ(runError("g.inject('t').property('k', [:])"), Error::InvalidType);

  // T.id is the element's id, which the store gives: never a property named "id".
  EXPECT_EQ(runError("g." + V(a) + ".property(T.id, 5)"), Error::ElementIdNotSettable);
  EXPECT_EQ(vertexProperty(a, "id"), std::nullopt);
  // A null removes the property; a traversal gives the value.
  session.values("g." + V(a) + ".property('age', null)");
  EXPECT_EQ(vertexProperty(a, "age"), std::nullopt);
  session.values("g." + V(a) + ".property('age', constant(40))");
  EXPECT_EQ(vertexProperty(a, "age"), PropertyValue::ofInteger(40));
}

TEST_F(ElementCreationTest, LabelAndCardinalityAreNeverPropertyNames) {
  // An element that exists keeps its label, on every layout, as in Gremlin: even the
  // label it has is refused, and the text key 'label' names it too.
  for (const char* label : {"'a'", "'other'"}) {
    EXPECT_EQ(runError("g." + V(a) + ".property(T.label, " + label + ")"), Error::LabelsAreFinal);
  }
  EXPECT_EQ(runError("g." + V(a) + ".property('label', 'other')"), Error::LabelsAreFinal);
  EXPECT_EQ(runError("g." + V(a) + ".addE('x').to(" + V(b) + ").property(T.label, 'y')"),
            Error::LabelsAreFinal);
  EXPECT_EQ(label(a), "a");
  EXPECT_EQ(vertexProperty(a, "label"), std::nullopt);
  // While the edge is pending, T.label names the edge's label, as addE's own would.
  auto relabelled =
      session.values("g." + V(a) + ".addE('x').property(T.label, 'y').to(" + V(b) + ")");
  ASSERT_EQ(relabelled.size(), 1u);
  EXPECT_EQ(relabelled[0].get<ValueKind::kEdge>().label, "y");

  // Cardinality words come before the key; the store keeps one value per key.
  session.values("g." + V(a) + ".property(Cardinality.list, 'k', 'v')");
  EXPECT_EQ(vertexProperty(a, "k"), PropertyValue::ofString("v"));
  EXPECT_EQ(vertexProperty(a, "list"), std::nullopt);
  EXPECT_EQ(runError("g." + V(a) + ".property(list, 'k', 'w')"), Error::UnsupportedCardinality);
  EXPECT_EQ(runError("g." + V(a) + ".property(list, 'k', 'v')"), Error::UnsupportedCardinality);
  session.values("g." + V(a) + ".property(set, 'k', 'v')");
  EXPECT_EQ(runError("g." + V(a) + ".property(set, 'k', 'z')"), Error::UnsupportedCardinality);
  session.values("g." + V(a) + ".property(single, 'k', 'z')");
  EXPECT_EQ(vertexProperty(a, "k"), PropertyValue::ofString("z"));
  session.values("g." + V(b) + ".property(set, 'fresh', 1)");
  EXPECT_EQ(vertexProperty(b, "fresh"), PropertyValue::ofInteger(1));
  EXPECT_EQ(vertexProperty(a, "single"), std::nullopt);
  EXPECT_EQ(vertexProperty(a, "set"), std::nullopt);
  EXPECT_EQ(runError("g." + V(a) + ".addE('x').to(" + V(b) + ").property(list, 'k', 'v')"),
            Error::UnsupportedCardinality);
  // With an even count the first text is an ordinary key.
  session.values("g." + V(b) + ".property('list', 'plain')");
  EXPECT_EQ(vertexProperty(b, "list"), PropertyValue::ofString("plain"));
}

// The store keeps no properties on properties: a meta-property is refused with its
// own name and nothing of the step is written, never dropped while the rest is kept.
TEST_F(ElementCreationTest, MetaPropertiesAreRefusedAndWriteNothing) {
  const std::string scripts[] = {
      "g." + V(a) + ".property('name', 'x', 'since', 2011)",
      "g." + V(a) + ".property(Cardinality.single, 'name', 'x', 'since', 2010)",
      "g." + V(a) + ".property(single, 'name', 'x', 'since', 2010, 'until', 2012)",
      "g." + V(a) + ".property(set, 'name', 'x', 'since', 2010)",
      "g." + V(a) + ".addE('x').to(" + V(b) + ").property('w', 1, 'since', 2010)",
      "g." + V(a) + ".property('name', 'y').properties('name').property('since', 2010)",
  };
  for (const auto& script : scripts) {
    EXPECT_EQ(runError(script), Error::UnsupportedMetaProperty) << script;
  }
  EXPECT_EQ(vertexProperty(a, "name"), std::nullopt);
  EXPECT_EQ(vertexProperty(a, "since"), std::nullopt);
  EXPECT_TRUE(edges().empty());
  // A pair cut short is no meta-property but a malformed call.
  EXPECT_EQ(runError("g." + V(a) + ".property('name', 'x', 'since')"),
            Error::UnsupportedGremlinArgument);
}

// property(null) and property(set, null) name no property: the element goes on with
// nothing written, as Gremlin adds no step for them.
TEST_F(ElementCreationTest, ANullMapOfPropertiesWritesNothing) {
  for (const char* step : {".property(null)", ".property(set, null)", ".property(single, null)"}) {
    auto made = session.values(std::string("g.addV('p')") + step);
    ASSERT_EQ(made.size(), 1u) << step;
    ASSERT_TRUE(made[0].is(ValueKind::kVertex)) << step;
    const std::uint64_t id = made[0].get<ValueKind::kVertex>().id;
    EXPECT_EQ(session.values("g." + V(id) + ".properties().count()"),
              std::vector<GremlinValue>{GremlinValue::ofLong(0)})
        << step;
  }
}

TEST_F(ElementCreationTest, WritingStepsAreRefusedInAReadOnlyRun) {
  RunSetup readOnly;
  readOnly.options = [](exec::InterpretOptions& options) { options.readOnlySession = true; };
  for (std::string script :
       {std::string("g.addV('p')"), "g." + V(a) + ".addE('x').to(" + V(b) + ")",
        "g." + V(a) + ".property('k', 1)", "g." + V(a) + ".property(list, 'k', 1)"}) {
    auto ran = session.run(script, readOnly);
    ASSERT_FALSE(ran) << script;
    EXPECT_EQ(ran.error(), Error::ReadOnlySession) << script;
  }
  EXPECT_TRUE(edges().empty());
  EXPECT_EQ(vertexProperty(a, "k"), std::nullopt);
}

}  // namespace
}  // namespace korvane::exec
