#include "engine/exec/steps/group_table.h"

#include <utility>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/map_columns.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/step_table.h"
#include "engine/exec/steps/reducers.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_keys.h"
#include "engine/gremlin/step_registry.h"

namespace korvane::exec::steps {

using exec::Traverser;
using gremlin::CompiledTraversal;
using values::GremlinValue;

namespace {

// Steps that treat each traverser on its own: running them once per traverser gives
// what running them over all the traversers of a key gives.
bool perTraverser(const gremlin::CompiledStep& step) {
  const gremlin::StepInfo* info = step.info;
  if (info == nullptr || info->facts.barrier || info->facts.reduces) return false;
  using gremlin::StepId;
  switch (step.id) {
    case StepId::kLimit:
    case StepId::kRange:
    case StepId::kSkip:
    case StepId::kDedup:
    case StepId::kCoin:
    case StepId::kTimeLimit:
    case StepId::kSample:
    case StepId::kTail:
    case StepId::kStore:
    case StepId::kAggregate: return false;
    default: return true;
  }
}

bool allPerTraverser(const CompiledTraversal& traversal, std::size_t end) {
  for (std::size_t i = 0; i < end; ++i) {
    if (!perTraverser(traversal[i])) return false;
  }
  return true;
}

}  // namespace

Result<void> appendCopies(Frame& frame, values::HeldBytes& held, std::vector<GremlinValue>& into,
                          const GremlinValue& value, std::uint64_t bulk) {
  const std::uint64_t bound = frame.options.maxPendingStates;
  if (bulk > bound || into.size() > bound - bulk) return fail(frame.pendingTooLarge());
  KORVANE_TRY_VOID(frame.hold(held, value, bulk));
  for (std::uint64_t i = 0; i < bulk; ++i) into.push_back(value);
  return {};
}

std::unique_ptr<GroupTable> GroupTable::counting() {
  auto table = std::make_unique<GroupTable>();
  table->mode_ = Mode::kCount;
  return table;
}

Result<std::unique_ptr<GroupTable>> GroupTable::grouping(const gremlin::CompiledStep* valueBy) {
  auto table = std::make_unique<GroupTable>();
  table->valueBy_ = valueBy;
  table->mode_ = Mode::kMapped;
  const CompiledTraversal* child =
      valueBy != nullptr && !valueBy->step->args.empty() ? valueBy->argumentTraversal(0) : nullptr;
  // The tokens (by(T.label), by(T.value)) and the columns (by(keys), by(values)) map
  // each value as byValue does, and their values are gathered in a list, as Gremlin
  // folds them; they are no traversal to run.
  const GremlinValue* arg =
      valueBy != nullptr && !valueBy->step->args.empty() ? &valueBy->step->args[0] : nullptr;
  if (child == nullptr || values::isLabelArgument(*arg) || values::tokenName(*arg) ||
      columnOf(*arg)) {
    return table;
  }
  table->child_ = child;
  const std::size_t size = child->size();
  if (size > 0) {
    const gremlin::CompiledStep& last = (*child)[size - 1];
    std::optional<Tail> tail;
    if (!hasLocalArgument(*last.step)) {
      if (isGlobalCount(last)) {
        tail = Tail::kCount;
      } else if (auto reduction = numberReductionOf(last)) {
        tail = Tail::kNumbers;
        table->reduction_ = *reduction;
      } else if ((*child)[size - 1].id == gremlin::StepId::kFold) {
        const auto& fold = (*child)[size - 1].argumentsAs<FoldArguments>();
        if (!fold.error) {
          tail = fold.seed ? Tail::kFoldSeeded : Tail::kFold;
          if (fold.seed) table->seed_ = *fold.seed;
          table->foldOperator_ = fold.op;
        }
      }
    }
    if (tail && allPerTraverser(*child, size - 1)) {
      table->mode_ = Mode::kReduce;
      table->tail_ = *tail;
      if (size > 1) {
        auto prefix = compileTraversal(std::make_shared<const values::StepList>(
            child->steps->begin(), child->steps->end() - 1));
        if (!prefix) return fail(prefix.error());
        table->prefix_ = std::move(*prefix);
      }
      return table;
    }
  }
  table->mode_ = allPerTraverser(*child, size) ? Mode::kCollect : Mode::kDeferred;
  return table;
}

Result<GroupTable::Entry*> GroupTable::entryFor(Frame& frame, const GremlinValue& key) {
  std::string identity = distinctKeyText(key);
  if (auto found = indexOf_.find(identity); found != indexOf_.end()) {
    return &entries_[found->second];
  }
  // The key twice (the entry's and, read as text, the map's) and its identity.
  KORVANE_TRY_VOID(frame.hold(held_, key, 2));
  KORVANE_TRY_VOID(held_.add(frame.budget(), 2 * identity.size() + sizeof(Entry)));
  auto [it, added] = indexOf_.try_emplace(std::move(identity), entries_.size());
  if (added) {
    Entry& entry = entries_.emplace_back();
    entry.key = key;
    if (mode_ == Mode::kReduce && tail_ == Tail::kNumbers) entry.numbers.emplace(reduction_);
    if (mode_ == Mode::kReduce && tail_ == Tail::kFoldSeeded) entry.folded = seed_;
  }
  return &entries_[it->second];
}

Result<void> GroupTable::reduce(Frame& frame, Entry& entry, const GremlinValue& value,
                                std::uint64_t bulk) {
  switch (tail_) {
    case Tail::kCount: {
      auto total = checkedAdd<std::uint64_t>(entry.count, bulk);
      if (!total) return fail(total.error());
      entry.count = *total;
      return {};
    }
    case Tail::kNumbers: return entry.numbers->add(value, bulk);
    case Tail::kFold: return appendCopies(frame, held_, entry.values, value, bulk);
    case Tail::kFoldSeeded:
      // Only addAll makes the folded value grow with what it takes.
      if (foldOperator_ == FoldOperator::kAddAll) KORVANE_TRY_VOID(frame.hold(held_, value, bulk));
      for (std::uint64_t i = 0; i < bulk; ++i) {
        if (i % 1024 == 1023) KORVANE_TRY_VOID(frame.checkLimits());
        auto folded = applyFoldOperator(foldOperator_, std::move(*entry.folded), value);
        if (!folded) return fail(folded.error());
        entry.folded = std::move(*folded);
      }
      return {};
  }
  return {};
}

Result<void> GroupTable::add(Frame& frame, const GremlinValue& key, const Traverser& member) {
  auto found = entryFor(frame, key);
  if (!found) return fail(found.error());
  Entry& entry = **found;
  switch (mode_) {
    case Mode::kCount: {
      auto total = checkedAdd<std::uint64_t>(entry.count, member.bulk);
      if (!total) return fail(total.error());
      entry.count = *total;
      return {};
    }
    case Mode::kMapped: {
      if (valueBy_ == nullptr) {
        return appendCopies(frame, held_, entry.values, member.value, member.bulk);
      }
      auto mapped = byValue(frame, *valueBy_, member, member.value);
      if (!mapped) return fail(mapped.error());
      if (!*mapped) return {};
      return appendCopies(frame, held_, entry.values, **mapped, member.bulk);
    }
    case Mode::kCollect: {
      // Every member runs the traversal (its errors count) and gives its first value;
      // the key keeps the value of the last member that gave one, as Gremlin's group
      // assigns it member by member.
      auto results = runChild(frame, *child_, {member}, 1);
      if (!results) return fail(results.error());
      if (!results->empty()) {
        KORVANE_TRY_VOID(frame.hold(held_, results->front().value));
        entry.values.assign(1, std::move(results->front().value));
      }
      return {};
    }
    case Mode::kReduce: {
      if (!prefix_) return reduce(frame, entry, member.value, member.bulk);
      auto results = runChild(frame, *prefix_, {member});
      if (!results) return fail(results.error());
      for (const Traverser& result : *results) {
        KORVANE_TRY_VOID(reduce(frame, entry, result.value, result.bulk));
      }
      return {};
    }
    case Mode::kDeferred:
      if (entry.members.size() + frame.workList.size() > frame.options.maxPendingStates) {
        return fail(frame.pendingTooLarge());
      }
      KORVANE_TRY_VOID(frame.hold(held_, member.value));
      entry.members.push_back(member);
      return {};
  }
  return {};
}

Result<std::optional<GremlinValue>> GroupTable::finish(Frame& frame, const Entry& entry) const {
  switch (mode_) {
    case Mode::kCount:
      if (entry.count > static_cast<std::uint64_t>(INT64_MAX)) {
        setErrorDetail("long overflow");
        return fail(Error::Overflow);
      }
      return std::optional<GremlinValue>(
          GremlinValue::ofLong(static_cast<std::int64_t>(entry.count)));
    case Mode::kMapped: return std::optional<GremlinValue>(GremlinValue::ofList(entry.values));
    // A key whose members gave nothing has no value and is left out.
    case Mode::kCollect:
      if (entry.values.empty()) return std::optional<GremlinValue>();
      return std::optional<GremlinValue>(entry.values.front());
    case Mode::kReduce:
      switch (tail_) {
        case Tail::kCount:
          if (entry.count > static_cast<std::uint64_t>(INT64_MAX)) {
            setErrorDetail("long overflow");
            return fail(Error::Overflow);
          }
          return std::optional<GremlinValue>(
              GremlinValue::ofLong(static_cast<std::int64_t>(entry.count)));
        // No number reached the reduction: the key has no value and is left out.
        case Tail::kNumbers: return entry.numbers->result();
        case Tail::kFold: return std::optional<GremlinValue>(GremlinValue::ofList(entry.values));
        case Tail::kFoldSeeded: return entry.folded;
      }
      return std::optional<GremlinValue>();
    case Mode::kDeferred: {
      // The value traversal runs once over all the key's members and the key takes
      // its first result: the one value of a reducing end, else the first value it
      // gave. A key it gave nothing for is left out.
      auto results = runChild(frame, *child_, entry.members, 0, /*keepBulk=*/true);
      if (!results) return fail(results.error());
      if (results->empty()) return std::optional<GremlinValue>();
      return std::optional<GremlinValue>(std::move(results->front().value));
    }
  }
  return std::optional<GremlinValue>();
}

Result<GremlinValue> GroupTable::value(Frame& frame) const {
  values::ValueMap out;
  for (const Entry& entry : entries_) {
    auto value = finish(frame, entry);
    if (!value) return fail(value.error());
    if (*value) insertValueKey(out, entry.key, std::move(**value));
  }
  return GremlinValue(std::move(out));
}

void GroupTable::clear() {
  entries_.clear();
  indexOf_.clear();
  held_.clear();
}

}  // namespace korvane::exec::steps
