#include "engine/values/step.h"

#include "base/log.h"

namespace korvane::values {

namespace {
bool sameList(const StepListRef& a, const StepListRef& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}
}  // namespace

bool operator==(const Step& a, const Step& b) {
  return a.name == b.name && a.args == b.args && sameList(a.childSteps, b.childSteps) &&
         sameList(a.untilSteps, b.untilSteps) && sameList(a.auxSteps, b.auxSteps) &&
         a.untilPresent == b.untilPresent && a.untilAttached == b.untilAttached &&
         a.stepFlag == b.stepFlag;
}

StepListRef stepListOf(const BytecodeRef& bytecode) {
  if (!bytecode) return nullptr;
  return StepListRef(bytecode, &bytecode->steps);
}

std::string_view skipTextMarker(std::string_view text) {
  static constexpr std::string_view kMarker("\x01\x00\x00\x00", 4);
  if (text.size() >= kMarker.size() && text.substr(0, kMarker.size()) == kMarker) {
    return text.substr(kMarker.size());
  }
  return text;
}

bool isLabelArgument(const GremlinValue& value) {
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) return call->name == "label";
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    return (*bytecode)->steps.size() == 1 && (*bytecode)->steps[0].name == "label";
  }
  return false;
}

std::optional<std::string_view> tokenName(const GremlinValue& value) {
  const auto* call = value.getIf<ValueKind::kPredicate>();
  if (call == nullptr || !call->args.empty()) return std::nullopt;
  const std::string_view name = call->name;
  if (name == "id" || name == "label" || name == "key" || name == "value" || name == "keys" ||
      name == "values") {
    return name;
  }
  return std::nullopt;
}

void logInterpretInternalStarted() { log::debug("interpreter", "InterpretInternal started"); }

}  // namespace korvane::values
