#include "engine/exec/step_shapes.h"

#include "engine/gremlin/step_registry.h"

namespace korvane::exec {

using values::Step;
using values::ValueKind;

bool isBareStep(const Step& step, std::string_view name) {
  return step.name == name && step.args.empty();
}

bool isBareStep(const Step& step, gremlin::StepId id) {
  return step.args.empty() && gremlin::stepId(step.name) == id;
}

namespace {

const std::string* onlyTextArgument(const Step& step) {
  if (step.args.size() != 1) return nullptr;
  return step.args[0].getIf<ValueKind::kString>();
}

}  // namespace

const std::string* singleTextLabel(const Step& step) {
  return gremlin::stepId(step.name) == gremlin::StepId::kHasLabel ? onlyTextArgument(step)
                                                                  : nullptr;
}

const std::string* singleValuesKey(const Step& step) {
  return gremlin::stepId(step.name) == gremlin::StepId::kValues ? onlyTextArgument(step) : nullptr;
}

bool hasLocalArgument(const Step& step) {
  for (const auto& arg : step.args) {
    const auto* text = arg.getIf<ValueKind::kString>();
    if (text != nullptr && *text == "local") return true;
  }
  return false;
}

bool isGlobalCount(const Step& step) {
  return gremlin::stepId(step.name) == gremlin::StepId::kCount && !hasLocalArgument(step);
}

std::optional<NumberReduction> numberReductionOfName(std::string_view name) {
  const gremlin::StepInfo* row = gremlin::findStep(name);
  if (row == nullptr || !row->facts.slot) return std::nullopt;
  switch (*row->facts.slot) {
    case gremlin::FlushSlot::kSum: return NumberReduction::kSum;
    case gremlin::FlushSlot::kMean: return NumberReduction::kMean;
    case gremlin::FlushSlot::kMax: return NumberReduction::kMax;
    case gremlin::FlushSlot::kMin: return NumberReduction::kMin;
    default: return std::nullopt;
  }
}

std::optional<NumberReduction> numberReductionOf(const Step& step) {
  if (!step.args.empty()) return std::nullopt;
  return numberReductionOfName(step.name);
}

}  // namespace korvane::exec
