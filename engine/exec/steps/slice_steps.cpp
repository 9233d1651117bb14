// Slicing and sampling: limit, range, skip, timeLimit and coin decide for each
// traverser as it arrives; tail and sample hold their input until the working list
// runs dry and then release the chosen few. Each step keeps its counter, clock or
// buffer for the whole run, per step (a step inside a repeat body has its own), so
// every traverser that reaches the step counts, in the order the run brings them.
//
// With "local" as the first argument, limit, range, skip, tail and sample cut the
// collection in hand instead of the stream.
//
// Once a limit or range has let its last traverser through, whatever is still on
// its way to it is dropped from the working list at once: `g.V().out().limit(1)` stops
// the scan and the walk that fed it instead of expanding the rest of the graph.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/random_source.h"
#include "engine/exec/slicing.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

// What a step keeps between traversers: never released by the flush.
template <class T>
struct StepMemory final : ParkedInput {
  T data{};
  bool hasInput() const override { return false; }
  std::uint64_t stepIndex() const override { return 0; }
  Result<void> release(Frame& /*frame*/) override { return {}; }
};

template <class T>
T& memoryOf(StepCall& call) {
  return call.frame.parked<StepMemory<T>>(call.compiled).data;
}

std::uint64_t runSeed(const StepCall& call) {
  return static_cast<std::uint64_t>(wallMillis()) ^ static_cast<std::uint64_t>(monotonicNanos()) ^
         reinterpret_cast<std::uintptr_t>(&call.compiled);
}

// One generator per step and run, seeded once.
RandomSource& generatorOf(StepCall& call) {
  auto& slot = memoryOf<std::optional<RandomSource>>(call);
  if (!slot) slot.emplace(runSeed(call));
  return *slot;
}

Result<void> passOn(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<void> passOnValue(StepCall& call, std::optional<GremlinValue> value) {
  if (!value) return {};
  call.popped.traverser.value = std::move(*value);
  return passOn(call);
}

// Whether an entry of the working list can only ever reach position `index` of the
// list `scope` runs (or drop out before it): it runs in that list before the
// position, or in a list nested in it that continues there before the position.
bool feeds(const WorkingTraverser& entry, const ScopeRef& scope, std::uint64_t index) {
  if (entry.scope == scope) return entry.stepIndex <= index;
  for (const Scope* nested = entry.scope.get(); nested != nullptr; nested = nested->outer.get()) {
    if (nested->outer == scope) return nested->resumeIndex <= index;
  }
  return false;
}

// The step will let nothing more through: drop what is still on its way to it. In a
// loop body the step counts each pass afresh, so what feeds its next passes stays.
void stopFeeders(StepCall& call) {
  auto& list = call.frame.workList;
  const ScopeRef& scope = call.frame.currentScope();
  if (scope != nullptr) return;
  std::erase_if(list, [&](const WorkingTraverser& entry) {
    return !entry.isMarker && feeds(entry, scope, call.index);
  });
}

// ---------------------------------------------------------------------------------
// Stream steps.

// Every traverser that reaches the step takes the next positions of the stream, as
// many as its bulk; it goes on with the bulk of those inside the window.
Result<void> rangeGlobal(StepCall& call, const Window& window) {
  auto& arrived = memoryOf<std::uint64_t>(call);
  const std::uint64_t first = arrived;
  const std::uint64_t bulk = call.popped.traverser.bulk;
  arrived = first + bulk < first ? std::numeric_limits<std::uint64_t>::max() : first + bulk;
  if (window.passed(first)) {
    stopFeeders(call);
    return {};
  }
  const std::uint64_t from = std::max(first, window.low);
  const std::uint64_t to = window.high ? std::min(arrived, *window.high) : arrived;
  if (from >= to) return {};
  call.popped.traverser.bulk = to - from;
  KORVANE_TRY_VOID(passOn(call));
  if (window.passed(arrived)) stopFeeders(call);
  return {};
}

// limit(n): the window [0, n); limit(-1) has no end, as range(0, -1) has none.
Result<std::optional<Window>> limitWindow(std::span<const GremlinValue> counts) {
  Window window;
  if (counts.empty()) return std::optional<Window>();
  if (!counts[0].is(ValueKind::kInt) && !counts[0].is(ValueKind::kLong) &&
      !counts[0].is(ValueKind::kDouble)) {
    window.high = 0;
    return std::optional<Window>(window);
  }
  auto bound = readBound(counts[0]);
  if (!bound) return fail(bound.error());
  if (*bound == -1) return std::optional<Window>(window);
  if (*bound < -1) {
    // limit(n) is range(0, n), and Gremlin words it so.
    setErrorDetail(strCat("Not a legal range: [0, ", *bound, "]"));
    return fail(Error::UnsupportedGremlinArgument);
  }
  window.high = static_cast<std::uint64_t>(*bound);
  return std::optional<Window>(window);
}

// ---------------------------------------------------------------------------------
// Buffering steps.

// A traverser a buffering step keeps, its value charged to the query's budget while
// it is kept.
struct KeptTraverser {
  Traverser traverser;
  values::HeldBytes held;
};

// The last `count` arrivals of a tail step.
class TailBuffer final : public ParkedInput {
 public:
  Result<void> add(Frame& frame, Traverser traverser, std::uint64_t count, std::uint64_t index) {
    index_ = index;
    count_ = count;
    values::HeldBytes kept;
    KORVANE_TRY_VOID(frame.hold(kept, traverser.value));
    held_ += traverser.bulk;
    buffer_.push_back(KeptTraverser{std::move(traverser), std::move(kept)});
    // Keep the last `count` traversers that arrived, the oldest kept one cut to the
    // part of its bulk that still counts.
    while (!buffer_.empty() && held_ - buffer_.front().traverser.bulk >= count_) {
      held_ -= buffer_.front().traverser.bulk;
      buffer_.pop_front();
    }
    if (held_ > count_) {
      buffer_.front().traverser.bulk -= held_ - count_;
      held_ = count_;
    }
    return {};
  }
  bool hasInput() const override { return !buffer_.empty(); }
  std::uint64_t stepIndex() const override { return index_; }
  Result<void> release(Frame& frame) override {
    std::deque<KeptTraverser> out = std::exchange(buffer_, {});
    held_ = 0;
    for (KeptTraverser& kept : out) kept.held.clear();
    // Pushed last first, so the kept arrivals continue in arrival order.
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
      KORVANE_TRY_VOID(frame.push(std::move(it->traverser), index_ + 1));
    }
    return {};
  }

 private:
  std::deque<KeptTraverser> buffer_;
  // The bulk the buffer stands for.
  std::uint64_t held_ = 0;
  std::uint64_t count_ = 1;
  std::uint64_t index_ = 0;
};

// A sample step's arrivals: a uniform reservoir of `count`, so memory stays bounded
// by the count however many arrive.
class SampleBuffer final : public ParkedInput {
 public:
  explicit SampleBuffer(std::uint64_t seed) : random(seed) {}
  RandomSource random;

  // A bulked traverser is drawn from as the many traversers it stands for.
  Result<void> add(Frame& frame, Traverser traverser, std::uint64_t count, std::uint64_t next,
                   std::uint64_t index) {
    index_ = index;
    next_ = next;
    const std::uint64_t bulk = traverser.bulk;
    traverser.bulk = 1;
    auto keep = [&]() -> Result<KeptTraverser> {
      KeptTraverser kept{traverser, {}};
      KORVANE_TRY_VOID(frame.hold(kept.held, traverser.value));
      return kept;
    };
    for (std::uint64_t i = 0; i < bulk; ++i) {
      if (i % 1024 == 1023) KORVANE_TRY_VOID(frame.checkLimits());
      ++seen_;
      if (count == 0) continue;
      if (kept_.size() < count) {
        auto kept = keep();
        if (!kept) return fail(kept.error());
        kept_.push_back(std::move(*kept));
        continue;
      }
      const std::uint64_t slot = random.below(seen_);
      if (slot < kept_.size()) {
        kept_[slot].held.clear();
        auto kept = keep();
        if (!kept) return fail(kept.error());
        kept_[slot] = std::move(*kept);
      }
    }
    return {};
  }
  bool hasInput() const override { return seen_ != 0; }
  std::uint64_t stepIndex() const override { return index_; }
  Result<void> release(Frame& frame) override;

 private:
  std::vector<KeptTraverser> kept_;
  std::uint64_t seen_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t index_ = 0;
};

Result<void> SampleBuffer::release(Frame& frame) {
  std::vector<KeptTraverser> out = std::exchange(kept_, {});
  seen_ = 0;
  for (KeptTraverser& kept : out) kept.held.clear();
  // The reservoir keeps early arrivals in arrival order: shuffle what it releases.
  for (std::size_t i = out.size(); i > 1; --i) {
    std::swap(out[i - 1], out[random.below(i)]);
  }
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    KORVANE_TRY_VOID(frame.push(std::move(it->traverser), next_));
  }
  return {};
}

// Up to `count` members of a list chosen at random, in random order.
GremlinValue sampleList(RandomSource& random, std::vector<GremlinValue> items,
                        std::uint64_t count) {
  const std::uint64_t k = std::min<std::uint64_t>(count, items.size());
  for (std::uint64_t s = 0; s < k; ++s) {
    std::swap(items[s], items[s + random.below(items.size() - s)]);
  }
  items.resize(k);
  return GremlinValue::ofList(std::move(items));
}

// The by() steps that follow a step.
std::uint64_t modulatorsAfter(const StepCall& call) {
  std::uint64_t count = 0;
  while (call.index + 1 + count < call.steps.size() &&
         call.traversal[call.index + 1 + count].id == gremlin::StepId::kBy) {
    ++count;
  }
  return count;
}

}  // namespace

Result<void> limitStep(StepCall& call) {
  const SliceArguments args = sliceArguments(call.step.args);
  auto window = limitWindow(args.counts);
  if (!window) return fail(window.error());
  if (!*window) return passOn(call);
  if (!args.local) return rangeGlobal(call, **window);
  return passOnValue(call, sliceLocal(std::move(call.popped.traverser.value), **window));
}

Result<void> rangeStep(StepCall& call) {
  const SliceArguments args = sliceArguments(call.step.args);
  auto window = readWindow(args.counts);
  if (!window) return fail(window.error());
  if (!args.local) return rangeGlobal(call, *window);
  return passOnValue(call, sliceLocal(std::move(call.popped.traverser.value), *window));
}

Result<void> skipStep(StepCall& call) {
  const SliceArguments args = sliceArguments(call.step.args);
  std::int64_t skipped = 0;
  if (!args.counts.empty()) {
    auto bound = readBound(args.counts[0]);
    if (!bound) return fail(bound.error());
    skipped = *bound;
  }
  Window window;
  window.low = skipped < 0 ? 0 : static_cast<std::uint64_t>(skipped);
  if (!args.local) return rangeGlobal(call, window);
  return passOnValue(call, sliceLocal(std::move(call.popped.traverser.value), window));
}

Result<void> timeLimitStep(StepCall& call) {
  std::int64_t limit = 0;
  if (!call.step.args.empty()) {
    auto bound = readBound(call.step.args[0]);
    if (!bound) return fail(bound.error());
    limit = *bound;
  }
  auto& start = memoryOf<std::optional<std::int64_t>>(call);
  const std::int64_t now = monotonicMillis();
  if (!start) start = now;
  if (now - *start >= limit) {
    stopFeeders(call);
    return {};
  }
  return passOn(call);
}

Result<void> coinStep(StepCall& call) {
  double probability = 1.0;
  if (!call.step.args.empty()) {
    const GremlinValue& arg = call.step.args[0];
    switch (arg.kind()) {
      case ValueKind::kInt: probability = arg.asInt(); break;
      case ValueKind::kLong: probability = static_cast<double>(arg.asLong()); break;
      case ValueKind::kDouble: probability = arg.asDouble(); break;
      default: break;
    }
  }
  // A bulked traverser is as many coin tosses; past a hundred the expected share
  // goes on, as Gremlin decides it.
  RandomSource& random = generatorOf(call);
  const std::uint64_t bulk = call.popped.traverser.bulk;
  std::uint64_t kept = 0;
  if (bulk < 100) {
    for (std::uint64_t i = 0; i < bulk; ++i) {
      if (probability > random.uniform()) ++kept;
    }
  } else {
    const double p = probability > 0 ? std::min(probability, 1.0) : 0.0;
    kept =
        static_cast<std::uint64_t>(std::llround(std::min(p * static_cast<double>(bulk), 9.2e18)));
  }
  if (kept == 0) return {};
  call.popped.traverser.bulk = kept;
  return passOn(call);
}

Result<void> tailStep(StepCall& call) {
  const SliceArguments args = sliceArguments(call.step.args);
  std::uint64_t count = 1;
  if (!args.counts.empty()) {
    auto read = readCount(args.counts[0], 1);
    if (!read) return fail(read.error());
    count = *read;
  }
  if (args.local)
    return passOnValue(call, tailLocal(std::move(call.popped.traverser.value), count));
  return call.frame.parked<TailBuffer>(call.compiled)
      .add(call.frame, std::move(call.popped.traverser), count, call.index);
}

Result<void> sampleStep(StepCall& call) {
  const SliceArguments args = sliceArguments(call.step.args);
  std::uint64_t count = 0;
  if (!args.counts.empty()) {
    auto read = readCount(args.counts[0], 0);
    if (!read) return fail(read.error());
    count = *read;
  }
  auto& buffer = call.frame.parked<SampleBuffer>(call.compiled, runSeed(call));
  // A by() after sample is read by no step: the draw is uniform.
  const std::uint64_t next = call.index + 1 + modulatorsAfter(call);
  if (args.local) {
    Traverser& traverser = call.popped.traverser;
    // A set's sample is a list of some of its members, as a list's is.
    std::vector<GremlinValue>* items = nullptr;
    if (traverser.value.is(ValueKind::kList))
      items = &traverser.value.get<ValueKind::kList>().items;
    if (traverser.value.is(ValueKind::kSet)) items = &traverser.value.get<ValueKind::kSet>().items;
    if (items != nullptr && count != 0) {
      traverser.value = sampleList(buffer.random, std::move(*items), count);
    }
    return call.frame.push(std::move(traverser), next);
  }
  return buffer.add(call.frame, std::move(call.popped.traverser), count, next, call.index);
}

}  // namespace korvane::exec::steps
