// Key texts, stored-value texts, writes' stored forms and list reductions.

#include "engine/exec/value_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../exec/exec_session.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using exec::testing::D;
using exec::testing::ExecSession;
using exec::testing::I;
using exec::testing::L;
using exec::testing::Lst;
using exec::testing::S;
using storage::PropertyKind;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

// Only id and label are filled in, and no graph is involved, so the id need not exist in a store.
GremlinValue vertex(std::uint64_t id, std::string label = "p") {
  values::Vertex v;
  v.id = id;
  v.label = std::move(label);
  return GremlinValue(std::move(v));
}

GremlinValue edge(std::uint64_t id, std::string label = "e") {
  values::Edge e;
  e.id = id;
  e.label = std::move(label);
  return GremlinValue(std::move(e));
}

// The text is never in exponent form, which is why 1e21 is written with all its zeros. The sign is
// kept even for negative zero and NaN.
TEST(DoubleText, ShortestPlainDecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(doubleText(c.value), c.text);
  // The smallest positive double is about 4.9e-324, and its shortest digit text is a single 5.
  // Written plainly that is "0.", 323 zeros and the 5: 2 + 323 + 1 = 326 characters.
  EXPECT_EQ(doubleText(std::numeric_limits<double>::denorm_min()).size(), 326u);
}

// Int, long and whole double share one key, so numerically equal values fall together. Elements
// are keyed by a letter and their id, without the label.
TEST(KeyText, ScalarsAndElements) {
  EXPECT_EQ(valueToKeyText(I(3)), "3");
  EXPECT_EQ(valueToKeyText(L(3)), "3");
  EXPECT_EQ(valueToKeyText(D(3.0)), "3");
  EXPECT_EQ(valueToKeyText(L(-12)), "-12");
  EXPECT_EQ(valueToKeyText(S("ann")), "ann");
  EXPECT_EQ(valueToKeyText(GremlinValue::ofBool(true)), "true");
  EXPECT_EQ(valueToKeyText(vertex(5)), "v5");
  EXPECT_EQ(valueToKeyText(edge(9)), "e9");
  EXPECT_EQ(valueToKeyText(GremlinValue::null()), "null");
}

TEST(KeyText, CollectionsAreKeyedByTheirContents) {
  // Different lists and maps are different values.
  EXPECT_NE(valueToKeyText(Lst({I(1)})), valueToKeyText(Lst({I(2)})));
  // Elements inside a list follow the same numeric rule: int 1, long 1 and double 1.0 all match.
  EXPECT_EQ(valueToKeyText(Lst({I(1), L(1)})), valueToKeyText(Lst({L(1), D(1.0)})));
  // Texts are quoted inside a collection, though not on their own, so the text "1" and the number
  // 1 stay apart in a list.
  EXPECT_NE(valueToKeyText(Lst({S("1")})), valueToKeyText(Lst({I(1)})));
  EXPECT_NE(valueToKeyText(Lst({})), valueToKeyText(GremlinValue::null()));
  EXPECT_NE(valueToKeyText(Lst({I(1)})), valueToKeyText(GremlinValue(values::Set{{I(1)}})));
  values::ValueMap a, b, empty;
  a.insert("k", I(1));
  b.insert("k", I(2));
  EXPECT_NE(valueToKeyText(GremlinValue(a)), valueToKeyText(GremlinValue(b)));
  // Even when empty, a map and a set must not share a key, or grouping would merge them.
  EXPECT_NE(valueToKeyText(GremlinValue(empty)), valueToKeyText(GremlinValue(values::Set{})));
  EXPECT_EQ(valueToKeyText(Lst({S("a\"b"), vertex(2)})), "[\"a\\\"b\", v2]");
  // A list holding a list and a flat list differ.
  EXPECT_NE(valueToKeyText(Lst({Lst({I(1), I(2)})})), valueToKeyText(Lst({I(1), I(2)})));
}

TEST(PropertyText, EveryStoredKind) {
  EXPECT_EQ(propertyToText(PropertyValue::ofNull()), "null");
  EXPECT_EQ(propertyToText(PropertyValue::ofString("hi")), "hi");
  EXPECT_EQ(propertyToText(PropertyValue::ofInteger(-4)), "-4");
  EXPECT_EQ(propertyToText(PropertyValue::ofDouble(2.5)), "2.5");
  EXPECT_EQ(propertyToText(PropertyValue::ofFloat(2.0)), "2");
  EXPECT_EQ(propertyToText(PropertyValue::ofBoolean(false)), "false");
  // The largest unsigned 64-bit id; going through a signed integer would print -1.
  EXPECT_EQ(propertyToText(PropertyValue::ofVertexId(18446744073709551615ull)),
            "18446744073709551615");
}

TEST(EncodeProperty, StoredForms) {
  auto minusFive = encodePropertyValue(I(-5));
  ASSERT_TRUE(minusFive);
  EXPECT_EQ(minusFive->kind(), PropertyKind::kInteger);
  EXPECT_EQ(minusFive->asInt(), -5);
  // 1 << 40 does not fit in 32 bits, so this shows that a long is stored at full width.
  EXPECT_EQ(encodePropertyValue(L(1ll << 40))->asInt(), 1ll << 40);
  EXPECT_EQ(encodePropertyValue(D(1.5))->kind(), PropertyKind::kFloat);
  EXPECT_EQ(encodePropertyValue(S("x"))->bytes(), "x");
  EXPECT_EQ(encodePropertyValue(GremlinValue::ofBool(true))->asBool(), true);
  // Null and lists have no stored form, and the encoder reports an error for them instead of
  // writing a substitute.
  EXPECT_EQ(encodePropertyValue(GremlinValue::null()).error(), Error::InvalidType);
  EXPECT_EQ(encodePropertyValue(Lst({})).error(), Error::InvalidType);
}

TEST(ReduceNumbers, ByStepName) {
  std::vector<GremlinValue> ints{I(1), I(2), S("x")};
  // Count looks at no element's type, so the text counts too: three values give the long 3.
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kCount, ints), L(3));
  // sum and mean refuse a text, and skip a null.
  EXPECT_EQ(reduceNumbers(gremlin::StepId::kSum, ints).error(), Error::InvalidType);
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kSum, {I(1), GremlinValue::null(), I(2)}), I(3));
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kSum, {I(1), D(0.5)}), D(1.5));
  // With the null skipped nothing is left to add, and the result is the double 0.0 rather than an
  // error or an int.
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kSum, {GremlinValue::null()}), D(0.0));
  EXPECT_EQ(reduceNumbers(gremlin::StepId::kMean, {S("x")}).error(), Error::InvalidType);
  // The null is left out of the divisor as well: (1 + 2) / 2 = 1.5, where dividing by all three
  // entries would give 1.0.
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kMean, {I(1), I(2), GremlinValue::null()}), D(1.5));
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kMax, {I(1), I(2)}), I(2));
  // A text beside numbers has no place in their order.
  EXPECT_EQ(reduceNumbers(gremlin::StepId::kMax, ints).error(), Error::InvalidType);
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kMax, {S("a"), S("b")}), S("b"));
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kMin, {D(2.0), I(2), L(1)}), L(1));
  // An empty input also gives 0.0 for max, so a caller that must tell "no values" from zero has to
  // check for emptiness first.
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kMax, {}), D(0.0));
  EXPECT_EQ(*reduceNumbers(gremlin::StepId::kFold, {I(1)}), Lst({I(1)}));
  // The largest 64-bit integer plus 1 has no long form, and the sum fails instead of wrapping or
  // turning into a double.
  EXPECT_EQ(
      reduceNumbers(gremlin::StepId::kSum, {L(std::numeric_limits<std::int64_t>::max()), I(1)})
          .error(),
      Error::Overflow);
}

TEST(VerticesEdgesMap, VerticesThenEdges) {
  std::vector<GremlinValue> vs{vertex(1)}, es{edge(2)};
  GremlinValue map = buildVerticesEdgesMap(vs, es);
  // Entries are read by position because their order is part of what is tested, not just the
  // presence of both keys.
  const auto& entries = map.get<ValueKind::kMap>().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "vertices");
  EXPECT_EQ(entries[0].second, Lst({vertex(1)}));
  EXPECT_EQ(entries[1].first, "edges");
}

class StoredKeysTest : public ::testing::Test {
 protected:
  // Commits the data so that the transaction a test opens later can see it. ann gets a text, an
  // integer and a bool property; bob gets none and serves as the other end of an edge.
  void SetUp() override {
    auto& graph = session.service().graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    ann = *graph.addVertex(*txn, "person");
    bob = *graph.addVertex(*txn, "person");
    ASSERT_TRUE(graph.setProperty(*txn, ann, "name", PropertyValue::ofString("ann")));
    ASSERT_TRUE(graph.setProperty(*txn, ann, "age", PropertyValue::ofInteger(30)));
    ASSERT_TRUE(graph.setProperty(*txn, ann, "ok", PropertyValue::ofBoolean(true)));
    ASSERT_TRUE(graph.commit(*txn));
  }

  ExecSession session;
  std::uint64_t ann = 0, bob = 0;
};

TEST_F(StoredKeysTest, ElementPropertyAndByArgumentKeys) {
  auto& graph = session.service().graph();
  // A write transaction, because createPendingEdge adds an edge further down; the abort at the end
  // discards it.
  auto txn = graph.beginWrite();
  ASSERT_TRUE(txn);
  GremlinValue a = vertex(ann, "person");
  EXPECT_EQ(*elementPropertyKeyText(graph, *txn, a, "name"), "ann");
  EXPECT_EQ(*elementPropertyKeyText(graph, *txn, a, "age"), "30");
  EXPECT_EQ(*elementPropertyKeyText(graph, *txn, a, "ok"), "true");
  // A missing property falls back to the element's own key, so elements lacking it are not lumped
  // together under one key.
  EXPECT_EQ(*elementPropertyKeyText(graph, *txn, a, "missing"), "v" + std::to_string(ann));
  // A value that is not an element ignores the property name and is keyed by itself.
  EXPECT_EQ(*elementPropertyKeyText(graph, *txn, I(4), "name"), "4");

  // The text 'label' is a property key; the token is the label.
  GremlinValue label = S("label");
  EXPECT_EQ(*byArgumentKeyText(&graph, *txn, a, &label, nullptr), "v" + std::to_string(ann));
  // The step x is only a carrier for three parsed arguments and is never run: two traversals and
  // the bare token label.
  auto parsed = gremlin::parseGremlin("g.x(__.label(), __.values('name'), label)");
  ASSERT_TRUE(parsed);
  auto normalized = gremlin::normalizeSteps(parsed->steps, false);
  ASSERT_TRUE(normalized);
  const auto& args = (*normalized)[0].args;
  // A traversal argument is told apart by its compiled steps.
  auto compiledOf = [](const GremlinValue& argument) {
    return gremlin::identifySteps(
        std::make_shared<const values::StepList>(argument.asBytecode().steps));
  };
  // These locals keep the compiled steps alive while the raw pointers from get() are in use below.
  const auto labelSteps = compiledOf(args[0]);
  const auto valuesSteps = compiledOf(args[1]);
  EXPECT_EQ(*byArgumentKeyText(&graph, *txn, a, &args[0], labelSteps.get()), "person");
  // Only the label traversal is resolved here. __.values('name') yields the vertex key, not "ann",
  // unlike the plain text 'name' below.
  EXPECT_EQ(*byArgumentKeyText(&graph, *txn, a, &args[1], valuesSteps.get()),
            "v" + std::to_string(ann));
  EXPECT_EQ(*byArgumentKeyText(&graph, *txn, a, &args[2], nullptr), "person");
  GremlinValue name = S("name");
  EXPECT_EQ(*byArgumentKeyText(&graph, *txn, a, &name, nullptr), "ann");
  EXPECT_EQ(*byArgumentKeyText(&graph, *txn, a, nullptr, nullptr), "v" + std::to_string(ann));

  // An addE whose ends are both known is created; one with a single end is not.
  exec::Traverser t = exec::newTraverser(a);
  t.mutableState().pendingEdge.label = "knows";
  t.mutableState().pendingEdge.fromId = ann;
  t.mutableState().pendingEdge.fromSet = true;
  // Success does not mean an edge was made: with only the from end set, the call returns without
  // error and the traverser still holds the vertex.
  ASSERT_TRUE(createPendingEdge(graph, *txn, t));
  EXPECT_TRUE(t.value.is(ValueKind::kVertex));
  t.mutableState().pendingEdge.toId = bob;
  t.mutableState().pendingEdge.toSet = true;
  // Now both ends are known, so the edge is created and replaces the vertex as the traverser's
  // value, with from as its out end and to as its in end.
  ASSERT_TRUE(createPendingEdge(graph, *txn, t));
  ASSERT_TRUE(t.value.is(ValueKind::kEdge));
  EXPECT_EQ(t.value.get<ValueKind::kEdge>().outVId, ann);
  EXPECT_EQ(t.value.get<ValueKind::kEdge>().inVId, bob);
  // The pending label is cleared once the edge exists, so the traverser no longer carries a
  // request for it.
  EXPECT_FALSE(t.state().pendingEdge.label.has_value());
  graph.abort(*txn);
}

TEST(AddEEndpoint, ResolvesLabelsOrSaysWhy) {
  exec::Traverser t = exec::newTraverser(I(1));
  t.mutableState().labelled.insert("a", vertex(12));
  t.mutableState().labelled.insert("n", I(3));
  EXPECT_EQ(*warnAddEEndpoint(t, "a", "from"), 12u);
  // Capture must start before the failing calls, since their warnings are checked afterwards.
  korvane::testing::LogCapture logs;
  EXPECT_EQ(warnAddEEndpoint(t, "nope", "to").error(), Error::UnresolvedStepLabel);
  EXPECT_TRUE(logs.contains("[warn] (interpreter): addE().to('nope'): no step is labeled 'nope'"));
  // The label n exists but holds the number 3. The error is the same as for an unknown label, so
  // only the logged text tells the two causes apart.
  EXPECT_EQ(warnAddEEndpoint(t, "n", "from").error(), Error::UnresolvedStepLabel);
  EXPECT_TRUE(logs.contains("[warn] (interpreter): addE().from('n'): 'n' is not a vertex"));
}

}  // namespace
}  // namespace korvane::exec
