#pragma once
// Steps known by identity rather than by text. StepId has one enumerator per row of
// the list of steps (engine/gremlin/steps.def), in its order, so code that asks
// "is this a by()?" compares enumerators: a misspelt step name fails to compile
// instead of silently never matching. A compiled step carries its id
// (CompiledStep::id); stepId answers for the few places that hold only a name (a
// step list not yet compiled, a step call inside an argument).

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::gremlin {

enum class StepId : std::uint16_t {
#define KORVANE_STEP(name, id, ...) id,
#include "engine/gremlin/steps.def"
#undef KORVANE_STEP
  // A name no step has.
  kUnknown,
};

// The id of the step named `name`, matched exactly (case-sensitive); kUnknown for a
// name no step has.
StepId stepId(std::string_view name);

// The name of the step `id`; empty for kUnknown.
std::string_view stepName(StepId id);

// The way along an edge a step names.
enum class StepDirection : std::uint8_t { kOut = 0, kIn = 1, kBoth = 2 };

// out, outE and outV walk out; in, inE and inV in; both, bothE and bothV both ways.
// The edge ends of addE are named the same way: from() is the out-vertex and to() the
// in-vertex. None for any other step.
constexpr std::optional<StepDirection> directionOf(StepId id) {
  switch (id) {
    case StepId::kOut:
    case StepId::kOutE:
    case StepId::kOutV:
    case StepId::kFrom: return StepDirection::kOut;
    case StepId::kIn:
    case StepId::kInE:
    case StepId::kInV:
    case StepId::kTo: return StepDirection::kIn;
    case StepId::kBoth:
    case StepId::kBothE:
    case StepId::kBothV: return StepDirection::kBoth;
    default: return std::nullopt;
  }
}

}  // namespace korvane::gremlin
