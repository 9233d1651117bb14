#include "engine/exec/steps/loop_settings.h"

#include <cmath>
#include <string_view>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using gremlin::CompiledStep;
using gremlin::StepId;
using values::GremlinValue;
using values::ValueKind;

bool isLoopModulator(StepId id) {
  return id == StepId::kTimes || id == StepId::kUntil || id == StepId::kEmit;
}

namespace {

Result<std::uint64_t> timesCount(const CompiledStep& step) {
  const auto& args = step.step->args;
  if (args.empty()) {
    setErrorDetail("times() takes the number of passes");
    return fail(Error::UnsupportedGremlinArgument);
  }
  const GremlinValue& arg = args[0];
  double count;
  switch (arg.kind()) {
    case ValueKind::kInt: count = arg.asInt(); break;
    case ValueKind::kLong: count = static_cast<double>(arg.asLong()); break;
    case ValueKind::kDouble: count = std::trunc(arg.asDouble()); break;
    default:
      setErrorDetail(strCat("times() takes a number, not a ", values::valueTypeName(arg.kind())));
      return fail(Error::UnsupportedGremlinArgument);
  }
  // A loop counts in 32 bits: a count it could never reach is refused.
  if (!(count >= 0) || count > static_cast<double>(kMaxIterations)) {
    setErrorDetail(strCat("times() takes a number of passes from 0 to ", kMaxIterations));
    return fail(Error::Overflow);
  }
  return static_cast<std::uint64_t>(count);
}

// Gremlin's words for a second times(), until() or emit() of one loop.
Error loopSectionDeclared(std::string_view section) {
  setErrorDetail(strCat("The repeat()-step already has its ", section, " section declared"));
  return Error::UnsupportedGremlinArgument;
}

// Takes one modulator into the settings; a second of the same kind is an error.
Result<void> takeModulator(LoopSettings& settings, const CompiledStep& step, bool before) {
  if (step.id == StepId::kTimes) {
    if (settings.times) return fail(loopSectionDeclared("loop"));
    auto count = timesCount(step);
    if (!count) return fail(count.error());
    settings.times = *count;
    settings.timesFirst = before;
  } else if (step.id == StepId::kUntil) {
    if (settings.until) return fail(loopSectionDeclared("loop"));
    settings.until = &step;
    settings.untilFirst = before;
  } else {
    if (settings.emit) return fail(loopSectionDeclared("emit"));
    settings.emit = &step;
    settings.emitFirst = before;
  }
  return {};
}

}  // namespace

// The loop's modulators: those directly after the repeat step, and those directly
// before it unless they follow another repeat step (and so are its own).
Result<LoopSettings> loopSettings(const gremlin::CompiledTraversal& list, std::uint64_t index) {
  LoopSettings settings;
  std::uint64_t after = index + 1;
  while (after < list.size() && isLoopModulator(list[after].id)) {
    KORVANE_TRY_VOID(takeModulator(settings, list[after], false));
    ++after;
  }
  settings.exit = after;
  std::uint64_t before = index;
  while (before > 0 && isLoopModulator(list[before - 1].id)) --before;
  if (before > 0 && list[before - 1].id == StepId::kRepeat) return settings;
  for (std::uint64_t i = before; i < index; ++i) {
    KORVANE_TRY_VOID(takeModulator(settings, list[i], true));
  }
  return settings;
}

std::optional<std::uint64_t> fixedPasses(const LoopSettings& settings) {
  if (!settings.times) return std::nullopt;
  if (*settings.times == 0 && !settings.timesFirst) return 1;
  return settings.times;
}

}  // namespace korvane::exec::steps
