#include "engine/exec/interpret_internal.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "engine/exec/dispatch.h"
#include "engine/exec/executor_log.h"
#include "engine/exec/frame.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/value_keys.h"
#include "engine/storage/service.h"
#include "engine/values/step.h"

namespace korvane::exec {

using query::GremlinValue;
using query::Step;
using query::Traverser;
using query::ValueKind;

storage::GraphStore& Frame::graph() { return options.service->graph(); }
bool Frame::hasGraph() const { return options.service != nullptr; }

Result<void> Frame::checkPendingBound() const {
  if (workList.size() > options.maxPendingStates) return fail(Error::QueryResultTooLarge);
  return {};
}

Result<void> Frame::push(Traverser traverser, std::uint64_t stepIndex) {
  WorkingTraverser entry;
  entry.traverser = std::move(traverser);
  entry.stepIndex = stepIndex;
  return pushEntry(std::move(entry));
}

Result<void> Frame::pushEntry(WorkingTraverser entry) {
  KORVANE_TRY_VOID(checkPendingBound());
  workList.push_back(std::move(entry));
  return {};
}

Result<void> Frame::checkLimits() const {
  if (options.shutdownFlag != nullptr && options.shutdownFlag->load(std::memory_order_relaxed)) {
    return fail(Error::ShuttingDown);
  }
  // Elapsed time equal to the limit still runs; one millisecond more does not.
  std::int64_t elapsed = monotonicMillis() - startMillis;
  if (elapsed > 0 && static_cast<std::uint64_t>(elapsed) > options.timeoutMs) {
    return fail(Error::TraversalTimeout);
  }
  return {};
}

namespace {

enum class FlushOutcome { kContinue, kDone };

// Writes "vb" or "eb" and the big-endian id of the result that filled the page.
void writePageBookmark(query::PagingBookmark& bookmark, const GremlinValue& value) {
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

// The first step of the top-level list after the furthest position reached whose
// name is a reducing step, for the empty-input marker.
std::optional<std::uint64_t> markerPosition(const Frame& frame) {
  for (std::uint64_t i = frame.furthestStepIndex + 1; i < frame.steps.size(); ++i) {
    if (korvane::exec::isReducingStep(frame.steps[i].name)) return i;
  }
  return std::nullopt;
}

// Runs when the working list is empty (or a page has filled): releases the first
// parked input that applies, or ends the run. After a page has filled no marker is
// planted: the steps past the cut were not starved of input, only cut off.
Result<FlushOutcome> flush(Frame& frame, bool pageCut) {
  for (FlushSlot buffer : {FlushSlot::kOrder, FlushSlot::kSample, FlushSlot::kTail}) {
    ParkedInput* slot = frame.slotIfAny(buffer);
    if (slot != nullptr && slot->hasInput()) {
      KORVANE_TRY_VOID(slot->release(frame));
      return FlushOutcome::kContinue;
    }
  }
  std::optional<std::uint64_t> firstBarrier;
  if (!frame.keyedBarriers.empty()) firstBarrier = frame.keyedBarriers.begin()->first;
  for (auto i = static_cast<std::size_t>(kFirstReducingSlot); i < kFlushSlotCount; ++i) {
    ParkedInput* slot = frame.slotIfAny(static_cast<FlushSlot>(i));
    if (slot == nullptr || !slot->hasInput()) continue;
    if (firstBarrier && slot->stepIndex() >= *firstBarrier) continue;
    KORVANE_TRY_VOID(slot->release(frame));
    return FlushOutcome::kContinue;
  }
  if (firstBarrier) {
    auto node = frame.keyedBarriers.extract(frame.keyedBarriers.begin());
    auto& parked = node.mapped();
    // Pushed last-arrived first, so the traversers continue in arrival order.
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) {
      KORVANE_TRY_VOID(frame.push(std::move(*it), *firstBarrier + 1));
    }
    return FlushOutcome::kContinue;
  }
  if (!pageCut) {
    if (auto position = markerPosition(frame)) {
      WorkingTraverser marker;
      marker.traverser = query::newTraverser(GremlinValue::null());
      marker.stepIndex = *position;
      marker.isMarker = true;
      KORVANE_TRY_VOID(frame.pushEntry(std::move(marker)));
      return FlushOutcome::kContinue;
    }
  }
  return FlushOutcome::kDone;
}

void recordProfile(Frame& frame, const WorkingTraverser& entry, std::int64_t passStart) {
  if (!frame.state.profileEnabled || entry.scopeSteps != nullptr) return;
  if (entry.stepIndex >= frame.steps.size()) return;
  std::int64_t elapsed = std::max<std::int64_t>(0, monotonicNanos() - passStart);
  frame.state.recordStep(entry.stepIndex, 1, static_cast<std::uint64_t>(elapsed));
}

Result<void> unrecognizedStep(const Step& step) {
  korvane::exec::warnUnrecognizedStep(step.name);
  return fail(Error::UnrecognizedGremlinStep);
}

Result<void> runLoop(Frame& frame) {
  bool pageCut = false;
  bool flushNow = false;
  for (;;) {
    if (frame.workList.empty() || flushNow) {
      flushNow = false;
      auto outcome = flush(frame, pageCut);
      if (!outcome) return fail(outcome.error());
      if (*outcome == FlushOutcome::kDone) return {};
      // After a page cut, released entries run until the next result ends the page.
      continue;
    }
    KORVANE_TRY_VOID(frame.checkLimits());

    WorkingTraverser popped = std::move(frame.workList.back());
    frame.workList.pop_back();
    frame.furthestStepIndex = std::max(frame.furthestStepIndex, popped.stepIndex);
    std::int64_t passStart = frame.state.profileEnabled ? monotonicNanos() : 0;

    std::span<const Step> current =
        popped.scopeSteps ? std::span<const Step>(*popped.scopeSteps) : frame.steps;

    if (popped.stepIndex >= current.size()) {
      if (popped.hasResume) {
        WorkingTraverser resumed;
        resumed.traverser = std::move(popped.traverser);
        resumed.stepIndex = popped.resumeIndex;
        KORVANE_TRY_VOID(frame.pushEntry(std::move(resumed)));
        continue;
      }
      frame.results.push_back(std::move(popped.traverser));
      if (frame.options.pagingBookmark != nullptr && frame.pageResumable) {
        ++frame.resultCount;
        if (frame.resultCount >= frame.options.pageSize) {
          writePageBookmark(*frame.options.pagingBookmark, frame.results.back().value);
          pageCut = true;
          flushNow = true;
        }
      }
      continue;
    }

    const Step& step = current[popped.stepIndex];
    std::size_t mark = frame.workList.size();
    query::StepListRef scope = popped.scopeSteps;
    std::uint64_t resumeIndex = popped.resumeIndex;
    bool hasResume = popped.hasResume;
    std::uint64_t stepIndex = popped.stepIndex;

    const DispatchEntry* entry = findDispatchEntry(step.name);
    if (entry != nullptr && entry->writes && frame.options.readOnlySession) {
      return fail(Error::ReadOnlySession);
    }
    if (entry == nullptr || entry->handler == nullptr) return unrecognizedStep(step);

    StepCall call{frame, popped, current, stepIndex, step};
    auto handled = entry->handler(call);
    if (!handled) {
      if (handled.error() == Error::GremlinFail) {
        popped.stepIndex = stepIndex;
        popped.scopeSteps = scope;
        recordProfile(frame, popped, passStart);
      }
      return fail(handled.error());
    }

    // Outputs of a step inside a nested list stay in that list.
    if (scope != nullptr) {
      for (std::size_t i = mark; i < frame.workList.size(); ++i) {
        WorkingTraverser& out = frame.workList[i];
        if (out.scopeSteps == nullptr && !out.hasResume) {
          out.scopeSteps = scope;
          out.resumeIndex = resumeIndex;
          out.hasResume = hasResume;
        }
      }
    }
    if (frame.state.profileEnabled) {
      WorkingTraverser timing;
      timing.stepIndex = stepIndex;
      timing.scopeSteps = scope;
      recordProfile(frame, timing, passStart);
    }
  }
}

}  // namespace

namespace steps {

Result<void> failStep(StepCall& call) {
  const auto& args = call.step.args;
  std::string_view message = "(no message)";
  if (!args.empty() && args[0].is(ValueKind::kString)) message = args[0].asString();
  korvane::exec::warnFailStep(message);
  return fail(Error::GremlinFail);
}

}  // namespace steps

Result<void> InterpretInternal(query::InterpretOptions& options, std::span<const query::Step> steps,
                               std::vector<query::Traverser>& traversers, std::int64_t startMillis,
                               storage::Transaction txn, query::TraversalState& state) {
  query::logInterpretInternalStarted();
  try {
    Frame frame(options, steps, startMillis, txn, state);
    if (traversers.empty()) {
      frame.emptyInput = true;
      WorkingTraverser start;
      start.traverser = query::newTraverser(GremlinValue::null());
      frame.workList.push_back(std::move(start));
    } else {
      // Pushed last input first, so the inputs run, and finish, in their order.
      frame.workList.reserve(traversers.size());
      for (auto it = traversers.rbegin(); it != traversers.rend(); ++it) {
        WorkingTraverser input;
        input.traverser = *it;
        frame.workList.push_back(std::move(input));
      }
    }
    KORVANE_TRY_VOID(runLoop(frame));
    traversers = std::move(frame.results);
    return {};
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::exec
