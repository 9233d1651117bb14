/*
 * Finds the name an argument carries, trying text, then bytecode, then a bare token. The result is
 * a view into the argument, which must outlive it.
 */
#include "engine/exec/date_text.h"

#include "engine/values/step.h"

namespace korvane::exec {

std::optional<std::string_view> argumentKeyName(const values::GremlinValue& argument) {
  using values::ValueKind;
  if (argument.is(ValueKind::kString)) return std::string_view(argument.asString());
  if (argument.is(ValueKind::kBytecode)) {
    const auto& steps = argument.asBytecode().steps;
    // For a bytecode with the steps out and name this gives "name"; one without steps has no name.
    if (!steps.empty()) return std::string_view(steps.back().name);
    return std::nullopt;
  }
  if (const auto* predicate = argument.getIf<ValueKind::kPredicate>();
      predicate && predicate->args.empty()) {
    return std::string_view(predicate->name);
  }
  return std::nullopt;
}

}  // namespace korvane::exec
