#pragma once
// The step registry: one row per Gremlin step name, holding every fact the rest of
// the engine asks about the step. Dispatch, write detection, the server's
// authorisation, paging, the aggregate shortcuts, profile and explain all read these
// rows. The rows come from the one list of steps (engine/gremlin/steps.def), which
// also gives the executor its handler table (engine/exec/step_table.h); the front end
// knows no handler.
//
// Adding a step is one handler (a file of its step family under engine/exec/steps/)
// plus one line in steps.def.

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/gremlin/operator_kind.h"
#include "engine/gremlin/step_id.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

struct CompiledStep;

// What a step family parses from a step's arguments once per traversal. Each family
// derives its own record; the handler reads it back with CompiledStep::argumentsAs.
class StepArguments {
 public:
  virtual ~StepArguments() = default;
};

// Builds a step's parsed arguments when the traversal is compiled: the executor gives
// it (exec::compileStepArguments); null when the step parses nothing. May fail with
// the error the step would raise on every traverser (a malformed argument).
using ArgumentCompiler = Result<std::unique_ptr<const StepArguments>> (*)(const CompiledStep& step);

// Input a step parks until the working list runs dry is released in this fixed order:
// the traversers waiting at repeat loops (kLoop), the three buffers, then the
// reducing steps.
enum class FlushSlot : std::uint8_t {
  kOrder,
  kSample,
  kTail,
  kFold,
  kCount,
  kSum,
  kMean,
  kMax,
  kMin,
  kGroupCount,
  kGroup,
  kTree,
  kCap,
  kLoop,
};
inline constexpr std::size_t kFlushSlotCount = 14;
inline constexpr FlushSlot kFirstReducingSlot = FlushSlot::kFold;

// The modulator steps a step consumes (they follow it in the step list).
enum Modulator : std::uint16_t {
  kModBy = 1 << 0,
  kModOption = 1 << 1,
  kModTimes = 1 << 2,
  kModUntil = 1 << 3,
  kModEmit = 1 << 4,
  kModWith = 1 << 5,
  kModFrom = 1 << 6,
  kModTo = 1 << 7,
};

struct StepFacts {
  // Writes to the graph: needs WRITE, a write transaction, and is refused with
  // ReadOnlySession in a read-only run.
  bool writes = false;
  // Removes elements or properties: needs the drop capability besides WRITE.
  bool drops = false;
  // Reads the path or the labels of the traverser it is given; a run tracks paths
  // only when one of its steps (or of its child traversals) does.
  bool needsPath = false;
  // Passes the traverser it is given on unchanged or drops it, judging each on its
  // own; a page of a scan followed only by such steps can resume after its last
  // result.
  bool keepsElement = false;
  // Holds every traverser until its input is complete.
  bool barrier = false;
  // A reducing step: completes with one value once its input is complete, and with
  // its empty value when nothing reached it.
  bool reduces = false;
  // A traversal ending in it yields one value, not a list (count, sum, fold, ...).
  bool aggregate = false;
  // Modifies the step before it rather than running on its own.
  bool modulator = false;
  // The flush slot of a reducing or buffering step.
  std::optional<FlushSlot> slot;
  // The modulators it consumes (Modulator bits).
  std::uint16_t modulators = 0;
  // The planner operator it compiles to; unsupported when the planner leaves it to
  // the interpreter.
  OperatorKind plannerOperator = OperatorKind::kUnsupportedStep;
};

struct StepInfo {
  std::string_view name;
  StepId id;
  StepFacts facts;
};

// The names of the list of steps, in its order: the row of kStepNames[i] is
// allSteps()[i], its id is StepId(i), and the executor's handler table follows the
// same order.
inline constexpr std::string_view kStepNames[] = {
#define KORVANE_STEP(name, ...) name,
#include "engine/gremlin/steps.def"
#undef KORVANE_STEP
};
inline constexpr std::size_t kStepCount = std::size(kStepNames);

// The row of `name`, or null for a name no step has.
const StepInfo* findStep(std::string_view name);

// Every row, in the registry's order.
std::span<const StepInfo> allSteps();

// Facts by name: false for a name without a row.
bool stepWrites(std::string_view name);
bool stepNeedsPath(std::string_view name);

// The position of a row of the registry in the list of steps.
std::size_t stepPosition(const StepInfo& row);

}  // namespace korvane::gremlin
