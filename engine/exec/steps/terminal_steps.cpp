// Terminal, reducing and stream steps: count, sum, mean, max, min, fold, barrier,
// unfold, inject, constant, identity, toList, iterate and their kin.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/checked_math.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/steps/fold_operator.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/reducers.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

std::int64_t localSize(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kList:
      return static_cast<std::int64_t>(value.get<ValueKind::kList>().items.size());
    case ValueKind::kSet:
      return static_cast<std::int64_t>(value.get<ValueKind::kSet>().items.size());
    case ValueKind::kMap: return static_cast<std::int64_t>(value.get<ValueKind::kMap>().size());
    case ValueKind::kPath:
      return static_cast<std::int64_t>(value.get<ValueKind::kPath>().objects.size());
    case ValueKind::kNullVal: return 0;
    default: return 1;
  }
}

// The popped traverser continues with a new value (its path extended by it).
template <class Slot, class... Args>
Slot& reducerSlot(StepCall& call, Args&&... args) {
  Slot& slot = call.frame.parked<Slot>(call.compiled, std::forward<Args>(args)...);
  slot.mark(call.index);
  return slot;
}

// A reducing step over numbers: sum(local) and its kin reduce the collection in
// hand; the global form parks the value in the step's slot.
Result<void> reduceNumbers(StepCall& call, NumberReduction reduction) {
  if (hasLocalArgument(call.step)) {
    auto reduced = reduceLocal(reduction, call.popped.traverser.value);
    if (!reduced) return fail(reduced.error());
    if (!*reduced) return {};
    return continueWith(call, std::move(**reduced));
  }
  return reducerSlot<NumberSlot>(call, reduction)
      .add(call.popped.traverser.value, call.popped.traverser.bulk);
}

}  // namespace

Result<void> countStep(StepCall& call) {
  if (hasLocalArgument(call.step)) {
    return continueWith(call, GremlinValue::ofLong(localSize(call.popped.traverser.value)));
  }
  auto& slot = reducerSlot<CountReducer>(call);
  if (call.popped.isMarker) return {};
  return slot.add(call.popped.traverser.bulk);
}

Result<void> sumStep(StepCall& call) { return reduceNumbers(call, NumberReduction::kSum); }

Result<void> meanStep(StepCall& call) { return reduceNumbers(call, NumberReduction::kMean); }

Result<void> maxStep(StepCall& call) { return reduceNumbers(call, NumberReduction::kMax); }

Result<void> minStep(StepCall& call) { return reduceNumbers(call, NumberReduction::kMin); }

namespace {

// Operator.sum arrives as the text "sum", a bare sum as a call without arguments.
std::optional<FoldOperator> foldOperatorOf(const GremlinValue& value) {
  if (const auto* text = value.getIf<ValueKind::kString>()) return foldOperatorByName(*text);
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) {
    if (call->args.empty()) return foldOperatorByName(call->name);
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileFold(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<FoldArguments>();
  const auto& args = step.step->args;
  if (args.size() == 2) {
    if (auto op = foldOperatorOf(args[1])) {
      out->seed = args[0];
      out->op = *op;
    } else {
      out->error = Error::UnsupportedGremlinArgument;
    }
  } else if (!args.empty()) {
    out->error = Error::UnsupportedGremlinArgument;
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> foldStep(StepCall& call) {
  const auto& fold = call.compiled.argumentsAs<FoldArguments>();
  if (fold.error) return fail(*fold.error);
  auto& slot = fold.seed ? reducerSlot<FoldReducer>(call, *fold.seed, fold.op)
                         : reducerSlot<FoldReducer>(call);
  if (call.popped.isMarker) return {};
  return slot.add(call.frame, std::move(call.popped.traverser.value), call.popped.traverser.bulk);
}

Result<void> barrierStep(StepCall& call) {
  return call.frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser));
}

Result<void> unfoldStep(StepCall& call) {
  Traverser& base = call.popped.traverser;
  GremlinValue value = std::move(base.value);
  std::vector<GremlinValue>* elements = nullptr;
  switch (value.kind()) {
    case ValueKind::kList: elements = &value.get<ValueKind::kList>().items; break;
    case ValueKind::kSet: elements = &value.get<ValueKind::kSet>().items; break;
    case ValueKind::kPath: elements = &value.get<ValueKind::kPath>().objects; break;
    case ValueKind::kMap: {
      // One single-entry map per entry; pushed last entry first, so the entries
      // continue in insertion order.
      const auto& map = value.get<ValueKind::kMap>();
      for (std::size_t i = map.size(); i-- > 0;) {
        values::ValueMap single;
        single.insertEntryOf(map, i);
        single.markEntry();
        KORVANE_TRY_VOID(call.frame.push(call.frame.derive(base, GremlinValue(std::move(single))),
                                         call.index + 1));
      }
      return {};
    }
    default: return continueWith(call, std::move(value));
  }
  // Pushed last element first, so the elements continue in their order.
  for (auto it = elements->rbegin(); it != elements->rend(); ++it) {
    KORVANE_TRY_VOID(call.frame.push(call.frame.derive(base, std::move(*it)), call.index + 1));
  }
  return {};
}

Result<void> injectStep(StepCall& call) {
  Frame& frame = call.frame;
  const auto& args = call.step.args;
  bool isSource = frame.emptyInput && frame.currentScope() == nullptr && call.index == 0;
  // First in a traversal given input (concat(inject('b')), local(inject(1))), the
  // input goes first, as in Gremlin; the values follow once it has passed (the run
  // plants a marker here before it releases anything parked, flush()).
  // The bare start of a child (union(inject(1))) stands for no input.
  if (leadingInject(frame) == call.index && !call.popped.isMarker) {
    if (call.popped.traverser.start) return {};
    return frame.push(std::move(call.popped.traverser), call.index + 1);
  }
  if (!isSource) {
    // In mid-traversal the stream passes on, and the values join it once per run,
    // ahead of the traverser that first reached the step (or when nothing reached
    // it, at the end of the run). The bare start of a child traversal
    // (union(inject(1), inject(2))) stands for nothing and is not passed on.
    if (!call.popped.isMarker && !call.popped.traverser.start) {
      KORVANE_TRY_VOID(frame.push(std::move(call.popped.traverser), call.index + 1));
    }
    if (!frame.onceDone.insert(&call.compiled).second) return {};
  }
  // Pushed last argument first, so the values continue in argument order.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    KORVANE_TRY_VOID(frame.push(frame.fresh(*it), call.index + 1));
  }
  return {};
}

Result<void> constantStep(StepCall& call) {
  if (call.step.args.empty()) return {};
  return continueWith(call, call.step.args.front());
}

Result<void> passThroughStep(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<void> toListStep(StepCall& call) {
  // The traverser is a result now: it goes to the end of the run's own list, where
  // results are delivered (to the client's sink, or to a child run's caller).
  WorkingTraverser finished;
  finished.traverser = std::move(call.popped.traverser);
  finished.stepIndex = static_cast<std::uint32_t>(call.frame.traversal.size());
  return call.frame.pushEntry(std::move(finished));
}

Result<void> discardStep(StepCall& /*call*/) { return {}; }

}  // namespace korvane::exec::steps
