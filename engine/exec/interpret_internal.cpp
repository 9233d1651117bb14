#include "engine/exec/interpret_internal.h"

#include <algorithm>
#include <limits>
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
  if (workList.size() > options.maxPendingStates) return fail(Error::QueryResultTooLarge);
  return {};
}

namespace {

// Path objects smaller than this are not charged one by one: a path of elements and
// numbers is bounded by the pending bound on its length, and a shared charge on every
// node would cost more than the object. Larger objects (folded lists, maps, trees,
// long texts) are what a loop copies onto a path pass after pass.
constexpr std::uint64_t kPathChargeFloor = 1024;

// Measures `value` within the nesting bound: its bytes, or QueryResultTooLarge when
// it nests deeper.
Result<std::uint64_t> boundedBytes(const GremlinValue& value) {
  const values::ValueMeasure measured = values::measureValue(value, values::kMaxValueNesting);
  if (measured.tooDeep) return fail(Error::QueryResultTooLarge);
  return measured.bytes;
}

}  // namespace

Result<void> Frame::hold(values::HeldBytes& held, const GremlinValue& value,
                         std::uint64_t copies) const {
  auto bytes = boundedBytes(value);
  if (!bytes) return fail(bytes.error());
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
  values::HeldBytes held;
  KORVANE_TRY_VOID(hold(held, traverser.value));
  // Every node was the newest of some traverser admitted here, so looking at the
  // newest one charges each large object once.
  if (const PathNode* node = traverser.path().get(); node != nullptr && !node->measured) {
    auto bytes = boundedBytes(node->object);
    if (!bytes) return fail(bytes.error());
    if (*bytes >= kPathChargeFloor) KORVANE_TRY_VOID(node->charge.add(shared.budget, *bytes));
    node->measured = true;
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
  for (FlushSlot buffer :
       {FlushSlot::kLoop, FlushSlot::kOrder, FlushSlot::kSample, FlushSlot::kTail}) {
    if (ParkedInput* input = pendingOf(buffer)) return release(*input);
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
    ParkedInput* input = pendingOf(static_cast<FlushSlot>(i));
    if (input == nullptr) continue;
    if (firstBarrier && input->stepIndex() >= firstBarrier->step->index) continue;
    return release(*input);
  }
  if (firstBarrier == nullptr) return false;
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

// Writes "vb" or "eb" and the big-endian id of the result that filled the page.
void writePageBookmark(exec::PagingBookmark& bookmark, const GremlinValue& value) {
  bookmark.paused = true;
  char letter;
  std::uint64_t id;
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    letter = 'v';
    id = vertex->id;
  } else if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
    letter = 'e';
    id = edge->id;
  } else {
    return;
  }
  bookmark.text[0] = letter;
  bookmark.text[1] = 'b';
  for (int i = 0; i < 8; ++i) {
    bookmark.text[2 + i] = static_cast<char>((id >> (56 - 8 * i)) & 0xff);
  }
  bookmark.length = 10;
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
    // The value is in hand now: whatever the step makes of it is charged where it
    // goes (the next entry, a buffer, a result).
    popped.held.clear();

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

Result<void> runFrame(Frame& frame, std::vector<Traverser>& traversers) {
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
        KORVANE_TRY_VOID(frame.hold(entry.held, it->value));
        entry.traverser = *it;
      }
    }
    KORVANE_TRY_VOID(runLoop(frame));
    traversers = std::move(frame.results);
    // The caller holds them now (and charges them again where it keeps them).
    frame.resultsHeld.clear();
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
      budget ? std::move(budget) : std::make_shared<values::QueryBudget>(options.resultByteBudget);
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
                                        bool keepBulk) {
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
  KORVANE_TRY_VOID(runFrame(child, inputs));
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
