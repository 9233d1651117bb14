// Side-effect collections: groupCount and group build one map over every traverser
// that reaches them; aggregate and store keep named lists of values, which cap hands
// out. Group keys are key texts (engine/exec/value_keys.h), so lists and maps are
// keyed by their contents.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exec/interpret_internal.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_keys.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::Traverser;
using query::ValueKind;
using query::ValueMap;

namespace {

// A reducing step that completes with one value at a position of its own choice
// (after the by() steps it consumed).
class PendingResult : public ParkedInput {
 public:
  void mark(std::uint64_t index, std::uint64_t next) {
    pending_ = true;
    index_ = index;
    next_ = next;
  }
  bool hasInput() const override { return pending_; }
  std::uint64_t stepIndex() const override { return index_; }

 protected:
  Result<void> emit(Frame& frame, std::optional<GremlinValue> value) {
    pending_ = false;
    Traverser out = freshWithLoops(frame, value ? std::move(*value) : GremlinValue());
    if (!value) return {};
    return frame.push(std::move(out), next_);
  }

 private:
  bool pending_ = false;
  std::uint64_t index_ = 0;
  std::uint64_t next_ = 0;
};

// The key argument of groupCount and group: the first following by() step, or the
// step's own by(...) argument. Null when there is none.
struct KeyModulator {
  const query::CompiledStep* by = nullptr;
  const GremlinValue* ownArgument = nullptr;
};

KeyModulator keyModulator(const StepCall& call, std::uint32_t byCount) {
  KeyModulator key;
  if (byCount > 0) {
    key.by = &call.traversal[call.index + 1];
  } else if (!call.step.args.empty()) {
    const auto* own = call.step.args[0].getIf<ValueKind::kPredicate>();
    if (own != nullptr && own->name == "by" && !own->args.empty()) key.ownArgument = &own->args[0];
  }
  return key;
}

// The key text of the popped traverser's value; none when its by() yields nothing
// (the traverser is then left out, as Gremlin leaves it out).
Result<std::optional<std::string>> groupKey(StepCall& call, const KeyModulator& key) {
  const Traverser& traverser = call.popped.traverser;
  const GremlinValue& value = traverser.value;
  if (key.ownArgument != nullptr) {
    storage::GraphStore* graph = call.frame.hasGraph() ? &call.frame.graph() : nullptr;
    auto text = byArgumentKeyText(graph, call.frame.txn, value, key.ownArgument);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
  }
  if (key.by == nullptr || key.by->step->args.empty()) {
    return std::optional<std::string>(valueToKeyText(value));
  }
  // The label token keys values that are no element by their own key text.
  if (query::isLabelArgument(key.by->step->args[0]) && !elementOf(value)) {
    return std::optional<std::string>(valueToKeyText(value));
  }
  auto keyed = byValue(call.frame, *key.by, traverser, value);
  if (!keyed) return fail(keyed.error());
  if (!*keyed) return std::optional<std::string>();
  return std::optional<std::string>(valueToKeyText(**keyed));
}

class GroupCountSlot final : public PendingResult {
 public:
  void add(std::string key) {
    if (GremlinValue* count = counts_.find(key)) {
      *count = GremlinValue::ofLong(count->asLong() + 1);
    } else {
      counts_.insert(std::move(key), GremlinValue::ofLong(1));
    }
  }
  Result<void> release(Frame& frame) override {
    ValueMap counts = std::exchange(counts_, ValueMap());
    return emit(frame, GremlinValue(std::move(counts)));
  }

 private:
  ValueMap counts_;
};

// group(): the values of each key in arrival order, keys in order of first
// appearance; the value by() (when there is one) is applied at the flush, over all
// the values of a key, as Gremlin applies it.
class GroupSlot final : public PendingResult {
 public:
  void setValueModulator(const query::CompiledStep* by) { valueBy_ = by; }
  void add(std::string key, Traverser traverser) {
    auto [it, added] = indexOf_.try_emplace(std::move(key), groups_.size());
    if (added) groups_.push_back({it->first, {}});
    groups_[it->second].second.push_back(std::move(traverser));
  }
  Result<void> release(Frame& frame) override {
    auto groups = std::exchange(groups_, {});
    indexOf_.clear();
    ValueMap out;
    for (auto& [key, members] : groups) {
      auto value = reduce(frame, std::move(members));
      if (!value) return fail(value.error());
      if (*value) out.insert(key, std::move(**value));
    }
    return emit(frame, GremlinValue(std::move(out)));
  }

 private:
  Result<std::optional<GremlinValue>> reduce(Frame& frame, std::vector<Traverser> members) {
    std::vector<GremlinValue> values;
    const bool hasArgument = valueBy_ != nullptr && !valueBy_->step->args.empty();
    const query::CompiledTraversal* child = hasArgument ? valueBy_->argumentTraversal(0) : nullptr;
    if (child != nullptr && !query::isLabelArgument(valueBy_->step->args[0])) {
      // A value traversal runs once over the key's values: a reducing end (count,
      // sum, fold ...) gives its one value; any other end gives the list of results.
      auto results = runChild(frame, *child, std::move(members));
      if (!results) return fail(results.error());
      const bool reduces = child->size() > 0 && (*child)[child->size() - 1].info != nullptr &&
                           (*child)[child->size() - 1].info->facts.reduces;
      if (reduces) {
        if (results->empty()) return std::optional<GremlinValue>();
        return std::optional<GremlinValue>(std::move(results->front().value));
      }
      for (auto& result : *results) values.push_back(std::move(result.value));
      return std::optional<GremlinValue>(GremlinValue::ofList(std::move(values)));
    }
    for (auto& member : members) {
      if (!hasArgument) {
        values.push_back(std::move(member.value));
        continue;
      }
      auto mapped = byValue(frame, *valueBy_, member, member.value);
      if (!mapped) return fail(mapped.error());
      if (*mapped) values.push_back(std::move(**mapped));
    }
    return std::optional<GremlinValue>(GremlinValue::ofList(std::move(values)));
  }

  const query::CompiledStep* valueBy_ = nullptr;
  std::vector<std::pair<std::string, std::vector<Traverser>>> groups_;
  std::unordered_map<std::string, std::size_t> indexOf_;
};

// aggregate(): the traversers wait until every one has been collected.
class AggregateSlot final : public ParkedInput {
 public:
  void park(std::uint64_t index, std::uint64_t next, Traverser traverser) {
    index_ = index;
    next_ = next;
    parked_.push_back(std::move(traverser));
  }
  bool hasInput() const override { return !parked_.empty(); }
  std::uint64_t stepIndex() const override { return index_; }
  Result<void> release(Frame& frame) override {
    auto parked = std::exchange(parked_, {});
    // Pushed last first, so they continue in arrival order.
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) {
      KORVANE_TRY_VOID(frame.push(std::move(*it), next_));
    }
    return {};
  }

 private:
  std::uint64_t index_ = 0;
  std::uint64_t next_ = 0;
  std::vector<Traverser> parked_;
};

class CapSlot final : public PendingResult {
 public:
  void setNames(std::vector<std::string> names) { names_ = std::move(names); }
  Result<void> release(Frame& frame) override {
    auto names = std::exchange(names_, {});
    if (names.empty()) return emit(frame, GremlinValue::ofList({}));
    if (names.size() == 1) {
      auto value = sideEffectValue(frame, names[0]);
      return emit(frame, value ? std::move(*value) : GremlinValue::ofList({}));
    }
    ValueMap out;
    for (const auto& name : names) {
      if (auto value = sideEffectValue(frame, name)) out.insert(name, std::move(*value));
    }
    return emit(frame, GremlinValue(std::move(out)));
  }

 private:
  std::vector<std::string> names_;
};

// The value aggregate and store collect: the by() value when a by() follows.
Result<std::optional<GremlinValue>> collectedValue(StepCall& call, std::uint32_t byCount) {
  const Traverser& traverser = call.popped.traverser;
  if (byCount == 0) return std::optional<GremlinValue>(traverser.value);
  return byValue(call.frame, call.traversal[call.index + 1], traverser, traverser.value);
}

const std::string* sideEffectName(const query::Step& step) {
  if (step.args.empty() || !step.args[0].is(ValueKind::kString)) return nullptr;
  return &step.args[0].asString();
}

}  // namespace

Result<void> groupCountStep(StepCall& call) {
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 1);
  auto& slot = call.frame.parked<GroupCountSlot>(call.compiled);
  slot.mark(call.index, call.index + 1 + byCount);
  slot.noteLoops(call.popped.traverser);
  if (call.popped.isMarker) return {};
  auto key = groupKey(call, keyModulator(call, byCount));
  if (!key) return fail(key.error());
  if (*key) slot.add(std::move(**key));
  return {};
}

Result<void> groupStep(StepCall& call) {
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 2);
  // Nothing reaching group() yields nothing.
  if (call.popped.isMarker) return {};
  auto& slot = call.frame.parked<GroupSlot>(call.compiled);
  slot.mark(call.index, call.index + 1 + byCount);
  slot.noteLoops(call.popped.traverser);
  slot.setValueModulator(byCount == 2 ? &call.traversal[call.index + 2] : nullptr);
  auto key = groupKey(call, keyModulator(call, byCount));
  if (!key) return fail(key.error());
  if (*key) slot.add(std::move(**key), std::move(call.popped.traverser));
  return {};
}

Result<void> aggregateStep(StepCall& call) {
  const std::string* name = sideEffectName(call.step);
  if (name == nullptr) return {};
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 1);
  auto value = collectedValue(call, byCount);
  if (!value) return fail(value.error());
  auto& collection = sideEffects(call.frame).collections[*name];
  if (*value) collection.push_back(std::move(**value));
  auto& slot = call.frame.parked<AggregateSlot>(call.compiled);
  slot.park(call.index, call.index + 1 + byCount, std::move(call.popped.traverser));
  return {};
}

Result<void> storeStep(StepCall& call) {
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 1);
  if (const std::string* name = sideEffectName(call.step)) {
    auto value = collectedValue(call, byCount);
    if (!value) return fail(value.error());
    auto& collection = sideEffects(call.frame).collections[*name];
    if (*value) collection.push_back(std::move(**value));
  }
  return call.frame.push(std::move(call.popped.traverser), call.index + 1 + byCount);
}

Result<void> capStep(StepCall& call) {
  std::vector<std::string> names;
  for (const auto& arg : call.step.args) {
    if (arg.is(ValueKind::kString)) names.push_back(arg.asString());
  }
  auto& slot = call.frame.parked<CapSlot>(call.compiled);
  slot.mark(call.index, call.index + 1);
  slot.noteLoops(call.popped.traverser);
  slot.setNames(std::move(names));
  return {};
}

}  // namespace korvane::exec::steps
