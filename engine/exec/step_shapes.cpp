/*
 * Answers yes-or-no and which-one questions about a single compiled step from its id, the count
 * and kind of its arguments and, for a by-modulator, its compiled child. Nothing here runs a
 * traversal or keeps state, so the order of the questions does not matter. The text helpers hand
 * back pointers into the step's own argument list, which must outlive them.
 */
#include "engine/exec/step_shapes.h"

#include "engine/gremlin/step_registry.h"

namespace korvane::exec {

using gremlin::CompiledStep;
using values::Step;
using values::ValueKind;

bool isBareStep(const CompiledStep& step, gremlin::StepId id) {
  return step.id == id && step.step->args.empty();
}

namespace {

const std::string* onlyTextArgument(const Step& step) {
  // Two labels give null rather than the first one, so a caller cannot silently drop the second.
  if (step.args.size() != 1) return nullptr;
  return step.args[0].getIf<ValueKind::kString>();
}

}  // namespace

const std::string* singleTextLabel(const CompiledStep& step) {
  return step.id == gremlin::StepId::kHasLabel ? onlyTextArgument(*step.step) : nullptr;
}

const std::string* singleValuesKey(const CompiledStep& step) {
  return step.id == gremlin::StepId::kValues ? onlyTextArgument(*step.step) : nullptr;
}

bool isByLabel(const CompiledStep& step) {
  return step.id == gremlin::StepId::kBy && step.step->args.size() == 1 &&
         values::isLabelArgument(step.step->args[0]);
}

bool isCountBy(const CompiledStep& by) {
  if (by.id != gremlin::StepId::kBy || by.step->args.size() != 1) return false;
  const gremlin::CompiledTraversal* child = by.argumentTraversal(0);
  if (child == nullptr) return false;
  const values::GremlinValue& arg = by.step->args[0];
  // The argument as written is checked besides its compiled child: bytecode must carry no source
  // instructions, and a call must have no arguments of its own.
  if (const auto* bytecode = arg.getIf<ValueKind::kBytecode>()) {
    if (!(*bytecode)->sources.empty()) return false;
  } else if (!arg.is(ValueKind::kPredicate) || !arg.get<ValueKind::kPredicate>().args.empty()) {
    return false;
  }
  // __.count() keeps the __ it was written with.
  const std::size_t first =
      child->size() > 0 && isBareStep((*child)[0], gremlin::StepId::kAnonymous) ? 1 : 0;
  // With the anonymous step in front, first is 1 and the size must be 2; without it, 0 and 1. The
  // size is compared before indexing, so an empty child fails here.
  return child->size() == first + 1 && isBareStep((*child)[first], gremlin::StepId::kCount);
}

bool hasLocalArgument(const Step& step) {
  for (const auto& arg : step.args) {
    const auto* text = arg.getIf<ValueKind::kString>();
    if (text != nullptr && *text == "local") return true;
  }
  return false;
}

bool isGlobalCount(const CompiledStep& step) {
  return step.id == gremlin::StepId::kCount && !hasLocalArgument(*step.step);
}

std::optional<NumberReduction> numberReductionOfRow(const gremlin::StepInfo& row) {
  if (!row.facts.slot) return std::nullopt;
  switch (*row.facts.slot) {
    case gremlin::FlushSlot::kSum: return NumberReduction::kSum;
    case gremlin::FlushSlot::kMean: return NumberReduction::kMean;
    case gremlin::FlushSlot::kMax: return NumberReduction::kMax;
    case gremlin::FlushSlot::kMin: return NumberReduction::kMin;
    // A row with any other slot is no number reduction.
    default: return std::nullopt;
  }
}

std::optional<NumberReduction> numberReductionOf(const CompiledStep& step) {
  // The arguments are tested here because a registry row says nothing about one particular use of
  // the step.
  if (!step.step->args.empty() || step.info == nullptr) return std::nullopt;
  return numberReductionOfRow(*step.info);
}

}  // namespace korvane::exec
