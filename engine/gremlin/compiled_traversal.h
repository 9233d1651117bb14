#pragma once
// A traversal compiled once: the normalised step list with, for every step, its
// registry row (so no pass looks a handler up by name), the traversals its arguments
// stand for (compiled the same way, recursively) and the arguments its family parsed
// once. The executor, the planner and the server's authorisation read it; it is
// immutable once built and may be shared between threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "engine/gremlin/step_registry.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

struct CompiledTraversal;
using CompiledRef = std::shared_ptr<const CompiledTraversal>;

struct CompiledStep {
  // The normalised step, kept alive by the traversal this step belongs to.
  const values::Step* step = nullptr;
  // The step's row; never null once compiled (a name no step has fails the
  // compilation with UnrecognizedGremlinStep, even where no traverser would reach
  // it). A row may still lack a handler (a modulator no step consumed).
  const StepInfo* info = nullptr;
  // The step's id, its row's: what the passes compare rather than the name.
  StepId id = StepId::kUnknown;
  // Position in its list.
  std::uint32_t index = 0;
  // One entry per argument: the traversal the argument stands for (a bytecode, or a
  // step call written without __.), null for any other argument.
  std::vector<CompiledRef> argumentTraversals;
  // The repeat body, the until condition and the executor's spare list.
  CompiledRef body;
  CompiledRef until;
  CompiledRef aux;
  // What the family's compiler parsed; null when the row has none.
  std::unique_ptr<const StepArguments> arguments;

  // The parsed arguments as the family's own record type.
  template <class T>
  const T& argumentsAs() const {
    return static_cast<const T&>(*arguments);
  }
  // The traversal argument `i` stands for, or null.
  const CompiledTraversal* argumentTraversal(std::size_t i) const {
    return i < argumentTraversals.size() ? argumentTraversals[i].get() : nullptr;
  }
};

// Facts over a whole traversal: its own steps and every traversal nested in it.
struct TraversalFacts {
  bool writes = false;
  bool drops = false;
  bool needsPath = false;
};

struct CompiledTraversal {
  // Shared with the bytecode or step it came from; immutable.
  values::StepListRef steps;
  // Parallel to `steps`.
  std::vector<CompiledStep> compiled;
  TraversalFacts facts;

  std::size_t size() const { return compiled.size(); }
  const CompiledStep& operator[](std::size_t i) const { return compiled[i]; }
};

// Compiles an already normalised step list, each step's arguments parsed by
// `arguments` (the executor's: exec::compileTraversal passes it). Errors:
// NestingTooDeep, UnrecognizedGremlinStep for a step name no step has, and the error
// of a step family's compiler for a malformed argument.
Result<CompiledRef> compileTraversal(values::StepListRef steps, ArgumentCompiler arguments,
                                     int depth = 0);

// Normalises a top-level step list (normalizeSteps with topLevel) and compiles it.
Result<CompiledRef> compileTopLevel(const values::StepList& steps, ArgumentCompiler arguments);

// The traversal a step-call argument (a bytecode, or a call written without __.)
// stands for, normalised and compiled; null for any other value.
Result<CompiledRef> compileArgumentTraversal(const values::GremlinValue& value,
                                             ArgumentCompiler arguments, int depth);

}  // namespace korvane::gremlin
