// Predicates, stored-value equality, stored forms, limit bounds and graph ids.

#include "engine/exec/predicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/gremlin/parser.h"
#include "engine/gremlin/step_id.h"
#include "fake_graph.h"
#include "support/value_makers.h"

namespace korvane::exec {
namespace {

using storage::PredicateKind;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

using korvane::testing::D;
using korvane::testing::I;
using korvane::testing::L;
using korvane::testing::S;
// Builds a predicate value by hand, without the parser, so that a test can compare it with what
// the parser and predicateOf() produce, or pass a predicate where a plain value is expected.
GremlinValue P(std::string name, std::vector<GremlinValue> args) {
  return GremlinValue(values::Predicate{std::move(name), std::move(args)});
}

// The argument value a script spells, as the parser hands it over.
GremlinValue arg(std::string_view text) {
  // The parser takes a whole traversal, so the text is wrapped as the argument of an inject step:
  // "gt(30)" is parsed as g.inject(gt(30)). Only the first argument of that first step comes back,
  // so the text must spell exactly one value.
  auto parsed = gremlin::parseGremlin(std::string("g.inject(") + std::string(text) + ")");
  // ASSERT_TRUE cannot be used here, because it returns without a value and this function has to
  // return one. A text that does not parse marks the test as failed, and the caller goes on with a
  // default value.
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->steps.at(0).args.at(0) : GremlinValue();
}

// The result is false both when the value is no predicate at all and when it is one that does not
// hold. A row expecting false therefore does not say which of the two happened; tests that care
// call predicateOf() directly.
bool matches(const PropertyValue& stored, const GremlinValue& predicateValue) {
  auto predicate = predicateOf(predicateValue);
  return predicate && matchesPredicateValue(*predicate, stored);
}

// The length is given because the text contains zero bytes: built from the pointer alone, the
// string would end after its first byte.
const std::string kMarker("\x01\x00\x00\x00", 4);

// Names are looked up exactly as written: a different case, a trailing blank, the empty name or
// the name of a step such as out finds nothing. Several spellings may lead to one kind, as and and
// and_op do.
TEST(PredicateNames, ExactNamesOnly) {
  struct Case {
    const char* name;
    // An empty optional means that the name belongs to no predicate.
    std::optional<PredicateKind> kind;
  } cases[] = {
      {"eq", PredicateKind::kEq},
      {"equal", PredicateKind::kEq},
      {"notEqual", PredicateKind::kNeq},
      {"greaterThanEqual", PredicateKind::kGte},
      {"lessThan", PredicateKind::kLt},
      {"notContaining", PredicateKind::kNotContaining},
      {"and", PredicateKind::kAnd},
      {"and_op", PredicateKind::kAnd},
      {"or_op", PredicateKind::kOr},
      {"not_op", PredicateKind::kNot},
      {"not", PredicateKind::kNot},
      {"containingIgnoreCase", PredicateKind::kContainingIgnoreCase},
      {"containingignorecase", std::nullopt},
      {"EQ", std::nullopt},
      {"eq ", std::nullopt},
      {"notequal", std::nullopt},
      {"", std::nullopt},
      {"out", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(predicateByName(c.name), c.kind) << c.name;
}

// Each row sends the predicate text through arg() and predicateOf() to the comparison. The large
// numbers are there because converting the stored integer to a double would lose its last digit:
// 9007199254740993 would round to 9007199254740992.0, making eq true and gt false. Converting the
// other way fails too, since 10000000000000000000.0 lies beyond the 64-bit signed range.
TEST(MatchesPredicate, Comparisons) {
  // A predicate and its opposite can both be false, so neither may be computed by negating the
  // other. NaN fails gt(0) and lte(0) alike, a missing argument fails eq() and neq() alike, and
  // the number 5 fails containing('') and notContaining('z') alike. The exception is an empty
  // candidate list, where within() is false and without() is true.
  struct Case {
    PropertyValue stored;
    const char* predicate;
    bool expected;
  } cases[] = {
      // gt 30 over every numeric stored kind, never over a text.
      {PropertyValue::ofInteger(31), "gt(30)", true},
      {PropertyValue::ofLong(31), "gt(30)", true},
      {PropertyValue::ofDouble(30.5), "gt(30)", true},
      {PropertyValue::ofFloat(30.5), "gt(30)", true},
      {PropertyValue::ofString("31"), "gt(30)", false},
      {PropertyValue::ofInteger(30), "gt(30)", false},
      {PropertyValue::ofInteger(30), "gte(30)", true},
      {PropertyValue::ofInteger(30), "lte(30.0)", true},
      {PropertyValue::ofInteger(29), "lt(29.5)", true},
      {PropertyValue::ofBoolean(true), "gt(0)", false},
      {PropertyValue::ofInteger(31), "gt('30')", false},
      // Exact across integers and doubles: 2^53 + 1 is above 2^53 as a double.
      {PropertyValue::ofInteger(9007199254740993), "gt(9007199254740992.0)", true},
      {PropertyValue::ofInteger(9007199254740993), "eq(9007199254740992.0)", false},
      {PropertyValue::ofInteger(std::numeric_limits<std::int64_t>::max()),
       "lt(10000000000000000000.0)", true},
      // NaN compares with nothing.
      {PropertyValue::ofDouble(std::nan("")), "gt(0)", false},
      {PropertyValue::ofDouble(std::nan("")), "lte(0)", false},
      {PropertyValue::ofDouble(std::nan("")), "eq(0)", false},
      // between includes the lower bound and excludes the upper.
      {PropertyValue::ofInteger(1), "between(1, 5)", true},
      {PropertyValue::ofDouble(4.9), "between(1, 5)", true},
      {PropertyValue::ofInteger(5), "between(1, 5)", false},
      {PropertyValue::ofInteger(3), "between(1)", false},
      {PropertyValue::ofInteger(1), "inside(1, 5)", false},
      {PropertyValue::ofInteger(2), "inside(1, 5)", true},
      {PropertyValue::ofInteger(0), "outside(1, 5)", true},
      {PropertyValue::ofInteger(5), "outside(1, 5)", false},
      {PropertyValue::ofInteger(6), "outside(1, 5)", true},
      // within looks through a list argument; numbers meet across kinds.
      {PropertyValue::ofInteger(2), "within([1, 2, 3])", true},
      {PropertyValue::ofDouble(2.0), "within(2)", true},
      {PropertyValue::ofDouble(2.0), "within(2.0)", true},
      {PropertyValue::ofInteger(4), "within([1, 2, 3])", false},
      {PropertyValue::ofString("b"), "within('a', 'b')", true},
      {PropertyValue::ofInteger(4), "without(1, 2)", true},
      {PropertyValue::ofInteger(1), "without(1, 2)", false},
      // Nothing is within no candidates, so everything is without them.
      {PropertyValue::ofInteger(1), "without()", true},
      {PropertyValue::ofInteger(1), "within()", false},
      {PropertyValue::ofInteger(1), "without([])", true},
      {PropertyValue::ofInteger(1), "within([])", false},
      {PropertyValue::ofInteger(1), "eq()", false},
      {PropertyValue::ofInteger(1), "neq()", false},
      {PropertyValue::ofInteger(1), "neq(2)", true},
      // Text kinds compare bytes exactly; the negations need texts on both sides.
      {PropertyValue::ofString("marko"), "startingWith('ma')", true},
      {PropertyValue::ofString("marko"), "startingWith('MA')", false},
      {PropertyValue::ofString("marko"), "endingWith('ko')", true},
      {PropertyValue::ofString("marko"), "endingWith('KO')", false},
      {PropertyValue::ofString("marko"), "containing('RK')", false},
      {PropertyValue::ofString("marko"), "containing('rk')", true},
      {PropertyValue::ofString("marko"), "containing('')", true},
      {PropertyValue::ofString(""), "startingWith('')", true},
      {PropertyValue::ofInteger(5), "containing('')", false},
      {PropertyValue::ofString("marko"), "notStartingWith('ma')", false},
      {PropertyValue::ofString("marko"), "notEndingWith('x')", true},
      {PropertyValue::ofString("marko"), "notContaining('z')", true},
      {PropertyValue::ofInteger(5), "notContaining('z')", false},
      {PropertyValue::ofString("ma"), "startingWith('marko')", false},
      {PropertyValue::ofString("Ärger"), "startingWith('ärger')", false},
      {PropertyValue::ofString(kMarker + "marko"), "startingWith('mar')", true},
      // containingIgnoreCase folds both sides; only texts contain texts.
      {PropertyValue::ofString("Marko"), "containingIgnoreCase('RK')", true},
      {PropertyValue::ofString("Ärger"), "TextP.containingIgnoreCase('äRG')", true},
      {PropertyValue::ofString("marko"), "containingIgnoreCase('rko!')", false},
      {PropertyValue::ofString(kMarker + "Marko"), "containingIgnoreCase('MAR')", true},
      {PropertyValue::ofInteger(5), "containingIgnoreCase('')", false},
      {PropertyValue::ofString("5"), "containingIgnoreCase(5)", false},
      // and, or, not take predicates; anything else makes them false.
      {PropertyValue::ofInteger(2), "not(eq(1))", true},
      {PropertyValue::ofInteger(1), "not(eq(1))", false},
      {PropertyValue::ofInteger(1), "not(regex(1))", false},
      {PropertyValue::ofInteger(1), "not(1)", false},
      {PropertyValue::ofInteger(3), "and(gt(1), lt(5))", true},
      {PropertyValue::ofInteger(7), "and(gt(1), lt(5))", false},
      {PropertyValue::ofInteger(3), "and(gt(1), 3)", false},
      {PropertyValue::ofInteger(7), "or(lt(1), gt(5))", true},
      {PropertyValue::ofInteger(7), "or(regex(1), gt(5))", false},
      {PropertyValue::ofInteger(7), "or(3, gt(5))", false},
      // A chain written the Gremlin way folds from the left.
      {PropertyValue::ofInteger(3), "gt(1).and(lt(5))", true},
      {PropertyValue::ofInteger(7), "gt(1).and(lt(5))", false},
      {PropertyValue::ofInteger(0), "lt(1).or(gt(5))", true},
      {PropertyValue::ofInteger(9), "lt(1).or(gt(5)).and(lt(8))", false},
      {PropertyValue::ofInteger(6), "lt(1).or(gt(5)).and(lt(8))", true},
      {PropertyValue::ofInteger(3), "P.gt(1).and(P.lt(5).or(P.eq(9)))", true},
      {PropertyValue::ofInteger(3), "TextP.containing('a')", false},
  };
  // Combinations are judged from the inside out. For a stored 7, gt(1).and(lt(5)) gives true and
  // false, so false. An inner part that is no known predicate makes the whole combination false,
  // even under not and even when another branch of or holds: or(regex(1), gt(5)) is false for 7
  // although 7 is above 5.
  for (const auto& c : cases) {
    // The stored kind is part of the message because the predicate text alone does not identify a
    // row: gt(30) is tried against several kinds.
    EXPECT_EQ(matches(c.stored, arg(c.predicate)), c.expected)
        << c.predicate << " on kind " << static_cast<int>(c.stored.tag());
  }
}

// A chain counts as a predicate only if it starts with one and each link joins another predicate
// to it. A link such as out(), a start from __, or a plain number given to and() leaves
// predicateOf() empty, and so does a text that merely spells a predicate's name.
TEST(MatchesPredicate, ChainsWithOtherLinksAreNoPredicate) {
  EXPECT_FALSE(predicateOf(arg("gt(1).out()")).has_value());
  EXPECT_FALSE(predicateOf(arg("__.out().and(gt(1))")).has_value());
  EXPECT_FALSE(predicateOf(arg("gt(1).and(3)")).has_value());
  EXPECT_FALSE(predicateOf(S("gt")).has_value());
  // The chain folds into a single predicate: gt(1).and(lt(5)) becomes and with the two arguments
  // gt(1) and lt(5), the left side first.
  auto folded = predicateOf(arg("gt(1).and(lt(5))"));
  // The result is dereferenced below, so an empty one has to stop the test here; the size check
  // does the same for the indexing after it.
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->name, "and");
  ASSERT_EQ(folded->args.size(), 2u);
  EXPECT_EQ(folded->args[0], P("gt", {I(1)}));
}

// Numbers are equal by value across integer, long, float and double, without rounding: 30 equals
// 30.0 but not 30.5. Kinds do not mix otherwise, so the text '1' and the boolean true both differ
// from the number 1. A marker in front of a text is ignored on whichever side it stands. NaN is
// not equal even to itself.
TEST(PropertyEqualsValue, ByStoredKind) {
  struct Case {
    PropertyValue stored;
    GremlinValue value;
    bool expected;
  } cases[] = {
      {PropertyValue::ofNull(), GremlinValue::null(), true},
      {PropertyValue::ofNull(), S(""), false},
      {PropertyValue::ofString("abc"), S("abc"), true},
      {PropertyValue::ofString("abc"), S("ABC"), false},
      {PropertyValue::ofString(kMarker + "abc"), S("abc"), true},
      {PropertyValue::ofString("abc"), S(kMarker + "abc"), true},
      {PropertyValue::ofString("1"), I(1), false},
      {PropertyValue::ofInteger(30), I(30), true},
      {PropertyValue::ofInteger(30), L(30), true},
      {PropertyValue::ofInteger(30), D(30.0), true},
      {PropertyValue::ofInteger(30), D(30.5), false},
      {PropertyValue::ofLong(-7), I(-7), true},
      {PropertyValue::ofDouble(30.0), I(30), true},
      {PropertyValue::ofFloat(2.5), D(2.5), true},
      {PropertyValue::ofDouble(std::nan("")), D(std::nan("")), false},
      {PropertyValue::ofBoolean(true), GremlinValue::ofBool(true), true},
      {PropertyValue::ofBoolean(true), I(1), false},
      {PropertyValue::ofVertexId(4), I(4), false},
      {PropertyValue::ofEdgeId(4), L(4), false},
      {PropertyValue::ofInteger(1), GremlinValue::ofList({I(1)}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(propertyEqualsValue(c.stored, c.value), c.expected)
        << "kind " << static_cast<int>(c.stored.tag());
  }
  // A stored vertex id equals nothing, not even that vertex.
  values::Vertex v;
  // This is the same id as the stored reference, so the inequality comes from the kinds involved
  // and not from two different vertices.
  v.id = 4;
  EXPECT_FALSE(propertyEqualsValue(PropertyValue::ofVertexId(4), GremlinValue(v)));
}

// The two conversions differ only in how they treat elements: a lookup key turns a vertex or an
// edge into its id, while the stored form of either is null. Code that swaps one function for the
// other would lose that reference or start to store it.
TEST(StoredForms, LookupKeyKeepsElementsStoredFormDoesNot) {
  values::Vertex v;
  v.id = 9;
  values::Edge e;
  e.id = 11;
  EXPECT_EQ(propertyLookupKey(GremlinValue(v)), PropertyValue::ofVertexId(9));
  EXPECT_EQ(propertyLookupKey(GremlinValue(e)), PropertyValue::ofEdgeId(11));
  EXPECT_EQ(storedFormOf(GremlinValue(v)), PropertyValue::ofNull());
  EXPECT_EQ(storedFormOf(GremlinValue(e)), PropertyValue::ofNull());
  using Form = PropertyValue (*)(const GremlinValue&);
  // Both functions have the same signature, so one loop holds them to the same results for
  // everything that is not an element. Lists and predicates have no stored counterpart and become
  // null in both.
  for (Form form : {Form(&propertyLookupKey), Form(&storedFormOf)}) {
    EXPECT_EQ(form(I(-3)), PropertyValue::ofInteger(-3));
    // 1 << 40 does not fit in 32 bits, so this fails if the value is narrowed on the way. Both
    // integer widths end up as the same stored integer kind.
    EXPECT_EQ(form(L(1ll << 40)), PropertyValue::ofInteger(1ll << 40));
    EXPECT_EQ(form(S("x")), PropertyValue::ofString("x"));
    EXPECT_EQ(form(GremlinValue::ofBool(false)), PropertyValue::ofBoolean(false));
    EXPECT_EQ(form(D(1.5)), PropertyValue::ofDouble(1.5));
    EXPECT_EQ(form(GremlinValue::ofList({I(1)})), PropertyValue::ofNull());
    EXPECT_EQ(form(P("gt", {I(1)})), PropertyValue::ofNull());
  }
}

// limit(n) is read as the range from 0 to n. Doubles lose their fraction first, so range(1.9, 4.2)
// gives {1, 4}, and limit(0.5) becomes limit(0), which has no bounds. An empty optional covers
// empty and reversed ranges, a wrong number of arguments, arguments that are not numbers, and
// other steps. A negative lower bound is kept as it is: range(-2, 3) gives {-2, 3}.
TEST(LimitRange, Bounds) {
  struct Case {
    values::Step step;
    std::optional<LimitBounds> expected;
  } cases[] = {
      {{"limit", {I(2)}}, LimitBounds{0, 2}},
      {{"limit", {L(5)}}, LimitBounds{0, 5}},
      {{"limit", {D(2.7)}}, LimitBounds{0, 2}},
      {{"limit", {I(0)}}, std::nullopt},
      {{"limit", {I(-1)}}, std::nullopt},
      {{"limit", {D(0.5)}}, std::nullopt},
      {{"limit", {S("2")}}, std::nullopt},
      {{"limit", {I(1), I(2)}}, std::nullopt},
      {{"limit", {}}, std::nullopt},
      {{"limit", {D(std::nan(""))}}, std::nullopt},
      // Beyond the 64-bit range: no shortcut takes it (the step refuses it by name), and
      // never undefined behaviour.
      {{"limit", {D(1e30)}}, std::nullopt},
      {{"range", {I(0), D(1e30)}}, std::nullopt},
      {{"limit", {D(-1e30)}}, std::nullopt},
      {{"range", {I(3), I(5)}}, LimitBounds{3, 5}},
      {{"range", {I(5), I(5)}}, std::nullopt},
      {{"range", {I(-2), I(3)}}, LimitBounds{-2, 3}},
      {{"range", {I(1), I(-1)}}, std::nullopt},
      {{"range", {D(1.9), D(4.2)}}, LimitBounds{1, 4}},
      {{"range", {I(1)}}, std::nullopt},
      {{"range", {I(1), I(2), I(3)}}, std::nullopt},
      {{"range", {I(1), S("3")}}, std::nullopt},
      {{"skip", {I(1)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The compiled step refers to the row's step through a pointer, so that step must outlive the
    // call; the table does, as it lives until the test ends.
    gremlin::CompiledStep compiled;
    compiled.step = &c.step;
    // The id is derived from the row's own name, so the two agree, and the skip row arrives as a
    // real skip step with an argument that limit would accept.
    compiled.id = gremlin::stepId(c.step.name);
    EXPECT_EQ(parseLimitRange(compiled), c.expected) << c.step.name << " #" << c.step.args.size();
  }
}

// The conversion needs the graph because a stored vertex id has to be turned back into a whole
// vertex, label included. Other kinds convert from the stored value alone; integer and long give
// the same kind of value, as do float and double.
TEST(PropertyToValue, ByStoredKind) {
  testing::FakeGraph graph;
  graph.vertexLabels[7] = "person";
  // Vertex 7 exists, vertex 8 fails when read and vertex 9 is never added, so the checks at the
  // end can tell a missing vertex from a failed read.
  graph.failingVertex = 8;
  storage::Transaction txn = nullptr;
  auto value = [&](const PropertyValue& stored) { return propertyToValue(graph, txn, stored); };
  EXPECT_EQ(value(PropertyValue::ofNull()), GremlinValue::null());
  EXPECT_EQ(value(PropertyValue::ofString(kMarker + "abc")), S("abc"));
  // This text is shorter than the four-byte marker, so looking for a marker must not read past its
  // end or cut anything off.
  EXPECT_EQ(value(PropertyValue::ofString("ab")), S("ab"));
  EXPECT_EQ(value(PropertyValue::ofInteger(3)), L(3));
  EXPECT_EQ(value(PropertyValue::ofLong(-3)), L(-3));
  EXPECT_EQ(value(PropertyValue::ofFloat(1.5)), D(1.5));
  EXPECT_EQ(value(PropertyValue::ofDouble(2.5)), D(2.5));
  EXPECT_EQ(value(PropertyValue::ofBoolean(true)), GremlinValue::ofBool(true));
  values::Vertex v;
  v.id = 7;
  v.label = "person";
  EXPECT_EQ(value(PropertyValue::ofVertexId(7)), GremlinValue(v));
  // A missing vertex and a failed read are errors, never a made-up value.
  auto errorOf = [&](const PropertyValue& stored) {
    // A conversion that succeeds gives an empty optional, so an unexpected success shows up as a
    // mismatch with the expected error instead of reading an error that is not there.
    auto converted = value(stored);
    return converted ? std::optional<Error>() : converted.error();
  };
  EXPECT_EQ(errorOf(PropertyValue::ofVertexId(9)), Error::NotFound);
  EXPECT_EQ(errorOf(PropertyValue::ofVertexId(8)), Error::LmdbGetFailed);
  // 7 is a known vertex id, yet the edge id with that number is refused: an edge reference is not
  // looked up among the vertices.
  EXPECT_EQ(errorOf(PropertyValue::ofEdgeId(7)), Error::NotImplemented);
}

// 9007199254740992 is 2^53, and it is refused although a double holds it exactly: the integer
// 9007199254740993 rounds to the same double, so the id that was meant can no longer be known. The
// largest accepted id is one below it, and the same limit holds for negative numbers.
TEST(GraphIdFromDouble, ExactWholeNumbersBelowTwoToThe53) {
  EXPECT_EQ(graphIdFromDouble(4.0), 4);
  EXPECT_EQ(graphIdFromDouble(-4.0), -4);
  EXPECT_EQ(graphIdFromDouble(0.0), 0);
  EXPECT_EQ(graphIdFromDouble(9007199254740991.0), 9007199254740991);
  for (double bad :
       {4.5, 9007199254740992.0, -9007199254740992.0, std::nan(""),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300}) {
    auto id = graphIdFromDouble(bad);
    // error() is only meaningful on a failed result, so a success has to stop the test before the
    // next line.
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error(), Error::ImpreciseGraphId) << bad;
  }
}

}  // namespace
}  // namespace korvane::exec
