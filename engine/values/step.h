#pragma once
// Step and Bytecode: how a traversal travels through the engine. The parser and the
// GraphBinary decoder build them, the normaliser rewrites them, the planner compiles
// them and the executor runs them.
//
// A step list that hangs off a step (a repeat body, an until condition) is shared,
// immutable and kept alive by shared ownership; it usually aliases the step list of
// one of the step's own bytecode arguments.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/gremlin_value.h"

namespace korvane::values {

struct Step;
using StepList = std::vector<Step>;
using StepListRef = std::shared_ptr<const StepList>;

struct Step {
  std::string name;
  std::vector<GremlinValue> args;
  // The step list of the first bytecode argument (a repeat's body); null when none.
  StepListRef childSteps;
  // The condition traversal the normaliser attached to an until step; null when none.
  StepListRef untilSteps;
  // Executor-defined; every builder here leaves it null and the normaliser carries it.
  StepListRef auxSteps;
  bool untilPresent = false;
  bool untilAttached = false;
  std::uint8_t stepFlag = 0;

  Step() = default;
  Step(std::string stepName, std::vector<GremlinValue> stepArgs)
      : name(std::move(stepName)), args(std::move(stepArgs)) {}

  // Compares every field; attached step lists by content.
  friend bool operator==(const Step& a, const Step& b);
};

// The text parser puts every step into `steps` and leaves `sources` empty; the
// GraphBinary decoder fills `sources` from a request's source instructions.
struct Bytecode {
  StepList steps;
  StepList sources;
  friend bool operator==(const Bytecode& a, const Bytecode& b) {
    return a.steps == b.steps && a.sources == b.sources;
  }
};

// The step list of a bytecode value, sharing ownership with it.
StepListRef stepListOf(const BytecodeRef& bytecode);

// A text read back from storage may start with the marker bytes 01 00 00 00; the
// query engine never shows them.
std::string_view skipTextMarker(std::string_view text);

// True when an argument denotes the element label: the token label (T.label, or the
// bare word), or a traversal of the one step label. The text "label" is a property
// key, as Gremlin reads it.
bool isLabelArgument(const GremlinValue& value);

// The name of a T or Column constant (T.id, T.label, T.key, T.value, Column.keys,
// Column.values) or of the bare word that means it: "id", "label", "key", "value",
// "keys" or "values". None for anything else, texts included.
std::optional<std::string_view> tokenName(const GremlinValue& value);

// Debug line the executor writes first on every run.
void logInterpretInternalStarted();

}  // namespace korvane::values
