#include "engine/gremlin/enum_argument.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/gremlin/enum_members.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/step_id.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

namespace {

// Bare words that stand for an enum value.
bool isBareEnumWord(std::string_view name) {
  static constexpr std::string_view kWords[] = {"desc",  "asc",    "decr",  "incr", "shuffle",
                                                "local", "global", "first", "last", "mixed"};
  return std::find(std::begin(kWords), std::end(kWords), name) != std::end(kWords);
}

// Cardinality.single(81): a value with the cardinality to write it with.
bool isCardinalValue(const values::Bytecode& bytecode) {
  const values::StepList& steps = bytecode.steps;
  return steps.size() == 2 && steps[0].name == "Cardinality" && steps[0].args.empty() &&
         steps[1].args.size() == 1 &&
         (steps[1].name == "single" || steps[1].name == "list" || steps[1].name == "set");
}

// It takes the form single(81) written bare takes: the cardinality's call around the
// value.
Result<values::GremlinValue> cardinalValue(const values::Bytecode& bytecode, int depth) {
  const values::Step& wrapper = bytecode.steps[1];
  auto wrapped = parseEnumArgumentAt(wrapper.args[0], depth + 1);
  if (!wrapped) return fail(wrapped.error());
  return values::GremlinValue(values::Predicate{wrapper.name, {std::move(*wrapped)}});
}

}  // namespace

Result<values::GremlinValue> parseEnumArgument(const values::GremlinValue& value) {
  return parseEnumArgumentAt(value, 0);
}

Result<values::GremlinValue> parseEnumArgumentAt(const values::GremlinValue& value, int depth) {
  if (depth > kMaxNormalizeDepth) return fail(Error::NestingTooDeep);

  if (const auto* call = value.getIf<values::ValueKind::kPredicate>()) {
    if (call->args.empty() && isBareEnumWord(call->name))
      return values::GremlinValue::ofString(call->name);
    if (call->args.size() == 3 && call->args[0].is(values::ValueKind::kString) &&
        stepId(call->name) == StepId::kHas) {
      values::StepList one;
      one.emplace_back(call->name, call->args);
      auto steps = normalizeStepsAt(one, false, depth);
      if (!steps) return fail(steps.error());
      return values::GremlinValue::ofBytecode(values::Bytecode{std::move(*steps), {}});
    }
    values::Predicate converted{call->name, {}};
    converted.args.reserve(call->args.size());
    for (const auto& arg : call->args) {
      auto out = parseEnumArgumentAt(arg, depth + 1);
      if (!out) return fail(out.error());
      converted.args.push_back(std::move(*out));
    }
    return values::GremlinValue(std::move(converted));
  }

  if (value.is(values::ValueKind::kBytecode)) {
    const values::Bytecode& bytecode = value.asBytecode();
    const values::StepList& steps = bytecode.steps;
    if (steps.size() == 2 && steps[0].args.empty() && steps[1].args.empty() &&
        isEnumType(steps[0].name)) {
      if (!isEnumMember(steps[0].name, steps[1].name)) {
        return fail(unknownEnumMember(steps[0].name, steps[1].name));
      }
      // Barrier.normSack normalises sacks, which nothing here does: it stays the call
      // it was written as, which names no step.
      if (steps[0].name == "Barrier") return value;
      // T and Column constants are tokens, never the texts they spell: T.id is the
      // element's id (has(T.id, 1)), 'id' a key; Column.keys the keys of a map,
      // 'keys' a label. They take the bare words' form (label, keys).
      if (steps[0].name == "T" || steps[0].name == "Column") {
        return values::GremlinValue(values::Predicate{steps[1].name, {}});
      }
      return values::GremlinValue::ofString(steps[1].name);
    }
    if (isCardinalValue(bytecode)) return cardinalValue(bytecode, depth);
    auto normalized = normalizeStepsAt(steps, false, depth);
    if (!normalized) return fail(normalized.error());
    return values::GremlinValue::ofBytecode(
        values::Bytecode{std::move(*normalized), bytecode.sources});
  }

  // The values of a property map may carry their cardinality too
  // (option(onMatch, [age: Cardinality.single(33)])).
  if (const auto* map = value.getIf<values::ValueKind::kMap>()) {
    std::optional<values::ValueMap> converted;
    for (const auto& [key, entry] : *map) {
      if (!entry.is(values::ValueKind::kBytecode) || !isCardinalValue(entry.asBytecode())) continue;
      auto wrapped = cardinalValue(entry.asBytecode(), depth);
      if (!wrapped) return fail(wrapped.error());
      if (!converted) converted = *map;
      *converted->find(key) = std::move(*wrapped);
    }
    if (converted) return values::GremlinValue(std::move(*converted));
  }

  return value;
}

}  // namespace korvane::gremlin
