// Labels and projections: as (records the current value under labels), select (reads
// labelled values, entries of a map value and named side-effect collections), project
// (a map from by() modulators), index, and sack (read or update the traverser's sack).

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "base/exact_order.h"
#include "base/str_cat.h"
#include "engine/exec/integer_value.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/labels.h"
#include "engine/exec/map_columns.h"
#include "engine/exec/modulators.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_keys.h"
#include "engine/exec/value_match.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

// Two integer sacks stay exact; past 64 bits is Overflow.
Result<GremlinValue> applyIntegers(std::string_view op, std::int64_t c, std::int64_t o) {
  Result<std::int64_t> r = o;
  if (op == "sum" || op == "sumLong") {
    r = checkedAdd(o, c);
  } else if (op == "mult") {
    r = checkedMul(o, c);
  } else if (op == "minus") {
    r = checkedSub(c, o);
  } else if (op == "min") {
    r = std::min(o, c);
  } else if (op == "max") {
    r = std::max(o, c);
  } else if (op == "div") {
    if (o == 0) {
      r = c;
    } else if (c == std::numeric_limits<std::int64_t>::min() && o == -1) {
      return fail(Error::Overflow);
    } else {
      r = c / o;
    }
  }
  if (!r) return fail(r.error());
  return GremlinValue::ofLong(*r);
}

// The sack after `op` with `operand`: assign, and/or on booleans, arithmetic on
// numbers (a boolean counts 1 or 0); the operand itself where the operator does not
// apply.
Result<GremlinValue> applySack(const GremlinValue& sack, std::string_view op,
                               const GremlinValue& operand) {
  if (op == "assign") return operand;
  if (op == "and" || op == "or") {
    if (!sack.is(ValueKind::kBoolean) || !operand.is(ValueKind::kBoolean)) return operand;
    if (op == "and") return sack.asBool() ? operand : sack;
    return sack.asBool() ? sack : operand;
  }
  auto ci = integerOf(sack);
  auto oi = integerOf(operand);
  if (ci && oi) return applyIntegers(op, *ci, *oi);
  auto c = valueAsDouble(sack);
  auto o = valueAsDouble(operand);
  if (!c || !o) return operand;
  double r = *o;
  if (op == "sum" || op == "sumLong") {
    r = *o + *c;
  } else if (op == "mult") {
    r = *o * *c;
  } else if (op == "minus") {
    r = *c - *o;
  } else if (op == "min") {
    r = std::isnan(*o) ? *c : (std::isnan(*c) ? *o : std::min(*o, *c));
  } else if (op == "max") {
    r = std::isnan(*o) ? *c : (std::isnan(*c) ? *o : std::max(*o, *c));
  } else if (op == "div") {
    r = *o == 0 ? *c : *c / *o;
  }
  if (op != "sumLong") return GremlinValue::ofDouble(r);
  if (std::isnan(r)) return GremlinValue::ofLong(std::numeric_limits<std::int64_t>::min());
  r = std::trunc(r);
  if (!wholeDoubleFitsInt64(r)) return fail(Error::Overflow);
  return GremlinValue::ofLong(static_cast<std::int64_t>(r));
}

// select(traversal) and select(Pop, traversal): the key is the traversal's first
// result for the traverser, an entry of a map value (a key of any kind) or else a
// label; a traverser it finds nothing for is filtered, as select('x') filters one.
Result<void> selectByTraversal(StepCall& call, const gremlin::CompiledTraversal& keys, Pop pop,
                               std::span<const gremlin::CompiledStep> modulators,
                               std::uint64_t next) {
  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;
  auto results = runChild(frame, keys, {traverser}, 1);
  if (!results) return fail(results.error());
  if (results->empty()) return {};
  const GremlinValue& key = results->front().value;
  std::optional<GremlinValue> found;
  if (const auto* map = traverser.value.getIf<ValueKind::kMap>()) {
    if (key.is(ValueKind::kString)) {
      if (const GremlinValue* entry = map->find(key.asString())) found = *entry;
    } else {
      // A key of another kind: the entry whose key is the same value (an int 32 is the
      // long 32 a groupCount keyed).
      const std::string wanted = distinctKeyText(key);
      for (std::size_t i = 0; i < map->size() && !found; ++i) {
        const GremlinValue* entryKey = map->keyValueAt(i);
        if (entryKey != nullptr && distinctKeyText(*entryKey) == wanted) {
          found = map->entries()[i].second;
        }
      }
    }
  }
  if (!found && key.is(ValueKind::kString)) {
    auto labelled = scopeValue(frame, traverser, key.asString(), pop);
    if (!labelled) return fail(labelled.error());
    found = std::move(*labelled);
  }
  if (!found) return {};
  auto value = byValue(frame, traverser, *found, modulatorFor(modulators, 0));
  if (!value) return fail(value.error());
  if (!value->has_value()) return {};
  return frame.push(frame.derive(traverser, std::move(**value)), next);
}

}  // namespace

Result<void> asStep(StepCall& call) {
  Traverser& traverser = call.popped.traverser;
  for (const auto& arg : call.step.args) {
    if (arg.is(ValueKind::kString)) recordLabel(traverser, arg.asString());
  }
  return call.frame.push(std::move(traverser), call.index + 1);
}

Result<void> selectStep(StepCall& call) {
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  const auto& args = call.step.args;
  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;

  if (args.size() == 1) {
    if (auto which = columnOf(args[0])) {
      auto selected = columnValue(traverser.value, *which);
      if (!selected) {
        setErrorDetail(
            strCat("select(", *which, ") of a ", values::valueTypeName(traverser.value.kind())));
        return fail(Error::InvalidType);
      }
      return frame.push(frame.derive(traverser, std::move(*selected)), next);
    }
  }
  Pop pop = Pop::kLast;
  std::size_t first = 0;
  if (args.size() >= 2) {
    // Pop.all and its kin, or the bare words (all is also a step's name).
    std::optional<Pop> named;
    if (args[0].is(ValueKind::kString)) named = popByName(args[0].asString());
    if (const auto* call = args[0].getIf<ValueKind::kPredicate>(); call && call->args.empty()) {
      named = popByName(call->name);
    }
    if (named) {
      pop = *named;
      first = 1;
    }
  }
  if (args.size() == first + 1 && !args[first].is(ValueKind::kString)) {
    if (const gremlin::CompiledTraversal* keys = call.compiled.argumentTraversal(first)) {
      return selectByTraversal(call, *keys, pop, modulators, next);
    }
  }
  std::vector<const std::string*> labels;
  for (std::size_t i = first; i < args.size(); ++i) {
    if (args[i].is(ValueKind::kString)) labels.push_back(&args[i].asString());
  }
  if (labels.empty()) {
    setErrorDetail("select() takes a key, or a traversal that gives one");
    return fail(Error::UnsupportedGremlinArgument);
  }

  // Several labels asked for make a map, even when only one of them is a text.
  const bool asMap = args.size() - first >= 2;
  values::ValueMap selected;
  std::optional<GremlinValue> single;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto found = scopeValue(frame, traverser, *labels[i], pop);
    if (!found) return fail(found.error());
    if (!*found) return {};
    auto value = byValue(frame, traverser, **found, modulatorFor(modulators, i));
    if (!value) return fail(value.error());
    if (!value->has_value()) return {};
    if (!asMap) {
      single = std::move(**value);
    } else {
      selected.insert(*labels[i], std::move(**value));
    }
  }
  GremlinValue result = single ? std::move(*single) : GremlinValue(std::move(selected));
  return frame.push(frame.derive(traverser, std::move(result)), next);
}

Result<void> projectStep(StepCall& call) {
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;
  values::ValueMap projected;
  std::size_t position = 0;
  for (const auto& key : call.step.args) {
    if (!key.is(ValueKind::kString)) {
      setErrorDetail(
          strCat("project() takes texts as its keys, not a ", values::valueTypeName(key.kind())));
      return fail(Error::UnsupportedGremlinArgument);
    }
    // Modulators pair with keys in order and are reused in turn when fewer.
    auto value = byValue(frame, traverser, traverser.value, modulatorFor(modulators, position++));
    if (!value) return fail(value.error());
    // A by() with nothing to give leaves its key out.
    if (value->has_value()) projected.insert(key.asString(), std::move(**value));
  }
  return frame.push(frame.derive(traverser, GremlinValue(std::move(projected))), next);
}

Result<void> indexStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  const std::vector<GremlinValue>* items = nullptr;
  if (const auto* list = value.getIf<ValueKind::kList>()) items = &list->items;
  if (const auto* set = value.getIf<ValueKind::kSet>()) items = &set->items;
  std::vector<GremlinValue> indexed;
  // Gremlin's indexes are ints; a collection past the int range is refused.
  const std::size_t size = items != nullptr ? items->size() : 0;
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(Error::Overflow);
  }
  if (items != nullptr) {
    indexed.reserve(items->size());
    std::int32_t i = 0;
    for (const auto& item : *items) {
      indexed.push_back(GremlinValue::ofList({item, GremlinValue::ofInt(i++)}));
    }
  } else if (const auto* map = value.getIf<ValueKind::kMap>()) {
    // A map is the collection of its entries, each a map of one key.
    for (std::size_t i = 0; i < map->size(); ++i) {
      values::ValueMap entry;
      entry.insertEntryOf(*map, i);
      indexed.push_back(GremlinValue::ofList(
          {GremlinValue(std::move(entry)), GremlinValue::ofInt(static_cast<std::int32_t>(i))}));
    }
  } else {
    // A single value is a collection of one: [value, 0].
    indexed.push_back(GremlinValue::ofList({value, GremlinValue::ofInt(0)}));
  }
  Frame& frame = call.frame;
  return frame.push(frame.derive(call.popped.traverser, GremlinValue::ofList(std::move(indexed))),
                    call.index + 1);
}

Result<void> sackStep(StepCall& call) {
  Frame& frame = call.frame;
  Traverser& traverser = call.popped.traverser;
  const auto& args = call.step.args;
  const auto& sack = traverser.state().sack;
  if (args.empty()) {
    if (!sack) {
      setErrorDetail("sack() reads a sack that no step has set");
      return fail(Error::UnsupportedGremlinArgument);
    }
    GremlinValue value = *sack;
    return frame.push(frame.derive(traverser, std::move(value)), call.index + 1);
  }
  std::string_view op;
  if (args[0].is(ValueKind::kString)) {
    op = args[0].asString();
  } else if (const auto* named = args[0].getIf<ValueKind::kPredicate>()) {
    op = named->name;
  } else {
    setErrorDetail("sack() takes an Operator to update the sack with");
    return fail(Error::UnsupportedGremlinArgument);
  }
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  auto operand = byValue(frame, traverser, traverser.value, modulatorFor(modulators, 0));
  if (!operand) return fail(operand.error());
  if (!operand->has_value()) return {};
  GremlinValue updated;
  if (!sack) {
    updated = std::move(**operand);
  } else {
    auto applied = applySack(*sack, op, **operand);
    if (!applied) return fail(applied.error());
    updated = std::move(*applied);
  }
  traverser.mutableState().sack = std::move(updated);
  return frame.push(std::move(traverser), next);
}

}  // namespace korvane::exec::steps
