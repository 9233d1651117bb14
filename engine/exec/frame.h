#pragma once
// The executor frame: what one run of InterpretInternal keeps while it works, and
// the contract every step handler follows.
//
// A handler receives the popped entry (it owns it and may move from it), the
// compiled step and its position. It emits by pushing entries with a later step
// position, parks input in the frame, or drops the traverser by doing neither.
// Entries pushed by one handler continue in the reverse order of pushing (the working
// list is last in, first out). Any error ends the whole run.
//
// A step that yields many outputs for one input (a scan, an adjacency walk) does not
// push them all: it pushes one stream entry, which hands out one output each time it
// is popped and stays on the list below that output while it has more. The working
// list then holds at most one entry per step of real fan-out, never the whole graph.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/dassert.h"
#include "base/error.h"
#include "engine/exec/run_options.h"
#include "engine/exec/traversal_state.h"
#include "engine/exec/traverser.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/gremlin/step_registry.h"
#include "engine/storage/graph_store.h"
#include "engine/values/query_budget.h"
#include "engine/values/result_sink.h"
#include "engine/values/step.h"

namespace korvane::exec {

using gremlin::FlushSlot;
using gremlin::kFirstReducingSlot;
using gremlin::kFlushSlotCount;

class Frame;

// A nested step list a traverser runs in (a repeat body), and where it continues
// when it runs off the end: at `resumeIndex` of the enclosing scope (`outer`, null
// for the top-level list).
struct Scope {
  const gremlin::CompiledTraversal* steps = nullptr;
  std::uint32_t resumeIndex = 0;
  std::shared_ptr<const Scope> outer;
};
using ScopeRef = std::shared_ptr<const Scope>;

// The outputs of one step for one input, handed out one at a time.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // The next output, or none once the stream is exhausted.
  virtual Result<std::optional<exec::Traverser>> next(Frame& frame) = 0;
};

struct WorkingTraverser {
  exec::Traverser traverser;
  // The step this traverser runs next, counted in its scope's list.
  std::uint32_t stepIndex = 0;
  // The nested list the traverser runs in; null: the top-level list.
  ScopeRef scope;
  // An empty-input marker: lets a reducing step that nothing reached complete.
  bool isMarker = false;
  // A stream entry: popping it yields the stream's next output at `stepIndex`.
  std::unique_ptr<OutputStream> stream;
  // The step that made the stream: profile() counts the stream's time there.
  std::uint32_t producerIndex = 0;
  // The traverser's value as charged to the query's budget while it waits here.
  values::HeldBytes held;
};

// Input a step parks until the working list runs dry. Each parking step has its own
// (a step inside a repeat body never shares one with a step elsewhere); the flush asks
// them in the fixed order of their steps' flush slots (see FlushSlot), the earliest
// position first within one kind, and releases the first that has something. A loop's
// waiting traversers go first; any other input waits while something held before its
// step (a pass of a loop held at an aggregate in the body) can still reach the step,
// so a barrier after a loop takes every pass at once.
class ParkedInput {
 public:
  virtual ~ParkedInput() = default;
  // The scope the parking step runs in; what it releases continues there.
  ScopeRef scope;
  // Inside a repeat body: the loop counters of the iteration this input belongs to
  // (each iteration reduces, cuts and orders on its own, as Gremlin's loop body does).
  // What the step starts afresh (a count, a fold) carries them on, so the loop goes
  // on counting. Empty outside loops.
  std::vector<exec::LoopCounter> loopCounters;

  // A traverser starting afresh with `value`, in this input's iteration.
  exec::Traverser freshInIteration(const Frame& frame, values::GremlinValue value) const;
  // Buffers: something is parked. Reducing steps: the step is pending.
  virtual bool hasInput() const = 0;
  // The step position the release continues after (reducing steps; the smallest
  // parked position for per-position buffers).
  virtual std::uint64_t stepIndex() const = 0;
  // Pushes what the step emits now and returns the slot to its empty state.
  virtual Result<void> release(Frame& frame) = 0;

  // What the input keeps (values, traversers, keys), charged to the query's budget
  // as it arrives; a release clears it before it pushes what it kept on, and a
  // dropped input credits it back.
  values::HeldBytes held;
};

// The named side effects of one query (engine/exec/steps/side_effects.h).
struct SideEffectStore;

// What every frame of one query shares, the top-level run's and its child runs':
// readers bound to the query's transaction, reused across traversers, and the named
// side effects (aggregate, store, tree, subgraph), which are the query's own: one
// filled inside sideEffect(__.aggregate('x')) is the one a later cap('x') reads.
struct RunShared {
  // The query's budget (query_budget.h); a run replaces this unlimited one with the
  // query's own. Declared first: everything below may hold bytes charged to it.
  std::shared_ptr<values::QueryBudget> budget = std::make_shared<values::QueryBudget>();
  std::unordered_map<std::string, std::unique_ptr<storage::VertexPropertyReader>> propertyReaders;
  // Made on first use.
  std::shared_ptr<SideEffectStore> sideEffects;
  // The query's whole traversal (where its side effects are declared); null for a
  // run that was handed a bare step list.
  const gremlin::CompiledTraversal* root = nullptr;
};

class Frame {
 public:
  Frame(exec::InterpretOptions& options, const gremlin::CompiledTraversal& traversal,
        std::int64_t startMillis, storage::Transaction txn, exec::TraversalState& state,
        RunShared& shared)
      : options(options),
        traversal(traversal),
        steps(*traversal.steps),
        startMillis(startMillis),
        txn(txn),
        state(state),
        shared(shared) {}

  exec::InterpretOptions& options;
  // The top-level list of this run.
  const gremlin::CompiledTraversal& traversal;
  std::span<const values::Step> steps;
  std::int64_t startMillis;
  storage::Transaction txn;
  exec::TraversalState& state;
  RunShared& shared;
  // Where finished traversers' values go; null: they are kept in `results`.
  values::ResultSink* sink = nullptr;
  // Paths are kept only while some step of the query reads them.
  bool trackPath = true;
  // The query writes: a stream sees the graph as it was when the stream began, never
  // the query's own writes (g.V().addV() adds one vertex per vertex that was there).
  bool writeRun = false;

  std::vector<WorkingTraverser> workList;
  // What the step being run has in hand, charged while it works; the run loop sets it
  // for each pass and lets go of it when the pass is over.
  struct InHand {
    // The popped traverser's value: off the list but not gone until the pass ends,
    // unless the step passes that very value on (pushes, parks or keeps it), whose
    // new holder then takes this charge over. `heap` tells it apart from a copy
    // (heapIdentity).
    values::HeldBytes popped;
    const void* heap = nullptr;
    // The results of the child runs the step made: what it pushes, parks or keeps
    // first is made of them, and is charged in their place.
    values::HeldBytes childResults;
  };
  mutable InHand inHand;
  std::vector<exec::Traverser> results;
  // The kept results, charged to the query's budget until they are handed back.
  values::HeldBytes resultsHeld;
  // A child run's kept results count against the pending bound together with its
  // working list: a child that yields without end fails with QueryResultTooLarge.
  bool boundResults = false;
  // The run ends once it has kept this many results (0: it runs to the end), for a
  // caller that needs only the first result or whether there is one.
  std::uint64_t resultLimit = 0;
  std::uint32_t resultCount = 0;
  std::uint64_t furthestStepIndex = 0;
  // Set by a source step whose results are its own elements in scan order and that
  // resumes after the bookmark the frame writes; only then may a page stop a run
  // early, since otherwise the rest of the results could never be fetched.
  bool pageResumable = false;
  // The run started without input traversers (its first traverser is a bare null).
  bool emptyInput = false;
  // Steps that add values once per run (inject in mid-traversal) remember here that
  // they did.
  std::unordered_set<const gremlin::CompiledStep*> onceDone;

  // The database the run works on. Only valid when the options name a service.
  storage::GraphStore& graph();
  bool hasGraph() const;
  // The database, or NoDatabaseSelected for a run that names none: the one check a
  // step makes before it touches the graph, so every such step fails alike.
  Result<storage::GraphStore*> requireGraph();

  // A traverser starting afresh with `value` (its path starts with it when paths are
  // tracked).
  exec::Traverser fresh(values::GremlinValue value) const;
  // A traverser following `parent` with `value`: the bare start of a run (a null on
  // no path) starts afresh; otherwise it shares the parent's state and, when paths
  // are tracked, its path extended by `value`. Nothing of the parent is copied deeply.
  exec::Traverser derive(const exec::Traverser& parent, values::GremlinValue value) const;

  // The traverser goes on at `stepIndex` with `value` in place of its own: what a
  // map step does. Its path (when tracked) is extended by the value, as every Gremlin
  // map step extends it; its state and bulk stay.
  Result<void> pushMapped(exec::Traverser& traverser, values::GremlinValue value,
                          std::uint64_t stepIndex);

  // Pushes a fresh entry at `stepIndex` of the scope of the step being run. Fails
  // with QueryResultTooLarge when the working list already holds more entries than
  // the run allows, so a step that expands one traverser into many cannot exhaust
  // memory.
  Result<void> push(exec::Traverser traverser, std::uint64_t stepIndex);
  // Pushes an entry as it is given (its scope included).
  Result<void> pushEntry(WorkingTraverser entry);
  // Pushes a stream whose outputs continue at `stepIndex` of the current scope.
  Result<void> pushStream(std::unique_ptr<OutputStream> stream, std::uint64_t stepIndex);

  // The shutdown and time-limit tests of every pass, for handlers that scan long.
  Result<void> checkLimits() const;
  // The query's budget, which every frame of the query shares.
  values::QueryBudget& budget() const { return *shared.budget; }
  // Charges `copies` copies of `value` to `held` (a holder of this query's budget):
  // the popped value's own charge when `value` is that very value (see InHand).
  Result<void> hold(values::HeldBytes& held, const values::GremlinValue& value,
                    std::uint64_t copies = 1) const;
  // QueryResultTooLarge when the working list holds more entries than allowed.
  Result<void> checkPendingBound() const;
  // QueryResultTooLarge, its detail naming the bound on traversers waiting at once.
  Error pendingTooLarge() const;
  // The traverser's path as a value, its objects copied. The copy is charged to
  // `held` before it is made (QueryResultTooLarge when it would not fit).
  Result<values::Path> copyPath(const exec::Traverser& traverser, values::HeldBytes& held) const;
  // Admits a traverser to the working list: QueryResultTooLarge when its path is
  // longer than the pending bound, its value nests deeper than kMaxValueNesting
  // (engine/values/nesting.h) — a loop grows either by one with every pass, and both
  // are freed, copied and encoded object by object — or its value does not fit in
  // what is left of the query's budget. The charge it returns goes with the entry.
  // push and pushEntry admit every traverser they take.
  Result<values::HeldBytes> admit(const exec::Traverser& traverser) const;

  // A reader of vertex property `key` bound to the query's transaction, or null
  // when the store has none.
  Result<storage::VertexPropertyReader*> propertyReader(const std::string& key);

  // The parked input of `step` (whose row names its flush slot) for the loop
  // iteration being run (one per iteration inside a repeat body, see ParkedInput),
  // created on first use as a T from `args`; it remembers the current scope.
  template <class T, class... Args>
  T& parked(const gremlin::CompiledStep& step, Args&&... args) {
    return parkedFor<T>(step, currentLoops_, std::forward<Args>(args)...);
  }
  // The same, one for every iteration (what a dedup in a loop body remembers spans
  // every pass).
  template <class T, class... Args>
  T& parkedAcrossLoops(const gremlin::CompiledStep& step, Args&&... args) {
    static const std::vector<exec::LoopCounter> kNone;
    return parkedFor<T>(step, kNone, std::forward<Args>(args)...);
  }

  // The loop counters of the traverser the run loop hands to a step (set by the run
  // loop; empty outside loops).
  void setCurrentLoops(const exec::Traverser& traverser) {
    currentLoops_.clear();
    if (traverser.hasState()) currentLoops_ = traverser.state().loopCounters;
  }

  // What a barrier step does with the traversers it held once the working list has
  // run dry (null: they continue after the step).
  using BarrierRelease = Result<void> (*)(Frame& frame, const gremlin::CompiledTraversal& list,
                                          const gremlin::CompiledStep& step,
                                          std::vector<exec::Traverser> traversers);

  // Holds a traverser at a barrier step until the working list runs dry; it then
  // continues after the step (or `release` takes them all), in the scope it arrived
  // in. `list` is the list the step stands in. What it holds is charged to the
  // query's budget (QueryResultTooLarge past it).
  Result<void> parkAtBarrier(const gremlin::CompiledStep& step, exec::Traverser traverser,
                             const gremlin::CompiledTraversal* list = nullptr,
                             BarrierRelease release = nullptr);

  // For the run loop: releases the next parked input that applies (see ParkedInput);
  // false when nothing is parked.
  Result<bool> releaseParked();

  // The scope of the step being run (set by the run loop).
  const ScopeRef& currentScope() const { return currentScope_; }
  void setCurrentScope(ScopeRef scope) { currentScope_ = std::move(scope); }
  // The step whose handler runs now (in its scope's list).
  void setCurrentStep(std::uint64_t index) { currentStep_ = static_cast<std::uint32_t>(index); }

 private:
  // Charges `bytes` for `value` to `held`, taking over the popped value's charge when
  // `value` is that value; lets go of the child results in hand.
  Result<void> chargeHeld(values::HeldBytes& held, const values::GremlinValue& value,
                          std::uint64_t bytes) const;

  struct ParkedSlot {
    FlushSlot kind;
    const gremlin::CompiledStep* step;
    std::unique_ptr<ParkedInput> input;
  };
  struct Barrier {
    const gremlin::CompiledStep* step;
    ScopeRef scope;
    std::vector<exec::Traverser> traversers;
    const gremlin::CompiledTraversal* list = nullptr;
    BarrierRelease release = nullptr;
    // mergeHash -> position in `traversers`: equal traversers held here merge.
    std::unordered_multimap<std::size_t, std::size_t> index;
    values::HeldBytes held;
  };
  template <class T, class... Args>
  T& parkedFor(const gremlin::CompiledStep& step, const std::vector<exec::LoopCounter>& loops,
               Args&&... args) {
    for (auto& slot : parked_) {
      if (slot.step == &step && slot.input->loopCounters == loops) {
        // One step parks one kind of input for the whole run.
        KORVANE_DASSERT(dynamic_cast<T*>(slot.input.get()) != nullptr);
        slot.input->scope = currentScope_;
        return static_cast<T&>(*slot.input);
      }
    }
    const FlushSlot kind =
        step.info && step.info->facts.slot ? *step.info->facts.slot : FlushSlot::kCap;
    auto& slot = parked_.emplace_back(
        ParkedSlot{kind, &step, std::make_unique<T>(std::forward<Args>(args)...)});
    slot.input->scope = currentScope_;
    slot.input->loopCounters = loops;
    return static_cast<T&>(*slot.input);
  }

  std::vector<ParkedSlot> parked_;
  std::vector<Barrier> barriers_;
  ScopeRef currentScope_;
  std::uint32_t currentStep_ = 0;
  std::vector<exec::LoopCounter> currentLoops_;
};

// What a handler is given for one pass.
struct StepCall {
  Frame& frame;
  WorkingTraverser& popped;
  // The list the popped entry runs in and the step's position in it.
  const gremlin::CompiledTraversal& traversal;
  std::span<const values::Step> steps;
  std::uint64_t index;
  const values::Step& step;
  const gremlin::CompiledStep& compiled;
};

// Runs one pass of a step for one traverser.
using StepHandler = Result<void> (*)(StepCall& call);

// The popped traverser goes on to the next step with a new value, its path extended.
inline Result<void> continueWith(StepCall& call, values::GremlinValue value) {
  return call.frame.pushMapped(call.popped.traverser, std::move(value), call.index + 1);
}

// The popped traverser goes on to the next step as it is.
inline Result<void> passUnchanged(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

}  // namespace korvane::exec
