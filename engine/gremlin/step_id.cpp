/*
 * Turns a step name into its id through the registry row and an id into its name by position in
 * kStepNames, where kUnknown lies past the end.
 */
#include "engine/gremlin/step_id.h"

#include <cstddef>

#include "engine/gremlin/step_registry.h"

namespace korvane::gremlin {

StepId stepId(std::string_view name) {
  const StepInfo* row = findStep(name);
  return row == nullptr ? StepId::kUnknown : row->id;
}

std::string_view stepName(StepId id) {
  const auto position = static_cast<std::size_t>(id);
  return position < kStepCount ? kStepNames[position] : std::string_view();
}

}  // namespace korvane::gremlin
