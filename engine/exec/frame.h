#pragma once
// The executor frame: what one run of InterpretInternal keeps while it works, and
// the contract every step handler follows.
//
// A handler receives the popped entry (it owns it and may move from it), the step
// list the entry runs in and the step's position. It emits by pushing entries with
// a later step position, parks input in the frame, or drops the traverser by doing
// neither. Entries pushed by one handler continue in the reverse order of pushing
// (the working list is last in, first out). Any error ends the whole run.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/exec/traversal_state.h"
#include "engine/exec/traverser.h"
#include "engine/query/interpret_options.h"
#include "engine/storage/graph_store.h"
#include "engine/values/step.h"

namespace korvane::exec {

struct WorkingTraverser {
  query::Traverser traverser;
  // The step this traverser runs next, counted in its scope list.
  std::uint64_t stepIndex = 0;
  // The nested list the traverser runs in (a repeat body); null: the top-level list.
  query::StepListRef scopeSteps;
  // With `hasResume`, running off the end of `scopeSteps` continues in the top-level
  // list at `resumeIndex`.
  std::uint64_t resumeIndex = 0;
  bool hasResume = false;
  // An empty-input marker: lets a reducing step that nothing reached complete.
  bool isMarker = false;
};

class Frame;

// Input a step parks until the working list runs dry. The flush asks the slots in a
// fixed order (see FlushSlot) and releases the first that has something.
class ParkedInput {
 public:
  virtual ~ParkedInput() = default;
  // Buffers: something is parked. Reducing steps: the step is pending.
  virtual bool hasInput() const = 0;
  // The step position the release continues after (reducing steps; the smallest
  // parked position for per-position buffers).
  virtual std::uint64_t stepIndex() const = 0;
  // Pushes what the step emits now and returns the slot to its empty state.
  virtual Result<void> release(Frame& frame) = 0;
};

// The flush order: the three buffers, then the reducing steps (completed only while
// their position is below every parked barrier's).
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
};
inline constexpr std::size_t kFlushSlotCount = 13;
inline constexpr FlushSlot kFirstReducingSlot = FlushSlot::kFold;

class Frame {
 public:
  Frame(query::InterpretOptions& options, std::span<const query::Step> steps,
        std::int64_t startMillis, storage::Transaction txn, query::TraversalState& state)
      : options(options), steps(steps), startMillis(startMillis), txn(txn), state(state) {}

  query::InterpretOptions& options;
  // The top-level step list.
  std::span<const query::Step> steps;
  std::int64_t startMillis;
  storage::Transaction txn;
  query::TraversalState& state;

  std::vector<WorkingTraverser> workList;
  std::vector<query::Traverser> results;
  std::uint32_t resultCount = 0;
  std::uint64_t furthestStepIndex = 0;
  // Barrier input by step position; the smallest position is released first.
  std::map<std::uint64_t, std::vector<query::Traverser>> keyedBarriers;
  // Set by a source step whose results are its own elements in scan order and that
  // resumes after the bookmark the frame writes; only then may a page stop a run
  // early, since otherwise the rest of the results could never be fetched.
  bool pageResumable = false;
  // The run started without input traversers (its first traverser is a bare null).
  bool emptyInput = false;
  // Steps that add values once per run (inject in mid-traversal) remember here that
  // they did, keyed by the step itself.
  std::unordered_set<const query::Step*> onceDone;

  // The database the run works on. Only valid when the options name a service.
  storage::GraphStore& graph();
  bool hasGraph() const;

  // Pushes a fresh entry at `stepIndex` of the current scope (the epilogue gives it
  // the popped entry's scope). Fails with QueryResultTooLarge when the working list
  // already holds more entries than the run allows, so a step that expands one
  // traverser into many cannot exhaust memory.
  Result<void> push(query::Traverser traverser, std::uint64_t stepIndex);
  Result<void> pushEntry(WorkingTraverser entry);

  // The shutdown and time-limit tests of every pass, for handlers that scan long.
  Result<void> checkLimits() const;
  // QueryResultTooLarge when the working list holds more entries than allowed.
  Result<void> checkPendingBound() const;

  // The slot of a parking step, created on first use as a T.
  template <class T>
  T& slot(FlushSlot which) {
    auto& cell = slots_[static_cast<std::size_t>(which)];
    if (!cell) cell = std::make_unique<T>();
    return static_cast<T&>(*cell);
  }
  ParkedInput* slotIfAny(FlushSlot which) { return slots_[static_cast<std::size_t>(which)].get(); }

 private:
  std::array<std::unique_ptr<ParkedInput>, kFlushSlotCount> slots_;
};

// What a handler is given for one pass.
struct StepCall {
  Frame& frame;
  WorkingTraverser& popped;
  // The list the popped entry runs in and the step's position in it.
  std::span<const query::Step> steps;
  std::uint64_t index;
  const query::Step& step;
};

using StepHandler = Result<void> (*)(StepCall& call);

}  // namespace korvane::exec
