/*
 * Keeps labelled values in two places: the traverser's state holds the latest value of a label,
 * and the path holds the objects that were labelled along the way. recordLabel writes both, while
 * labelledValue asks the state first and walks the path only when more than the latest value is
 * wanted. Separately, splitLabelledPattern takes the as() steps off both ends of a child traversal
 * and compiles what is left.
 */
#include "engine/exec/labels.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/exec/step_table.h"

namespace korvane::exec {

using exec::Traverser;
using values::GremlinValue;

namespace {

// The single text argument of an as() step.
std::optional<std::string> asLabel(const gremlin::CompiledStep& step) {
  const auto& args = step.step->args;
  if (step.id != gremlin::StepId::kAs || args.size() != 1) return std::nullopt;
  if (!args[0].is(values::ValueKind::kString)) return std::nullopt;
  return args[0].asString();
}

}  // namespace

std::optional<Pop> popByName(std::string_view name) {
  if (name == "last") return Pop::kLast;
  if (name == "first") return Pop::kFirst;
  if (name == "all") return Pop::kAll;
  if (name == "mixed") return Pop::kMixed;
  return std::nullopt;
}

void recordLabel(Traverser& traverser, const std::string& label) {
  traverser.labelLastPathObject(label);
  exec::TraverserState& state = traverser.mutableState();
  state.labelled.insert(label, traverser.value);
  state.recordedLabels.push_back(label);
}

std::optional<GremlinValue> labelledValue(const Traverser& traverser, std::string_view label,
                                          Pop pop) {
  // The state decides whether the label exists at all: a traverser without state, or whose state
  // lacks the label, gives none before the path is looked at.
  const GremlinValue* latest =
      traverser.hasState() ? traverser.state().labelled.find(label) : nullptr;
  if (latest == nullptr) return std::nullopt;
  if (pop == Pop::kLast) return *latest;
  // The path holds every labelled object, newest first when walked back.
  std::vector<GremlinValue> found;
  for (const exec::PathNode* node = traverser.path().get(); node != nullptr;
       node = node->previous.get()) {
    if (std::find(node->labels.begin(), node->labels.end(), label) != node->labels.end()) {
      found.push_back(node->object);
    }
  }
  // A value that is on no path (a label given to a number) is the only one known.
  if (found.empty()) found.push_back(*latest);
  // The walk collected newest first, so front() is the earliest only after this. For 1, 2, 3
  // labelled in that order, found turns from [3, 2, 1] into [1, 2, 3].
  std::reverse(found.begin(), found.end());
  // Pop.mixed: the one value alone, several as a list.
  if (pop == Pop::kFirst || (pop == Pop::kMixed && found.size() == 1)) return found.front();
  return GremlinValue::ofList(std::move(found));
}

Result<LabelledPattern> splitLabelledPattern(const gremlin::CompiledRef& traversal) {
  LabelledPattern out;
  out.steps = traversal;
  if (!traversal) return out;
  const values::StepList& steps = *traversal->steps;
  std::size_t first = 0;
  std::size_t last = steps.size();
  const gremlin::CompiledTraversal& list = *traversal;
  while (first < last && list[first].id == gremlin::StepId::kAnonymous &&
         steps[first].args.empty()) {
    ++first;
  }
  if (first < last) out.startLabel = asLabel(list[first]);
  if (out.startLabel) ++first;
  // The start label is already behind first, so a lone as('a') becomes the start label and is not
  // read again as the end.
  if (first < last) out.endLabel = asLabel(list[last - 1]);
  if (out.endLabel) --last;
  if (!out.startLabel && !out.endLabel) return out;
  // For as('a').out().as('b') first is 1 and last is 2, so only out() is copied. A traversal made
  // of labels alone leaves an empty step list to compile.
  auto rest = std::make_shared<const values::StepList>(steps.begin() + first, steps.begin() + last);
  auto compiled = compileTraversal(std::move(rest), 1);
  if (!compiled) return fail(compiled.error());
  out.steps = std::move(*compiled);
  return out;
}

}  // namespace korvane::exec
