#include "engine/exec/interpret_internal.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/checked_math.h"
#include "base/clock.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/executor_log.h"
#include "engine/exec/frame.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/step_table.h"
#include "engine/exec/steps/handlers.h"
#include "engine/storage/service.h"
#include "engine/values/nesting.h"
#include "engine/values/step.h"
#include "engine/values/value_size.h"

namespace korvane::exec {

using exec::Traverser;
using gremlin::CompiledStep;
using gremlin::CompiledTraversal;
using values::GremlinValue;
using values::Step;
using values::ValueKind;

storage::GraphStore& Frame::graph() { return options.service->graph(); }
bool Frame::hasGraph() const { return options.service != nullptr; }

Result<storage::GraphStore*> Frame::requireGraph() {
  if (!hasGraph()) return fail(Error::NoDatabaseSelected);
  return &graph();
}

Traverser Frame::fresh(GremlinValue value) const {
  Traverser traverser;
  // Any value starts a path, an injected number or null as much as a vertex (the bare
  // traverser a run starts from is made apart and stands for nothing).
  if (trackPath) traverser.extendPath(value);
  traverser.value = std::move(value);
  return traverser;
}

Traverser Frame::derive(const Traverser& parent, GremlinValue value) const {
  if (parent.value.is(ValueKind::kNullVal) && parent.pathLength() == 0 && !parent.hasState()) {
    Traverser started = fresh(std::move(value));
    started.bulk = parent.bulk;
    return started;
  }
  if (!trackPath) return parent.withValue(std::move(value));
  Traverser child = parent.withValue(value);
  child.extendPath(std::move(value));
  return child;
}

Result<void> Frame::pushMapped(Traverser& traverser, GremlinValue value, std::uint64_t stepIndex) {
  if (!trackPath) {
    traverser.value = std::move(value);
    traverser.start = false;
    return push(std::move(traverser), stepIndex);
  }
  return push(derive(traverser, std::move(value)), stepIndex);
}

Traverser ParkedInput::freshInIteration(const Frame& frame, GremlinValue value) const {
  Traverser traverser = frame.fresh(std::move(value));
  if (!loopCounters.empty()) traverser.mutableState().loopCounters = loopCounters;
  return traverser;
}

Result<void> Frame::checkPendingBound() const {
  if (workList.size() > options.maxPendingStates) return fail(pendingTooLarge());
  return {};
}

Error Frame::pendingTooLarge() const {
  setErrorDetail(strCat("more than ", options.maxPendingStates,
                        " traversers wait at once (KORVANEDB_MAX_PENDING_STATES)"));
  return Error::QueryResultTooLarge;
}

namespace {

// What a working-list entry takes beside its value's own heap: the entry's slot
// (its value's slot included, which measureValue counts too).
constexpr std::uint64_t kEntryBytes = sizeof(WorkingTraverser) - sizeof(GremlinValue);
// The counts make_shared keeps in the block beside a shared record (path nodes,
// traverser states).
constexpr std::uint64_t kSharedCountBytes = 16;

// Measures `value` within the nesting bound: its bytes, or QueryResultTooLarge when
// it nests deeper.
Result<std::uint64_t> boundedBytes(const GremlinValue& value) {
  const values::ValueMeasure measured = values::measureValue(value, values::kMaxValueNesting);
  if (measured.tooDeep) return fail(Error::QueryResultTooLarge);
  return measured.bytes;
}

std::uint64_t labelBytes(const std::vector<std::string>& labels) {
  std::uint64_t bytes = values::heapBlockBytes(labels.capacity() * sizeof(std::string));
  for (const auto& label : labels) bytes += values::textHeapBytes(label);
  return bytes;
}

// A path node's block, the heap its object owns and its labels.
Result<std::uint64_t> pathNodeBytes(const PathNode& node) {
  auto object = boundedBytes(node.object);
  if (!object) return fail(object.error());
  return values::heapBlockBytes(kSharedCountBytes + sizeof(PathNode)) + *object -
         sizeof(GremlinValue) + labelBytes(node.labels);
}

// A traverser state record's block and everything it owns.
Result<std::uint64_t> stateBytes(const TraverserState& state) {
  std::uint64_t bytes = values::heapBlockBytes(kSharedCountBytes + sizeof(TraverserState)) +
                        labelBytes(state.recordedLabels) +
                        values::heapBlockBytes(state.loopCounters.capacity() * sizeof(LoopCounter));
  for (const values::ValueMap* map : {&state.labelled, &state.pendingEdge.properties}) {
    const values::ValueMeasure measured = values::measureMapHeap(*map, values::kMaxValueNesting);
    if (measured.tooDeep) return fail(Error::QueryResultTooLarge);
    bytes += measured.bytes;
  }
  if (state.pendingEdge.label) bytes += values::textHeapBytes(*state.pendingEdge.label);
  if (state.sack) {
    auto sack = boundedBytes(*state.sack);
    if (!sack) return fail(sack.error());
    bytes += *sack - sizeof(GremlinValue);
  }
  return bytes;
}

}  // namespace

Result<void> Frame::chargeHeld(values::HeldBytes& held, const GremlinValue& value,
                               std::uint64_t bytes) const {
  inHand.childResults.clear();
  if (inHand.heap != nullptr && values::heapIdentity(value) == inHand.heap) {
    const std::uint64_t taken = inHand.popped.bytes();
    held.absorb(std::move(inHand.popped));
    inHand.heap = nullptr;
    if (bytes > taken) return held.add(budget(), bytes - taken);
    return {};
  }
  return held.add(budget(), bytes);
}

Result<void> Frame::hold(values::HeldBytes& held, const GremlinValue& value,
                         std::uint64_t copies) const {
  auto bytes = boundedBytes(value);
  if (!bytes) return fail(bytes.error());
  if (copies == 1) return chargeHeld(held, value, *bytes);
  inHand.childResults.clear();
  auto total = checkedMul<std::uint64_t>(*bytes, copies);
  if (!total) return fail(Error::QueryResultTooLarge);
  return held.add(budget(), *total);
}

Result<values::Path> Frame::copyPath(const Traverser& traverser, values::HeldBytes& held) const {
  std::uint64_t bytes = 0;
  for (const PathNode* node = traverser.path().get(); node != nullptr;
       node = node->previous.get()) {
    auto object = boundedBytes(node->object);
    if (!object) return fail(object.error());
    bytes += *object;
    for (const auto& label : node->labels) bytes += sizeof(label) + label.size();
  }
  KORVANE_TRY_VOID(held.add(budget(), bytes));
  return traverser.pathValue();
}

Result<values::HeldBytes> Frame::admit(const Traverser& traverser) const {
  if (traverser.pathLength() > options.maxPendingStates) return fail(Error::QueryResultTooLarge);
  auto bytes = boundedBytes(traverser.value);
  if (!bytes) return fail(bytes.error());
  values::HeldBytes held;
  KORVANE_TRY_VOID(chargeHeld(held, traverser.value, kEntryBytes + *bytes));
  // Every node was the newest of some traverser admitted here, so looking at the
  // newest one charges each node once.
  if (const PathNode* node = traverser.path().get(); node != nullptr && !node->measured) {
    auto nodeBytes = pathNodeBytes(*node);
    if (!nodeBytes) return fail(nodeBytes.error());
    KORVANE_TRY_VOID(node->charge.add(shared.budget, *nodeBytes));
    node->measured = true;
  }
  // A state record many traversers share is charged once, by the first admitted.
  if (const auto& state = traverser.stateRef(); state != nullptr && state->charge.empty()) {
    auto recordBytes = stateBytes(*state);
    if (!recordBytes) return fail(recordBytes.error());
    KORVANE_TRY_VOID(state->charge.add(shared.budget, *recordBytes));
  }
  return held;
}

Result<void> Frame::push(Traverser traverser, std::uint64_t stepIndex) {
  KORVANE_TRY_VOID(checkPendingBound());
  auto held = admit(traverser);
  if (!held) return fail(held.error());
  KORVANE_DASSERT(stepIndex <= UINT32_MAX);
  WorkingTraverser& entry = workList.emplace_back();
  entry.traverser = std::move(traverser);
  entry.stepIndex = static_cast<std::uint32_t>(stepIndex);
  entry.scope = currentScope_;
  entry.held = std::move(*held);
  return {};
}

Result<void> Frame::pushEntry(WorkingTraverser entry) {
  KORVANE_TRY_VOID(checkPendingBound());
  entry.held.clear();
  auto held = admit(entry.traverser);
  if (!held) return fail(held.error());
  entry.held = std::move(*held);
  workList.push_back(std::move(entry));
  return {};
}

Result<void> Frame::pushStream(std::unique_ptr<OutputStream> stream, std::uint64_t stepIndex) {
  KORVANE_TRY_VOID(checkPendingBound());
  KORVANE_DASSERT(stream != nullptr && stepIndex <= UINT32_MAX);
  WorkingTraverser& entry = workList.emplace_back();
  entry.stream = std::move(stream);
  entry.stepIndex = static_cast<std::uint32_t>(stepIndex);
  entry.producerIndex = currentStep_;
  entry.scope = currentScope_;
  return {};
}

// The same test as the budget's inside long value builds (set from the same start
// and options by InterpretInternal).
Result<void> Frame::checkLimits() const {
  return values::checkRunDeadline(startMillis, options.timeoutMs, options.shutdownFlag);
}

Result<void> Frame::parkAtBarrier(const CompiledStep& step, Traverser traverser,
                                  const CompiledTraversal* list, BarrierRelease release) {
  Barrier* held = nullptr;
  for (auto& barrier : barriers_) {
    if (barrier.step == &step && barrier.scope == currentScope_) held = &barrier;
  }
  if (held == nullptr) {
    barriers_.push_back(Barrier{&step, currentScope_, {}, list, release, {}, {}});
    held = &barriers_.back();
  }
  // Traversers equal where the rest of the traversal can tell go on as one.
  const std::size_t hash = exec::mergeHash(traverser);
  auto [it, end] = held->index.equal_range(hash);
  for (; it != end; ++it) {
    Traverser& same = held->traversers[it->second];
    if (exec::mergeable(same, traverser) &&
        same.bulk <= std::numeric_limits<std::uint64_t>::max() - traverser.bulk) {
      same.bulk += traverser.bulk;
      return {};
    }
  }
  KORVANE_TRY_VOID(hold(held->held, traverser.value));
  held->index.emplace(hash, held->traversers.size());
  held->traversers.push_back(std::move(traverser));
  return {};
}

namespace {

// The position, in the list the scope `ancestor` runs (null: the top-level list), of
// the step at `index` of `scope`'s list, or of the repeat step whose body holds it;
// none when `scope` runs in no list nested in `ancestor`'s.
std::optional<std::uint64_t> positionIn(const Scope* ancestor, const ScopeRef& scope,
                                        std::uint64_t index) {
  if (scope.get() == ancestor) return index;
  for (const Scope* nested = scope.get(); nested != nullptr; nested = nested->outer.get()) {
    if (nested->outer.get() == ancestor) return nested->resumeIndex;
  }
  return std::nullopt;
}

// Whether what waits at step `fromIndex` of `from`'s list can still come to step
// `toIndex` of `to`'s list: in the innermost list both lie in, it stands before it, or
// one of them is the repeat step whose body holds the other (what comes back from a
// body goes through the loop, and the loop feeds its body).
bool reaches(const ScopeRef& from, std::uint64_t fromIndex, const ScopeRef& to,
             std::uint64_t toIndex) {
  for (const Scope* common = to.get();; common = common->outer.get()) {
    if (auto fromAt = positionIn(common, from, fromIndex)) {
      const std::uint64_t toAt = *positionIn(common, to, toIndex);
      return *fromAt < toAt || (*fromAt == toAt && from != to);
    }
    if (common == nullptr) return false;
  }
}

}  // namespace

Result<bool> Frame::releaseParked() {
  auto release = [&](ParkedInput& input) -> Result<bool> {
    // What a release looks up is its own iteration's, never the last traverser's.
    currentLoops_.clear();
    setCurrentScope(input.scope);
    // What the input kept is charged again as it goes on (or as the value built
    // from it).
    input.held.clear();
    KORVANE_TRY_VOID(input.release(*this));
    setCurrentScope(nullptr);
    return true;
  };
  // The earliest pending slot of one kind.
  auto pendingOf = [&](FlushSlot kind) -> ParkedInput* {
    ParkedInput* first = nullptr;
    for (auto& slot : parked_) {
      if (slot.kind != kind || !slot.input->hasInput()) continue;
      if (first == nullptr || slot.input->stepIndex() < first->stepIndex()) {
        first = slot.input.get();
      }
    }
    return first;
  };
  // Whether something parked or held at a barrier can still reach `input`'s step.
  auto heldBefore = [&](const ParkedInput& input) {
    for (const auto& slot : parked_) {
      const ParkedInput& other = *slot.input;
      if (&other == &input || !other.hasInput()) continue;
      if (reaches(other.scope, other.stepIndex(), input.scope, input.stepIndex())) return true;
    }
    return std::any_of(barriers_.begin(), barriers_.end(), [&](const Barrier& barrier) {
      return reaches(barrier.scope, barrier.step->index, input.scope, input.stepIndex());
    });
  };
  // The earliest pending slot of one kind that nothing held before it can reach.
  auto readyOf = [&](FlushSlot kind) -> ParkedInput* {
    ParkedInput* first = nullptr;
    for (auto& slot : parked_) {
      if (slot.kind != kind || !slot.input->hasInput() || heldBefore(*slot.input)) continue;
      if (first == nullptr || slot.input->stepIndex() < first->stepIndex()) {
        first = slot.input.get();
      }
    }
    return first;
  };
  if (ParkedInput* input = pendingOf(FlushSlot::kLoop)) return release(*input);
  for (FlushSlot buffer : {FlushSlot::kOrder, FlushSlot::kSample, FlushSlot::kTail}) {
    if (ParkedInput* input = readyOf(buffer)) return release(*input);
  }
  const Barrier* firstBarrier = nullptr;
  for (const auto& barrier : barriers_) {
    if (firstBarrier == nullptr || barrier.step->index < firstBarrier->step->index) {
      firstBarrier = &barrier;
    }
  }
  // A reducing step completes only while it comes before every parked barrier.
  for (auto i = static_cast<std::size_t>(kFirstReducingSlot);
       i <= static_cast<std::size_t>(FlushSlot::kCap); ++i) {
    ParkedInput* input = readyOf(static_cast<FlushSlot>(i));
    if (input == nullptr) continue;
    if (firstBarrier && input->stepIndex() >= firstBarrier->step->index) continue;
    return release(*input);
  }
  if (firstBarrier == nullptr) {
    // Inputs that wait on one another (none can be released first): the old order,
    // so the run never stalls.
    for (FlushSlot buffer : {FlushSlot::kOrder, FlushSlot::kSample, FlushSlot::kTail}) {
      if (ParkedInput* input = pendingOf(buffer)) return release(*input);
    }
    for (auto i = static_cast<std::size_t>(kFirstReducingSlot);
         i <= static_cast<std::size_t>(FlushSlot::kCap); ++i) {
      if (ParkedInput* input = pendingOf(static_cast<FlushSlot>(i))) return release(*input);
    }
    return false;
  }
  Barrier barrier = std::move(*const_cast<Barrier*>(firstBarrier));
  barriers_.erase(barriers_.begin() + (firstBarrier - barriers_.data()));
  // What it held is charged again as it goes on.
  barrier.held.clear();
  setCurrentScope(barrier.scope);
  currentLoops_.clear();
  if (barrier.release != nullptr) {
    KORVANE_TRY_VOID(
        barrier.release(*this, *barrier.list, *barrier.step, std::move(barrier.traversers)));
  } else {
    // Pushed last-arrived first, so the traversers continue in arrival order.
    for (auto it = barrier.traversers.rbegin(); it != barrier.traversers.rend(); ++it) {
      KORVANE_TRY_VOID(push(std::move(*it), barrier.step->index + 1));
    }
  }
  setCurrentScope(nullptr);
  return true;
}

Result<storage::VertexPropertyReader*> Frame::propertyReader(const std::string& key) {
  auto found = shared.propertyReaders.find(key);
  if (found != shared.propertyReaders.end()) return found->second.get();
  auto graph = requireGraph();
  if (!graph) return fail(graph.error());
  storage::GraphStore& store = **graph;
  std::unique_ptr<storage::VertexPropertyReader> reader;
  if (store.hasVertexPropertyReader()) {
    auto made = store.vertexPropertyReader(txn, key);
    if (!made) return fail(made.error());
    reader = std::move(*made);
  }
  storage::VertexPropertyReader* raw = reader.get();
  shared.propertyReaders.emplace(key, std::move(reader));
  return raw;
}

std::optional<std::uint64_t> leadingInject(const Frame& frame) {
  if (frame.emptyInput || frame.currentScope() != nullptr) return std::nullopt;
  const CompiledTraversal& list = frame.traversal;
  // __.inject(...) keeps its leading "__", which passes every traverser on.
  std::uint64_t first = 0;
  while (first < list.size() && list[first].id == gremlin::StepId::kAnonymous &&
         list[first].step->args.empty()) {
    ++first;
  }
  if (first < list.size() && list[first].id == gremlin::StepId::kInject) return first;
  return std::nullopt;
}

namespace {

// How many passes run between two looks at the clock and the shutdown flag.
constexpr std::uint32_t kLimitCheckInterval = 256;

enum class FlushOutcome { kContinue, kDone };

// Ends the page after the result that filled it: "vb" or "eb" and its id.
void writePageBookmark(exec::PagingBookmark& bookmark, const GremlinValue& value) {
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    bookmark.pauseAfter(true, vertex->id);
  } else if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
    bookmark.pauseAfter(false, edge->id);
  } else {
    bookmark.paused = true;
  }
}

// The first step of the top-level list after the furthest position reached that
// completes without input: a reducing step, or an inject that has not injected yet
// (g.V().has('x', 'none').inject(1) still gives 1), for the empty-input marker. A
// reducing step in its local form (count(local)) maps each value and gives nothing
// without one.
std::optional<std::uint64_t> markerPosition(const Frame& frame) {
  const CompiledTraversal& top = frame.traversal;
  for (std::uint64_t i = frame.furthestStepIndex + 1; i < top.size(); ++i) {
    const gremlin::StepInfo* info = top[i].info;
    if (info != nullptr && info->facts.reduces && !hasLocalArgument(*top[i].step)) return i;
    if (top[i].id == gremlin::StepId::kInject && !frame.onceDone.contains(&top[i])) return i;
  }
  return std::nullopt;
}

// Runs when the working list is empty (or a page has filled): releases the first
// parked input that applies, or ends the run. After a page has filled no marker is
// planted: the steps past the cut were not starved of input, only cut off.
Result<FlushOutcome> flush(Frame& frame, bool pageCut) {
  frame.setCurrentScope(nullptr);
  // An inject that starts a traversal given input injects once that input has passed
  // it, ahead of what the steps after it park (concat(inject('b').fold())).
  const std::optional<std::uint64_t> inject = leadingInject(frame);
  if (!pageCut && inject && !frame.onceDone.contains(&frame.traversal[*inject])) {
    WorkingTraverser marker;
    marker.traverser = Traverser(GremlinValue::null());
    marker.stepIndex = static_cast<std::uint32_t>(*inject);
    marker.isMarker = true;
    KORVANE_TRY_VOID(frame.pushEntry(std::move(marker)));
    return FlushOutcome::kContinue;
  }
  auto released = frame.releaseParked();
  if (!released) return fail(released.error());
  if (*released) return FlushOutcome::kContinue;
  if (!pageCut) {
    if (auto position = markerPosition(frame)) {
      WorkingTraverser marker;
      marker.traverser = Traverser(GremlinValue::null());
      marker.stepIndex = static_cast<std::uint32_t>(*position);
      marker.isMarker = true;
      KORVANE_TRY_VOID(frame.pushEntry(std::move(marker)));
      return FlushOutcome::kContinue;
    }
  }
  return FlushOutcome::kDone;
}

void recordProfile(Frame& frame, bool topLevel, std::uint64_t stepIndex, std::int64_t passStart) {
  if (!frame.state.profileEnabled || !topLevel || stepIndex >= frame.traversal.size()) return;
  std::int64_t elapsed = std::max<std::int64_t>(0, monotonicNanos() - passStart);
  frame.state.recordStep(stepIndex, 1, static_cast<std::uint64_t>(elapsed));
}

Result<void> unrecognizedStep(const Step& step) {
  warnUnrecognizedStep(step.name);
  setErrorDetail(step.name);
  return fail(Error::UnrecognizedGremlinStep);
}

// A traverser ran off the end of the top-level list: a result.
Result<bool> deliver(Frame& frame, Traverser traverser) {
  bool pageFull = false;
  if (frame.options.pagingBookmark != nullptr && frame.pageResumable) {
    ++frame.resultCount;
    if (frame.resultCount >= frame.options.pageSize) {
      writePageBookmark(*frame.options.pagingBookmark, traverser.value);
      pageFull = true;
    }
  }
  if (frame.sink != nullptr) {
    if (traverser.bulk == 1 || frame.sink->countsBulk()) {
      KORVANE_TRY_VOID(frame.sink->writeBulk(std::move(traverser.value), traverser.bulk));
    } else {
      // The client sees every traverser a bulked one stands for; a count past what
      // any sink holds ends at its bound or at the run's time limit.
      for (std::uint64_t i = 0; i < traverser.bulk; ++i) {
        if (i % 1024 == 1023) KORVANE_TRY_VOID(frame.checkLimits());
        KORVANE_TRY_VOID(frame.sink->write(traverser.value));
      }
    }
  } else {
    if (frame.boundResults &&
        frame.results.size() + frame.workList.size() > frame.options.maxPendingStates) {
      return fail(Error::QueryResultTooLarge);
    }
    // A bulked result keeps one value, whatever it stands for.
    KORVANE_TRY_VOID(frame.hold(frame.resultsHeld, traverser.value));
    frame.results.push_back(std::move(traverser));
  }
  return pageFull;
}

// Pops one output of a stream entry; the entry goes back below it while the stream
// has more.
Result<void> advanceStream(Frame& frame, WorkingTraverser& popped) {
  frame.setCurrentScope(popped.scope);
  frame.setCurrentStep(popped.producerIndex);
  // A stream does its step's work as it is pulled (a fused scan reads and tests
  // vertices here): profile() counts that time in the step, not its passes.
  const bool profiled = frame.state.profileEnabled && popped.scope == nullptr;
  const std::int64_t pullStart = profiled ? monotonicNanos() : 0;
  auto next = popped.stream->next(frame);
  if (profiled && popped.producerIndex < frame.traversal.size()) {
    frame.state.recordStep(
        popped.producerIndex, 0,
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, monotonicNanos() - pullStart)));
  }
  if (!next) return fail(next.error());
  if (!next->has_value()) return {};
  const std::uint64_t target = popped.stepIndex;
  Traverser output = std::move(**next);
  KORVANE_DASSERT(popped.held.bytes() == 0);
  frame.workList.push_back(std::move(popped));
  return frame.push(std::move(output), target);
}

Result<void> runLoop(Frame& frame) {
  bool pageCut = false;
  bool flushNow = false;
  // The first pass looks at once: a run that starts late or after a shutdown never
  // does anything.
  std::uint32_t sinceCheck = kLimitCheckInterval - 1;
  for (;;) {
    // What the last pass had in hand is gone with it.
    frame.inHand = {};
    if (frame.workList.empty() || flushNow) {
      flushNow = false;
      auto outcome = flush(frame, pageCut);
      if (!outcome) return fail(outcome.error());
      if (*outcome == FlushOutcome::kDone) return {};
      // After a page cut, released entries run until the next result ends the page.
      continue;
    }
    if (++sinceCheck >= kLimitCheckInterval) {
      sinceCheck = 0;
      KORVANE_TRY_VOID(frame.checkLimits());
    }

    WorkingTraverser popped = std::move(frame.workList.back());
    frame.workList.pop_back();
    // The value is in hand now, until the pass ends or the step passes it on.
    frame.inHand.popped = std::move(popped.held);
    frame.inHand.heap = values::heapIdentity(popped.traverser.value);

    // A stream reaches its step only with an output; one that yields nothing (out()
    // of a vertex without edges) leaves the reducer after it to the empty-input marker.
    if (popped.stream) {
      KORVANE_TRY_VOID(advanceStream(frame, popped));
      continue;
    }
    // Only a position in the top-level list counts: a nested list (a loop's body) has
    // its own positions, and one past the top-level step holding it would hide the
    // reducing steps after that step from the empty-input marker.
    if (popped.scope == nullptr) {
      frame.furthestStepIndex = std::max<std::uint64_t>(frame.furthestStepIndex, popped.stepIndex);
    }

    // A nested list always has its steps, and a traverser never starts beyond the end
    // of its list: past the last step it has finished that list.
    KORVANE_DASSERT(popped.scope == nullptr || popped.scope->steps != nullptr);
    const CompiledTraversal& current = popped.scope ? *popped.scope->steps : frame.traversal;
    KORVANE_DASSERT(popped.stepIndex <= current.size());
    if (popped.stepIndex >= current.size()) {
      if (popped.scope) {
        // The end of a nested list: on in the enclosing one.
        WorkingTraverser resumed;
        resumed.traverser = std::move(popped.traverser);
        resumed.stepIndex = popped.scope->resumeIndex;
        resumed.scope = popped.scope->outer;
        KORVANE_TRY_VOID(frame.pushEntry(std::move(resumed)));
        continue;
      }
      auto pageFull = deliver(frame, std::move(popped.traverser));
      if (!pageFull) return fail(pageFull.error());
      if (frame.resultLimit != 0 && frame.results.size() >= frame.resultLimit) return {};
      if (*pageFull) {
        pageCut = true;
        flushNow = true;
        frame.workList.clear();
      }
      continue;
    }

    const CompiledStep& compiled = current[popped.stepIndex];
    const gremlin::StepInfo* info = compiled.info;
    if (info != nullptr && info->facts.writes && frame.options.readOnlySession) {
      setErrorDetail(strCat(compiled.step->name, "() writes, and this session may only read"));
      return fail(Error::ReadOnlySession);
    }
    const StepHandler handler = info == nullptr ? nullptr : stepHandler(*info);
    if (handler == nullptr) return unrecognizedStep(*compiled.step);

    const bool topLevel = popped.scope == nullptr;
    const std::uint64_t stepIndex = popped.stepIndex;
    const std::int64_t passStart = frame.state.profileEnabled ? monotonicNanos() : 0;
    frame.setCurrentScope(popped.scope);
    frame.setCurrentStep(stepIndex);
    frame.setCurrentLoops(popped.traverser);
    StepCall call{frame,     popped,         current, std::span<const Step>(*current.steps),
                  stepIndex, *compiled.step, compiled};
    auto handled = handler(call);
    if (!handled) {
      if (handled.error() == Error::GremlinFail)
        recordProfile(frame, topLevel, stepIndex, passStart);
      return fail(handled.error());
    }
    recordProfile(frame, topLevel, stepIndex, passStart);
  }
}

// Hides the paging bookmark for the length of a child run, on every path.
class HiddenPaging {
 public:
  explicit HiddenPaging(exec::InterpretOptions& options)
      : options_(options), saved_(std::exchange(options.pagingBookmark, nullptr)) {}
  ~HiddenPaging() { options_.pagingBookmark = saved_; }
  HiddenPaging(const HiddenPaging&) = delete;
  HiddenPaging& operator=(const HiddenPaging&) = delete;

 private:
  exec::InterpretOptions& options_;
  exec::PagingBookmark* saved_;
};

// Runs `frame` over `traversers` and leaves its results there, still charged to
// frame.resultsHeld. With `consume` the inputs are moved onto the working list, not
// copied: for a caller that has no use for them after a failure; `prepaid` is then
// the charge of a single input, made already.
Result<void> runFrame(Frame& frame, std::vector<Traverser>& traversers, bool consume = false,
                      values::HeldBytes prepaid = {}) {
  try {
    if (traversers.empty()) {
      frame.emptyInput = true;
      Traverser& start = frame.workList.emplace_back().traverser;
      start = Traverser(GremlinValue::null());
      start.start = true;
    } else {
      // Pushed last input first, so the inputs run, and finish, in their order.
      frame.workList.reserve(traversers.size());
      for (auto it = traversers.rbegin(); it != traversers.rend(); ++it) {
        WorkingTraverser& entry = frame.workList.emplace_back();
        if (prepaid.bytes() != 0) {
          KORVANE_DASSERT(consume && traversers.size() == 1);
          entry.held = std::move(prepaid);
        } else {
          KORVANE_TRY_VOID(frame.hold(entry.held, it->value));
        }
        if (consume) {
          entry.traverser = std::move(*it);
        } else {
          entry.traverser = *it;
        }
      }
    }
    KORVANE_TRY_VOID(runLoop(frame));
    frame.inHand = {};
    traversers = std::move(frame.results);
    return {};
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace

Result<void> InterpretInternal(exec::InterpretOptions& options, const CompiledTraversal& traversal,
                               std::vector<Traverser>& traversers, std::int64_t startMillis,
                               storage::Transaction txn, exec::TraversalState& state,
                               values::ResultSink* sink,
                               std::shared_ptr<values::QueryBudget> budget) {
  values::logInterpretInternalStarted();
  RunShared shared;
  shared.budget =
      budget ? std::move(budget)
             : std::make_shared<values::QueryBudget>(options.resultByteBudget, options.memoryPool);
  shared.budget->setDeadline(startMillis, options.timeoutMs, options.shutdownFlag);
  shared.root = &traversal;
  Frame frame(options, traversal, startMillis, txn, state, shared);
  frame.sink = sink;
  frame.trackPath = traversal.facts.needsPath || options.keepPaths;
  frame.writeRun = traversal.facts.writes;
  return runFrame(frame, traversers);
}

Result<void> InterpretInternal(exec::InterpretOptions& options, std::span<const Step> steps,
                               std::vector<Traverser>& traversers, std::int64_t startMillis,
                               storage::Transaction txn, exec::TraversalState& state) {
  auto compiled =
      compileTraversal(std::make_shared<const values::StepList>(steps.begin(), steps.end()));
  if (!compiled) return fail(compiled.error());
  return InterpretInternal(options, **compiled, traversers, startMillis, txn, state);
}

Result<std::vector<Traverser>> runChild(Frame& parent, const CompiledTraversal& traversal,
                                        std::vector<Traverser> inputs, std::uint64_t limit,
                                        bool keepBulk, values::HeldBytes prepaid) {
  // An empty input would make the child start from a bare null; a child always runs
  // for the traversers it is given.
  if (inputs.empty()) return std::vector<Traverser>{};
  // A child run for one traverser sees it once, as Gremlin's local children do (a
  // count() in it counts 1); what it yields then stands for as many results as the
  // traverser stood for.
  std::uint64_t scale = 1;
  if (!keepBulk && inputs.size() == 1 && inputs.front().bulk > 1) {
    scale = std::exchange(inputs.front().bulk, 1);
  }
  HiddenPaging hidden(parent.options);
  exec::TraversalState state;
  exec::initTraversalState(state);
  Frame child(parent.options, traversal, parent.startMillis, parent.txn, state, parent.shared);
  child.trackPath = parent.trackPath;
  child.writeRun = parent.writeRun;
  child.boundResults = true;
  child.resultLimit = limit;
  KORVANE_TRY_VOID(runFrame(child, inputs, true, std::move(prepaid)));
  // The step that asked has the results in hand now.
  parent.inHand.childResults.absorb(std::move(child.resultsHeld));
  if (scale != 1) {
    for (Traverser& result : inputs) {
      auto scaled = checkedMul<std::uint64_t>(result.bulk, scale);
      if (!scaled) return fail(scaled.error());
      result.bulk = *scaled;
    }
  }
  return inputs;
}

}  // namespace korvane::exec
