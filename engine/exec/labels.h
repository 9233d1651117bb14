#pragma once
// Labelled values: what as() records on a traverser and select(), where() and
// match read back, and the child traversals written with a start and an end label
// (__.as('a').out().as('b')) that where() and match() take.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/exec/traverser.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// Which of several values recorded under one label is read.
enum class Pop : std::uint8_t { kLast, kFirst, kAll, kMixed };

// The Pop a text names ("first", "last", "all", "mixed"), if any.
std::optional<Pop> popByName(std::string_view name);

// Records the traverser's current value under `label`: the latest value of the label,
// the recorded labels, and the label set of the last path object when paths are kept.
void recordLabel(exec::Traverser& traverser, const std::string& label);

// The value recorded under `label`: the latest (last, mixed), the earliest on the
// path (first) or all of them oldest first as a list (all). None when the label was
// never recorded.
std::optional<values::GremlinValue> labelledValue(const exec::Traverser& traverser,
                                                  std::string_view label, Pop pop = Pop::kLast);

// A child traversal with its start and end labels taken off: the steps between a
// leading as(start) and a trailing as(end) (leading bare __ steps skipped).
struct LabelledPattern {
  std::optional<std::string> startLabel;
  std::optional<std::string> endLabel;
  // The steps in between; shares the whole traversal when it carries no labels.
  gremlin::CompiledRef steps;
};

// Splits `traversal` as above. Errors: those of compiling the remaining steps.
Result<LabelledPattern> splitLabelledPattern(const gremlin::CompiledRef& traversal);

}  // namespace korvane::exec
