#include "engine/exec/value_match.h"

#include <cstdint>
#include <span>

#include "engine/exec/integer_value.h"
#include "engine/exec/predicates.h"
#include "engine/values/step.h"
#include "engine/values/value_order.h"

namespace korvane::exec {

using storage::PredicateKind;
using values::GremlinValue;
using values::ValueKind;

namespace {

bool isConnective(PredicateKind kind) {
  return kind == PredicateKind::kAnd || kind == PredicateKind::kOr || kind == PredicateKind::kNot;
}

// Values compared by identity: vertices, edges and their properties.
bool isElement(const GremlinValue& value) {
  return value.is(ValueKind::kVertex) || value.is(ValueKind::kEdge) ||
         value.is(ValueKind::kVertexProperty);
}

// A vertex property is its vertex's value under its key; an edge property has no id
// of its own and is its key and its value, as Gremlin compares properties.
bool sameProperty(const values::VertexProperty& a, const values::VertexProperty& b) {
  if (a.key != b.key || a.ownerEdge.has_value() != b.ownerEdge.has_value()) return false;
  if (!a.ownerEdge) return a.number == b.number;
  return values::sameValue(*a.value, *b.value);
}

// Whether the element equals one of `args` (list arguments looked through).
bool elementAmong(const GremlinValue& element, std::span<const GremlinValue> args) {
  for (const auto& arg : args) {
    if (const auto* list = arg.getIf<ValueKind::kList>()) {
      if (elementAmong(element, list->items)) return true;
    } else if (sameElement(element, arg)) {
      return true;
    }
  }
  return false;
}

// Lists, sets, maps and paths: compared by their contents, never by a stored form
// (they have none).
bool isCollection(const GremlinValue& value) {
  return value.is(ValueKind::kList) || value.is(ValueKind::kSet) || value.is(ValueKind::kMap) ||
         value.is(ValueKind::kPath);
}

// Whether the collection is one of `args`. A lone list argument is the list of
// candidates (within([a, b]) reads as within(a, b)); several arguments are the
// candidates themselves, so within([1, 2], [3]) holds the list [1, 2].
bool collectionAmong(const GremlinValue& value, std::span<const GremlinValue> args) {
  std::span<const GremlinValue> candidates = args;
  if (args.size() == 1) {
    if (const auto* list = args[0].getIf<ValueKind::kList>()) candidates = list->items;
  }
  for (const auto& candidate : candidates) {
    if (values::sameValue(value, candidate)) return true;
  }
  return false;
}

// eq, neq, within and without over a collection;
// none for a predicate that puts no collection in order (gt, containing, ...).
std::optional<bool> collectionMatches(const GremlinValue& value, PredicateKind kind,
                                      const values::Predicate& predicate) {
  const auto& args = predicate.args;
  switch (kind) {
    case PredicateKind::kEq: return !args.empty() && values::sameValue(value, args[0]);
    case PredicateKind::kNeq: return args.empty() || !values::sameValue(value, args[0]);
    case PredicateKind::kWithin: return collectionAmong(value, args);
    case PredicateKind::kWithout: return !collectionAmong(value, args);
    default: return std::nullopt;
  }
}

// A UUID has no stored form: it is equal to a UUID of the same 16 bytes and orders
// against another UUID by them; against any other kind it is neither equal nor
// ordered. None for a value that is no UUID.
std::optional<bool> uuidMatches(const GremlinValue& value, PredicateKind kind,
                                const values::Predicate& predicate) {
  if (!value.is(ValueKind::kUuid)) return std::nullopt;
  if (auto same = collectionMatches(value, kind, predicate)) return same;
  const auto& args = predicate.args;
  // The order of the value against argument i; none when that is no UUID.
  auto order = [&](std::size_t i) -> std::optional<int> {
    if (i >= args.size() || !args[i].is(ValueKind::kUuid)) return std::nullopt;
    return values::compareValues(value, args[i]);
  };
  auto holds = [&](std::size_t i, auto test) {
    auto o = order(i);
    return o.has_value() && test(*o);
  };
  const auto above = [](int o) { return o > 0; };
  const auto atLeast = [](int o) { return o >= 0; };
  const auto below = [](int o) { return o < 0; };
  const auto atMost = [](int o) { return o <= 0; };
  switch (kind) {
    case PredicateKind::kGt: return holds(0, above);
    case PredicateKind::kGte: return holds(0, atLeast);
    case PredicateKind::kLt: return holds(0, below);
    case PredicateKind::kLte: return holds(0, atMost);
    case PredicateKind::kInside: return holds(0, above) && holds(1, below);
    case PredicateKind::kOutside: return holds(0, below) || holds(1, above);
    case PredicateKind::kBetween: return holds(0, atLeast) && holds(1, below);
    default: return false;
  }
}

// and, or and not over any value: each operand is tested as the value itself would
// be, so an element or a collection inside a connective still compares by identity
// or by content rather than in a stored form it does not have.
std::optional<bool> connectiveMatches(const GremlinValue& value, PredicateKind kind,
                                      const values::Predicate& predicate) {
  if (!isConnective(kind)) return std::nullopt;
  if (predicate.args.empty()) return false;
  for (const auto& arg : predicate.args) {
    auto inner = valuePredicate(arg);
    if (!inner) return false;
    const bool holds = valueMatches(value, *inner);
    if (kind == PredicateKind::kNot) return !holds;
    if (kind == PredicateKind::kAnd && !holds) return false;
    if (kind == PredicateKind::kOr && holds) return true;
  }
  return kind == PredicateKind::kAnd;
}

}  // namespace

bool sameElement(const GremlinValue& a, const GremlinValue& b) {
  if (const auto* v = a.getIf<ValueKind::kVertex>()) {
    const auto* w = b.getIf<ValueKind::kVertex>();
    return w != nullptr && v->id == w->id;
  }
  if (const auto* e = a.getIf<ValueKind::kEdge>()) {
    const auto* f = b.getIf<ValueKind::kEdge>();
    return f != nullptr && e->id == f->id;
  }
  if (const auto* p = a.getIf<ValueKind::kVertexProperty>()) {
    const auto* q = b.getIf<ValueKind::kVertexProperty>();
    return q != nullptr && sameProperty(*p, *q);
  }
  return false;
}

std::optional<double> valueAsDouble(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return static_cast<double>(value.asInt());
    case ValueKind::kLong: return static_cast<double>(value.asLong());
    case ValueKind::kDouble: return value.asDouble();
    case ValueKind::kBoolean: return value.asBool() ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

bool optionKeyEquals(const GremlinValue& a, const GremlinValue& b) {
  if (isElement(a) || isElement(b)) return sameElement(a, b);
  if (a.is(ValueKind::kString) && b.is(ValueKind::kString)) {
    return values::skipTextMarker(a.asString()) == values::skipTextMarker(b.asString());
  }
  if (a.is(ValueKind::kString) || b.is(ValueKind::kString)) return false;
  if (a.is(ValueKind::kBoolean) && b.is(ValueKind::kBoolean)) return a.asBool() == b.asBool();
  if (a.is(ValueKind::kNullVal) || b.is(ValueKind::kNullVal)) {
    return a.is(ValueKind::kNullVal) && b.is(ValueKind::kNullVal);
  }
  auto ia = integerOf(a);
  auto ib = integerOf(b);
  if (ia && ib) return *ia == *ib;
  auto da = valueAsDouble(a);
  auto db = valueAsDouble(b);
  if (da && db) return *da == *db;
  // Collections and the other kinds compare by content.
  return a == b;
}

std::optional<values::Predicate> valuePredicate(const GremlinValue& arg) {
  if (const auto* call = arg.getIf<ValueKind::kPredicate>()) {
    const auto kind = predicateByName(call->name);
    if (!kind) return std::nullopt;
    if (isConnective(*kind)) {
      for (const auto& inner : call->args) {
        if (!valuePredicate(inner)) return std::nullopt;
      }
    }
    return *call;
  }
  return predicateOf(arg);
}

bool valueMatches(const GremlinValue& value, const values::Predicate& predicate) {
  auto kind = predicateByName(predicate.name);
  if (!kind) return false;
  if (auto joined = connectiveMatches(value, *kind, predicate)) return *joined;
  if (isElement(value)) {
    const auto& args = predicate.args;
    switch (*kind) {
      case PredicateKind::kEq: return !args.empty() && sameElement(value, args[0]);
      case PredicateKind::kNeq: return args.empty() || !sameElement(value, args[0]);
      case PredicateKind::kWithin: return elementAmong(value, args);
      case PredicateKind::kWithout: return !elementAmong(value, args);
      default: break;
    }
  }
  if (isCollection(value)) {
    if (auto matched = collectionMatches(value, *kind, predicate)) return *matched;
  }
  if (auto matched = uuidMatches(value, *kind, predicate)) return *matched;
  return matchesPredicate(*kind, storedFormOf(value), predicate.args);
}

}  // namespace korvane::exec
