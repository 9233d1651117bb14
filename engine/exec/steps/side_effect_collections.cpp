// Side-effect collections: groupCount and group build one map over every traverser
// that reaches them (named, group('a'), they fill a side effect and let traversers
// pass); aggregate and store keep named lists of values; cap hands them out. Group
// keys keep their kind and are told apart by their contents (engine/exec/value_keys.h),
// so lists and maps are keyed by what they hold.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exec/interpret_internal.h"
#include "engine/exec/steps/group_table.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_keys.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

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
    if (!value) return {};
    return frame.push(freshInIteration(frame, std::move(*value)), next_);
  }

 private:
  bool pending_ = false;
  std::uint64_t index_ = 0;
  std::uint64_t next_ = 0;
};

// The key argument of groupCount and group: the first following by() step, or the
// step's own by(...) argument. Null when there is none.
struct KeyModulator {
  const gremlin::CompiledStep* by = nullptr;
  const GremlinValue* ownArgument = nullptr;
};

KeyModulator keyModulator(const StepCall& call, std::uint32_t byCount) {
  KeyModulator key;
  if (byCount > 0) {
    key.by = &call.traversal[call.index + 1];
  } else if (!call.step.args.empty()) {
    // groupCount(by(x)): the call compiled to the one step by(x).
    const auto* own = call.step.args[0].getIf<ValueKind::kPredicate>();
    const gremlin::CompiledTraversal* called = call.compiled.argumentTraversal(0);
    if (own != nullptr && !own->args.empty() && called != nullptr && called->size() > 0 &&
        (*called)[0].id == gremlin::StepId::kBy) {
      key.ownArgument = &own->args[0];
    }
  }
  return key;
}

// groupCount(by(x)) written in one step: the label for the label token, a stored
// property for a text (the element itself when it has none), the value otherwise.
Result<GremlinValue> ownArgumentKey(StepCall& call, const GremlinValue& value,
                                    const GremlinValue& argument) {
  auto element = elementOf(value);
  if (values::isLabelArgument(argument)) {
    return element ? GremlinValue::ofString(*element->label) : value;
  }
  if (argument.is(ValueKind::kString) && element && call.frame.hasGraph()) {
    auto stored =
        readElementProperty(call.frame.graph(), call.frame.txn, value, argument.asString());
    if (!stored) return fail(stored.error());
    if (*stored) return std::move(**stored);
  }
  return value;
}

// The key of the popped traverser's value; none when its by() yields nothing (the
// traverser is then left out, as Gremlin leaves it out).
Result<std::optional<GremlinValue>> groupKey(StepCall& call, const KeyModulator& key) {
  const Traverser& traverser = call.popped.traverser;
  const GremlinValue& value = traverser.value;
  if (key.ownArgument != nullptr) {
    auto own = ownArgumentKey(call, value, *key.ownArgument);
    if (!own) return fail(own.error());
    return std::optional<GremlinValue>(std::move(*own));
  }
  if (key.by == nullptr || key.by->step->args.empty()) return std::optional<GremlinValue>(value);
  // The label token keys values that are no element by themselves.
  if (values::isLabelArgument(key.by->step->args[0]) && !elementOf(value)) {
    return std::optional<GremlinValue>(value);
  }
  return byValue(call.frame, *key.by, traverser, value);
}

// An anonymous group() or groupCount(): its table, completed with one map once its
// input is complete.
class GroupSlot final : public PendingResult {
 public:
  std::unique_ptr<GroupTable> table;
  Result<void> release(Frame& frame) override {
    if (!table) return emit(frame, GremlinValue(ValueMap()));
    auto value = table->value(frame);
    if (!value) return fail(value.error());
    table->clear();
    return emit(frame, std::move(*value));
  }
};

// aggregate() and the named group(): the traversers wait until every one has been
// collected, so that what reads the side effect after them (select('a'), where())
// sees it whole, as in Gremlin.
class AggregateSlot final : public ParkedInput {
 public:
  Result<void> park(Frame& frame, std::uint64_t index, std::uint64_t next, Traverser traverser) {
    index_ = index;
    next_ = next;
    KORVANE_TRY_VOID(frame.hold(held, traverser.value));
    parked_.push_back(std::move(traverser));
    return {};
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

// The side-effect name a step was given (group('a')), when it was given one.
const std::string* sideEffectName(const values::Step& step) {
  if (step.args.empty() || !step.args[0].is(ValueKind::kString)) return nullptr;
  return &step.args[0].asString();
}

// Files the popped traverser in the table of a group or groupCount step: its own
// (anonymous) or the query's side effect of its name. `make` builds the table.
template <class Make>
Result<void> fileInGroup(StepCall& call, std::uint32_t byCount, Make make) {
  const std::uint64_t next = call.index + 1 + byCount;
  const std::string* name = sideEffectName(call.step);
  GroupTable* table = nullptr;
  if (name != nullptr) {
    auto& owned = sideEffects(call.frame).groups[*name];
    if (!owned) {
      auto made = make();
      if (!made) return fail(made.error());
      owned = std::move(*made);
    }
    table = owned.get();
  } else {
    auto& slot = call.frame.parked<GroupSlot>(call.compiled);
    slot.mark(call.index, next);
    if (call.popped.isMarker) return {};
    if (!slot.table) {
      auto made = make();
      if (!made) return fail(made.error());
      slot.table = std::move(*made);
    }
    table = slot.table.get();
  }
  if (call.popped.isMarker) return {};
  auto key = groupKey(call, keyModulator(call, std::min<std::uint32_t>(byCount, 1)));
  if (!key) return fail(key.error());
  if (*key) KORVANE_TRY_VOID(table->add(call.frame, **key, call.popped.traverser));
  // The named form is a side effect: the traverser goes on once the table is whole.
  if (name != nullptr) {
    auto& parked = call.frame.parked<AggregateSlot>(call.compiled);
    return parked.park(call.frame, call.index, next, std::move(call.popped.traverser));
  }
  return {};
}

class CapSlot final : public PendingResult {
 public:
  void setNames(std::vector<std::string> names) { names_ = std::move(names); }
  Result<void> release(Frame& frame) override {
    auto names = std::exchange(names_, {});
    if (names.empty()) return emit(frame, GremlinValue::ofList({}));
    if (names.size() == 1) {
      auto value = sideEffectValue(frame, names[0]);
      if (!value) return fail(value.error());
      return emit(frame, *value ? std::move(**value) : GremlinValue::ofList({}));
    }
    ValueMap out;
    for (const auto& name : names) {
      auto value = sideEffectValue(frame, name);
      if (!value) return fail(value.error());
      if (*value) out.insert(name, std::move(**value));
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

}  // namespace

Result<void> groupCountStep(StepCall& call) {
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 1);
  return fileInGroup(call, byCount, []() -> Result<std::unique_ptr<GroupTable>> {
    return GroupTable::counting();
  });
}

Result<void> groupStep(StepCall& call) {
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 2);
  const gremlin::CompiledStep* valueBy = byCount == 2 ? &call.traversal[call.index + 2] : nullptr;
  return fileInGroup(call, byCount, [valueBy] { return GroupTable::grouping(valueBy); });
}

Result<void> aggregateStep(StepCall& call) {
  // aggregate(local, 'x') is store('x'): it collects as traversers pass.
  const auto& args = call.step.args;
  const bool scoped = args.size() == 2 && args[0].is(ValueKind::kString);
  if (scoped && args[0].asString() == "local") return storeStep(call);
  const GremlinValue* named = scoped ? &args[1] : (args.empty() ? nullptr : &args[0]);
  if (named == nullptr || !named->is(ValueKind::kString)) return {};
  const std::string& name = named->asString();
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 1);
  auto value = collectedValue(call, byCount);
  if (!value) return fail(value.error());
  SideEffectStore& store = sideEffects(call.frame);
  auto& collection = store.collections[name];
  if (*value) {
    KORVANE_TRY_VOID(
        appendCopies(call.frame, store.held, collection, **value, call.popped.traverser.bulk));
  }
  auto& slot = call.frame.parked<AggregateSlot>(call.compiled);
  return slot.park(call.frame, call.index, call.index + 1 + byCount,
                   std::move(call.popped.traverser));
}

Result<void> storeStep(StepCall& call) {
  const std::uint32_t byCount =
      std::min<std::uint32_t>(followingByCount(call.traversal, call.index), 1);
  const auto& args = call.step.args;
  const GremlinValue* named = args.empty() ? nullptr : &args.back();
  if (named != nullptr && named->is(ValueKind::kString)) {
    auto value = collectedValue(call, byCount);
    if (!value) return fail(value.error());
    SideEffectStore& store = sideEffects(call.frame);
    auto& collection = store.collections[named->asString()];
    if (*value) {
      KORVANE_TRY_VOID(
          appendCopies(call.frame, store.held, collection, **value, call.popped.traverser.bulk));
    }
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
  slot.setNames(std::move(names));
  return {};
}

}  // namespace korvane::exec::steps
