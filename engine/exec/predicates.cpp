/*
 * Decides whether a stored property value satisfies a value or predicate written in a traversal,
 * and converts between the two forms. A predicate or chain is first folded into one tree; its
 * names become kinds, and matching recurses through the connectives down to single comparisons.
 * Those rest on two primitives, an equality test and a three-way ordering, which share the same
 * exact number comparison, so eq, within and gte agree on numbers. Values of kinds that do not
 * meet give false instead of an error, while unknown predicate names are refused only by the
 * checked entry point. The last functions read limit windows and vertex or edge ids out of loosely
 * typed numbers.
 */
#include "engine/exec/predicates.h"

#include <cmath>
#include <compare>
#include <limits>
#include <string_view>

#include "base/case_fold.h"
#include "base/exact_order.h"
#include "engine/exec/symbolic_forms.h"
#include "engine/exec/value_keys.h"
#include "engine/gremlin/predicate_names.h"
#include "engine/gremlin/step_id.h"

namespace korvane::exec {

using storage::PredicateKind;
using storage::PropertyKind;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

namespace {

constexpr double kTwoPow63 = kDoubleTwoTo63;
// From 2^53 on, a double no longer tells neighbouring integers apart: 9007199254740993 rounds to
// 9007199254740992.
constexpr double kTwoPow53 = 9007199254740992.0;

// A number on either side of a comparison.
struct Number {
  // Selects the field that holds the number; the other stays 0 and must not be read. Integers are
  // kept apart from doubles so that a 64-bit value is never rounded before it is compared.
  bool isInteger = false;
  std::int64_t integer = 0;
  double real = 0;
};

std::optional<Number> storedNumber(const PropertyValue& stored) {
  if (stored.isIntegral()) return Number{true, stored.asInt(), 0};
  if (stored.isReal()) return Number{false, 0, stored.asDouble()};
  return std::nullopt;
}

// Dates join the integers through their milliseconds, so a date argument can equal or be ordered
// against a stored integer. Booleans, texts and null are no numbers here, which leaves them
// unordered against every stored number.
std::optional<Number> argumentNumber(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kDate: return Number{true, value.dateMillis(), 0};
    case ValueKind::kInt: return Number{true, value.asInt(), 0};
    case ValueKind::kLong: return Number{true, value.asLong(), 0};
    case ValueKind::kDouble: return Number{false, 0, value.asDouble()};
    default: return std::nullopt;
  }
}

// Two integers or two doubles compare directly. A mixed pair goes through the integer-to-double
// comparison, because casting the integer to double first would make 2^53 + 1 equal to 2^53.
std::partial_ordering compareNumbers(const Number& a, const Number& b) {
  if (a.isInteger && b.isInteger) return a.integer <=> b.integer;
  if (!a.isInteger && !b.isInteger) return a.real <=> b.real;
  if (a.isInteger) return compareIntegerToDouble(a.integer, b.real);
  auto reversed = compareIntegerToDouble(b.integer, a.real);
  if (reversed == std::partial_ordering::unordered) return reversed;
  // The helper takes the integer first, so its answer is turned round here. For a = 2.5 and b = 3
  // it says 3 is greater than 2.5, and comparing 0 with that yields less, the order of a against
  // b.
  return 0 <=> reversed;
}

// The order of a stored value against an argument: numbers by value, texts by their
// bytes (as Gremlin compares strings); unordered for any other pair or NaN.
std::partial_ordering compareStoredWith(const PropertyValue& stored, const GremlinValue& arg) {
  if (stored.isText() && arg.is(ValueKind::kString)) {
    // The text order is bytewise and not numeric or by locale: '10' comes before '9', and 'Z'
    // before 'a'. The marker is dropped from both sides, otherwise a marked text would sort by its
    // marker bytes.
    const int order =
        values::skipTextMarker(stored.bytes()).compare(values::skipTextMarker(arg.asString()));
    return order <=> 0;
  }
  auto left = storedNumber(stored);
  auto right = argumentNumber(arg);
  // Unordered makes each of <, <=, > and >= against 0 false, so a text tested with gt(3) fails
  // both gt and lt without a separate kind check in the callers.
  if (!left || !right) return std::partial_ordering::unordered;
  return compareNumbers(*left, *right);
}

// null is equal to null and ordered against nothing else, so gte(null) and lte(null)
// hold for a null, as eq(null) does, and gt and lt never do.
bool bothNull(const PropertyValue& s, const GremlinValue& a) {
  return s.isNull() && a.is(ValueKind::kNullVal);
}

bool gt(const PropertyValue& s, const GremlinValue& a) { return compareStoredWith(s, a) > 0; }
bool gte(const PropertyValue& s, const GremlinValue& a) {
  return bothNull(s, a) || compareStoredWith(s, a) >= 0;
}
bool lt(const PropertyValue& s, const GremlinValue& a) { return compareStoredWith(s, a) < 0; }
bool lte(const PropertyValue& s, const GremlinValue& a) {
  return bothNull(s, a) || compareStoredWith(s, a) <= 0;
}

// The text predicates; none when either side is no text. They compare bytes exactly,
// as Gremlin does and as the property index's prefix seek does, so an indexed and an
// unindexed lookup give the same answer.
std::optional<bool> textTest(PredicateKind kind, const PropertyValue& stored,
                             const GremlinValue& arg) {
  if (!stored.isText() || !arg.is(ValueKind::kString)) return std::nullopt;
  std::string_view text = values::skipTextMarker(stored.bytes());
  std::string_view part = values::skipTextMarker(arg.asString());
  // A negated kind gets the answer of its positive form here; matchesPredicate turns it round,
  // since only there can "not a text" be kept apart from "no match". An empty argument matches
  // every text.
  switch (kind) {
    case PredicateKind::kStartingWith:
    case PredicateKind::kNotStartingWith: return text.starts_with(part);
    case PredicateKind::kEndingWith:
    case PredicateKind::kNotEndingWith: return text.ends_with(part);
    case PredicateKind::kContainingIgnoreCase: return foldedContains(text, foldCase(part));
    default: return text.find(part) != std::string_view::npos;
  }
}

// A list argument is opened one level, so within([1, 2], 3) has the candidates 1, 2 and 3. A list
// inside that list is compared as a value and equals no stored property. An empty list adds no
// candidate, which makes within([]) false and without([]) true.
bool within(const PropertyValue& stored, std::span<const GremlinValue> args) {
  for (const auto& arg : args) {
    if (const auto* list = arg.getIf<ValueKind::kList>()) {
      for (const auto& item : list->items) {
        if (propertyEqualsValue(stored, item)) return true;
      }
    } else if (propertyEqualsValue(stored, arg)) {
      return true;
    }
  }
  return false;
}

// One operand of and/or/not: a predicate value (or chain) whose name has a kind.
enum class Operand { kTrue, kFalse, kNoPredicate, kUnknownName };

// Keeps an operand that is false apart from one that cannot be evaluated. Without that difference,
// not(...) around a malformed operand would turn into true.
Operand evalOperand(const GremlinValue& arg, const PropertyValue& stored) {
  auto predicate = predicateOf(arg);
  if (!predicate) return Operand::kNoPredicate;
  auto kind = predicateByName(predicate->name);
  if (!kind) return Operand::kUnknownName;
  return matchesPredicate(*kind, stored, predicate->args) ? Operand::kTrue : Operand::kFalse;
}

std::optional<std::int64_t> limitNumber(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return value.asInt();
    case ValueKind::kLong: return value.asLong();
    case ValueKind::kDouble: {
      // A bound no long holds is the step's to refuse, so no shortcut takes it.
      const double whole = std::trunc(value.asDouble());
      // The range check has to come before the cast, because converting a double outside the
      // 64-bit range is undefined behaviour. NaN and the infinities survive trunc and are stopped
      // by isfinite.
      if (!std::isfinite(whole) || !wholeDoubleFitsInt64(whole)) return std::nullopt;
      return static_cast<std::int64_t>(whole);
    }
    default: return std::nullopt;
  }
}

}  // namespace

// Both tables number the predicates alike.
static_assert(gremlin::kPredicateKindCount == storage::kPredicateKindCount);
// Pins kContainingIgnoreCase as the last kind. A kind appended after it breaks the build here, a
// reminder that the cast in predicateByName and the switches over kinds depend on this numbering.
static_assert(static_cast<std::uint8_t>(PredicateKind::kContainingIgnoreCase) + 1 ==
              storage::kPredicateKindCount);

std::optional<PredicateKind> predicateByName(std::string_view name) {
  if (auto number = gremlin::predicateNumberByName(name))
    return static_cast<PredicateKind>(*number);
  if (name == "and_op") return PredicateKind::kAnd;
  if (name == "or_op") return PredicateKind::kOr;
  if (name == "not_op") return PredicateKind::kNot;
  return std::nullopt;
}

namespace {

// Every name in the predicate tree is one predicateByName knows; the arguments of
// and/or/not are predicates themselves.
bool knownPredicateTree(const values::Predicate& predicate) {
  auto kind = predicateByName(predicate.name);
  if (!kind) return false;
  // The arguments of a comparison are plain values with no names to check, so only the connectives
  // are descended into.
  if (*kind != PredicateKind::kAnd && *kind != PredicateKind::kOr && *kind != PredicateKind::kNot) {
    return true;
  }
  for (const auto& arg : predicate.args) {
    if (const auto* inner = arg.getIf<ValueKind::kPredicate>()) {
      if (!knownPredicateTree(*inner)) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::optional<values::Predicate>> checkedPredicateOf(const GremlinValue& value) {
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    // A chain whose first link is no predicate is a traversal, not a predicate.
    const values::StepList& steps = (*bytecode)->steps;
    // No predicate is a successful empty result here, not an error, so the caller can go on to
    // treat the argument as a traversal.
    if (steps.empty() || !predicateByName(steps[0].name)) return std::optional<values::Predicate>();
  }
  auto predicate = predicateOf(value);
  // The chain began with a predicate name, so failing to fold means it has a single link, a link
  // other than and/or, or an operand that is no predicate. Returning none would let it pass for an
  // ordinary traversal.
  if (value.is(ValueKind::kBytecode) && !predicate) return fail(Error::UnsupportedPredicate);
  if (predicate && !knownPredicateTree(*predicate)) return fail(Error::UnsupportedPredicate);
  return predicate;
}

std::optional<values::Predicate> predicateOf(const GremlinValue& value) {
  if (const auto* predicate = value.getIf<ValueKind::kPredicate>()) return *predicate;
  const auto* bytecode = value.getIf<ValueKind::kBytecode>();
  if (bytecode == nullptr) return std::nullopt;
  const values::StepList& steps = (*bytecode)->steps;
  // Only the name of the first link is checked here. Unknown names in later operands stay in the
  // folded tree, where checkedPredicateOf finds them.
  if (steps.size() < 2 || !predicateByName(steps[0].name)) return std::nullopt;
  values::Predicate folded{steps[0].name, steps[0].args};
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const values::Step& link = steps[i];
    // The links of a chain of predicates are the connectives and(P) and or(P).
    if ((link.name != "and" && link.name != "or") || link.args.size() != 1) {
      return std::nullopt;
    }
    // The operand may itself be a chain, so it is folded by the same rules before it is joined.
    auto right = predicateOf(link.args[0]);
    if (!right) return std::nullopt;
    std::vector<GremlinValue> pair;
    pair.emplace_back(std::move(folded));
    pair.emplace_back(std::move(*right));
    // What has been folded so far becomes the left operand, so links group from the left with no
    // precedence of and over or. gt(3).or(lt(1)).and(neq(5)) becomes and(or(gt(3), lt(1)),
    // neq(5)), and a stored 5 fails it.
    folded = values::Predicate{link.name, std::move(pair)};
  }
  return folded;
}

bool matchesPredicate(PredicateKind kind, const PropertyValue& stored,
                      std::span<const GremlinValue> args) {
  // within() names no candidate, so nothing is within it and everything without.
  if (args.empty()) return kind == PredicateKind::kWithout;
  const GremlinValue& first = args[0];
  switch (kind) {
    case PredicateKind::kEq: return propertyEqualsValue(stored, first);
    // The plain negation of equality, so values of different kinds pass: a stored 'a' satisfies
    // neq(3), and so does a stored null.
    case PredicateKind::kNeq: return !propertyEqualsValue(stored, first);
    case PredicateKind::kGt: return gt(stored, first);
    case PredicateKind::kGte: return gte(stored, first);
    case PredicateKind::kLt: return lt(stored, first);
    case PredicateKind::kLte: return lte(stored, first);
    case PredicateKind::kWithin: return within(stored, args);
    case PredicateKind::kWithout: return !within(stored, args);
    case PredicateKind::kInside:
      // Both bounds are excluded: inside(1, 5) takes 2 but neither 1 nor 5. The size test guards
      // args[1], and a missing second bound gives false.
      return args.size() >= 2 && gt(stored, args[0]) && lt(stored, args[1]);
    case PredicateKind::kOutside:
      // The bounds themselves are not outside: outside(1, 5) takes 0 and 6 but not 1 or 5. A value
      // unordered against both bounds is not outside either.
      return args.size() >= 2 && (lt(stored, args[0]) || gt(stored, args[1]));
    case PredicateKind::kBetween:
      return args.size() >= 2 && gte(stored, args[0]) && lt(stored, args[1]);
    case PredicateKind::kStartingWith:
    case PredicateKind::kEndingWith:
    case PredicateKind::kContaining:
    case PredicateKind::kContainingIgnoreCase: return textTest(kind, stored, first).value_or(false);
    case PredicateKind::kNotStartingWith:
    case PredicateKind::kNotEndingWith:
    case PredicateKind::kNotContaining: {
      // A negated text test holds only when a test took place. A stored 7 therefore fails both
      // startingWith('a') and notStartingWith('a').
      auto test = textTest(kind, stored, first);
      return test.has_value() && !*test;
    }
    case PredicateKind::kAnd:
      for (const auto& arg : args) {
        if (evalOperand(arg, stored) != Operand::kTrue) return false;
      }
      return true;
    case PredicateKind::kOr:
      // Operands are tried in order and the first true one decides. An operand that cannot be
      // evaluated ends the search with false, even if a later one would have matched.
      for (const auto& arg : args) {
        switch (evalOperand(arg, stored)) {
          case Operand::kTrue: return true;
          case Operand::kFalse: continue;
          case Operand::kNoPredicate:
          case Operand::kUnknownName: return false;
        }
      }
      return false;
    case PredicateKind::kNot: {
      // Only the first argument is looked at, and only a definite false is turned into true.
      Operand operand = evalOperand(first, stored);
      if (operand == Operand::kTrue) return false;
      return operand == Operand::kFalse;
    }
  }
  return false;
}

bool matchesPredicateValue(const values::Predicate& predicate, const PropertyValue& stored) {
  auto kind = predicateByName(predicate.name);
  return kind && matchesPredicate(*kind, stored, predicate.args);
}

// The stored kind chooses the rule, and the argument must fit it. No conversion between texts,
// booleans and numbers takes place, so a stored '1' equals neither 1 nor true.
bool propertyEqualsValue(const PropertyValue& stored, const GremlinValue& value) {
  switch (stored.kind()) {
    case PropertyKind::kNull: return value.is(ValueKind::kNullVal);
    case PropertyKind::kString:
      return value.is(ValueKind::kString) &&
             values::skipTextMarker(stored.bytes()) == values::skipTextMarker(value.asString());
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: {
      auto right = argumentNumber(value);
      // A stored 3 equals 3.0, and NaN equals nothing, itself included, because unordered is not
      // 0. Dereferencing storedNumber relies on it giving a number for each of the four kinds
      // listed above.
      return right && compareNumbers(*storedNumber(stored), *right) == 0;
    }
    case PropertyKind::kBoolean:
      return value.is(ValueKind::kBoolean) && value.asBool() == stored.asBool();
    case PropertyKind::kSymbolic: {
      if (!value.is(ValueKind::kSymbolic)) return false;
      // The argument is brought into its stored encoding so that bytes can be compared with bytes.
      // One that cannot be encoded counts as unequal and raises no error.
      auto encoded = encodePropertyValue(value);
      return encoded && encoded->kind() == PropertyKind::kSymbolic &&
             encoded->bytes() == stored.bytes();
    }
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return false;
  }
  return false;
}

// Anything that falls to the default, such as a date or null, gets false, as does NaN, which has
// no place in an order.
bool indexComparesExactly(const GremlinValue& value, bool equality) {
  switch (value.kind()) {
    case ValueKind::kInt:
    case ValueKind::kLong:
    case ValueKind::kString: return true;
    case ValueKind::kBoolean: return equality;
    case ValueKind::kDouble: return !std::isnan(value.asDouble());
    default: return false;
  }
}

// Differs from storedFormOf only for elements: here a vertex or edge keeps its id, there it
// becomes null.
PropertyValue propertyLookupKey(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kVertex: return PropertyValue::ofVertexId(value.get<ValueKind::kVertex>().id);
    case ValueKind::kEdge: return PropertyValue::ofEdgeId(value.get<ValueKind::kEdge>().id);
    default: return storedFormOf(value);
  }
}

// Int and long share one integer form, so the width of the argument makes no difference. A kind
// without a stored form, such as a list, also ends as null, so the result alone does not tell it
// from a real null.
PropertyValue storedFormOf(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return PropertyValue::ofInteger(value.asInt());
    case ValueKind::kLong: return PropertyValue::ofInteger(value.asLong());
    case ValueKind::kDate: return PropertyValue::ofInteger(value.dateMillis());
    case ValueKind::kString: return PropertyValue::ofString(value.asString());
    case ValueKind::kBoolean: return PropertyValue::ofBoolean(value.asBool());
    case ValueKind::kDouble: return PropertyValue::ofDouble(value.asDouble());
    default: return PropertyValue::ofNull();
  }
}

Result<GremlinValue> propertyToValue(storage::GraphStore& graph, storage::Transaction txn,
                                     const PropertyValue& stored) {
  switch (stored.kind()) {
    case PropertyKind::kNull: return GremlinValue::null();
    case PropertyKind::kString:
      return GremlinValue::ofString(std::string(values::skipTextMarker(stored.bytes())));
    case PropertyKind::kInteger:
    // The stored width is not restored: an integer written as an int comes back as a long.
    case PropertyKind::kLong: return GremlinValue::ofLong(stored.asInt());
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return GremlinValue::ofDouble(stored.asDouble());
    case PropertyKind::kBoolean: return GremlinValue::ofBool(stored.asBool());
    case PropertyKind::kVertexId: {
      // Only the id is stored, so the label takes a read in the caller's transaction, and this
      // conversion can fail where the vertex cannot be read.
      auto record = graph.getVertex(txn, stored.asId());
      if (!record) return fail(record.error());
      values::Vertex vertex;
      vertex.id = stored.asId();
      vertex.label = std::move(record->label);
      return GremlinValue(std::move(vertex));
    }
    case PropertyKind::kSymbolic: {
      auto expr = readStoredSymbolicExpr(stored.bytes());
      if (!expr) return fail(expr.error());
      return GremlinValue(values::SymbolicRef(std::move(*expr)));
    }
    case PropertyKind::kEdgeId: return fail(Error::NotImplemented);
  }
  return fail(Error::InvalidType);
}

std::optional<LimitBounds> parseLimitRange(const gremlin::CompiledStep& compiled) {
  const values::Step& step = *compiled.step;
  const gremlin::StepId id = compiled.id;
  if (id == gremlin::StepId::kLimit && step.args.size() == 1) {
    auto n = limitNumber(step.args[0]);
    // The bound is tested after truncation, so limit(2.9) gives {0, 2} while limit(0.5) becomes 0
    // and gives no window.
    if (!n || *n <= 0) return std::nullopt;
    return LimitBounds{0, *n};
  }
  if (id == gremlin::StepId::kRange && step.args.size() == 2) {
    auto low = limitNumber(step.args[0]);
    auto high = limitNumber(step.args[1]);
    // Empty windows such as range(5, 5) give none, so a caller that gets bounds knows that low is
    // below high. range(2, 5) gives {2, 5}, three positions.
    if (!low || !high || *high < 0 || *low >= *high) return std::nullopt;
    return LimitBounds{*low, *high};
  }
  return std::nullopt;
}

Result<std::int64_t> graphIdFromDouble(double x) {
  // The finite test comes first, since an infinity equals its own floor. 2^53 itself is refused
  // because 2^53 + 1 rounds to the same double, so the id meant would be ambiguous; 2^53 - 1 is
  // the largest accepted.
  if (!std::isfinite(x) || std::floor(x) != x || std::fabs(x) >= kTwoPow53) {
    return fail(Error::ImpreciseGraphId);
  }
  return static_cast<std::int64_t>(x);
}

}  // namespace korvane::exec
