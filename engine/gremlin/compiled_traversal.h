#pragma once
// A traversal compiled once: the normalised step list with, for every step, its
// registry row (so no pass looks a handler up by name), the traversals its arguments
// stand for (compiled the same way, recursively) and the arguments its family parsed
// once. The executor, the planner and the server's authorisation read it; it is
// immutable once built and may be shared between threads.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/gremlin/step_registry.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

struct CompiledTraversal;
using CompiledRef = std::shared_ptr<const CompiledTraversal>;

// What a rewrite pass decided about a shape of the compiled traversal: the pass's
// name, how many steps after the marked one it took over (they never run on their
// own where the pass's road is taken) and, in the pass's own record type, how the
// shape runs. Decided once when the traversal is compiled; the steps and roads only
// read it. What depends on the data or the request (an index's presence, paging,
// profiling) is still decided by the road that reads the store.
class StepRewrite {
 public:
  StepRewrite(std::string_view pass, std::uint32_t takes) : pass(pass), takes(takes) {}
  virtual ~StepRewrite() = default;
  std::string_view pass;
  std::uint32_t takes = 0;
};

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
  // The rewrite pass that took the shape starting at this step; null when none did.
  std::unique_ptr<const StepRewrite> rewrite;

  // The parsed arguments as the family's own record type.
  template <class T>
  const T& argumentsAs() const {
    return static_cast<const T&>(*arguments);
  }
  // The rewrite of pass record type T at this step, or null.
  template <class T>
  const T* rewriteAs() const {
    return dynamic_cast<const T*>(rewrite.get());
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
  // A rewrite pass that took the whole traversal (a road of its own that runs no
  // step); null when none did.
  std::unique_ptr<const StepRewrite> rewrite;

  std::size_t size() const { return compiled.size(); }
  const CompiledStep& operator[](std::size_t i) const { return compiled[i]; }
};

// Runs the rewrite passes over one compiled traversal, after its steps and every
// traversal nested in it are compiled and before it is shared.
using TraversalRewriter = void (*)(CompiledTraversal& traversal);

// What the executor adds to the front end's compilation: each step's arguments
// parsed once, then the rewrite passes.
struct CompileHooks {
  ArgumentCompiler arguments = nullptr;
  TraversalRewriter rewrite = nullptr;
};

// Compiles an already normalised step list, each step's arguments parsed by
// `hooks.arguments` and each traversal, nested ones included, rewritten by
// `hooks.rewrite` (the executor's: exec::compileTraversal passes them). Errors:
// NestingTooDeep, UnrecognizedGremlinStep for a step name no step has, and the error
// of a step family's compiler for a malformed argument.
Result<CompiledRef> compileTraversal(values::StepListRef steps, const CompileHooks& hooks,
                                     int depth = 0);

// Each step's row and id only, for a reader of a step list as written (nothing else
// is compiled or checked); a name no step has keeps a null row and kUnknown.
CompiledRef identifySteps(values::StepListRef steps);

// Normalises a top-level step list (normalizeSteps with topLevel) and compiles it.
Result<CompiledRef> compileTopLevel(const values::StepList& steps, const CompileHooks& hooks);

// The traversal a step-call argument (a bytecode, or a call written without __.)
// stands for, normalised and compiled; null for any other value.
Result<CompiledRef> compileArgumentTraversal(const values::GremlinValue& value,
                                             const CompileHooks& hooks, int depth);

}  // namespace korvane::gremlin
