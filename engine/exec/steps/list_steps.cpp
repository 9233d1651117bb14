// List steps: combine, conjoin, difference, disjunct, intersect, product and merge
// build a new value from the current collection and a second one given as argument;
// all and any test the elements of the current list against a predicate.
//
// The set steps compare members by content: lists and maps are the same member only
// when their contents are, the int 1 and the text "1" are different members, and 1,
// 1L and 1.0 are one member (as they are one key everywhere else).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/gremlin_type_names.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/value_keys.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/value_size.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

namespace {

// The members of a list, set or path (a path is the list of its objects); null for
// any other value.
const std::vector<GremlinValue>* membersOf(const GremlinValue& value) {
  if (const auto* list = value.getIf<ValueKind::kList>()) return &list->items;
  if (const auto* set = value.getIf<ValueKind::kSet>()) return &set->items;
  if (const auto* path = value.getIf<ValueKind::kPath>()) return &path->objects;
  return nullptr;
}

// The refusals carry Gremlin's words for them: which of the step's two collections
// was wrong, and what it was instead.
Result<void> refuseInput(const StepCall& call, const GremlinValue& value) {
  if (value.is(ValueKind::kNullVal)) {
    setErrorDetail(strCat("Incoming traverser for ", call.step.name, " step can't be null."));
  } else {
    setErrorDetail(strCat(call.step.name,
                          " step can only take an array or an Iterable type for incoming "
                          "traversers, encountered class ",
                          gremlinClassName(value)));
  }
  return fail(Error::InvalidType);
}

// `argument` is none when a traversal argument yielded nothing.
Result<void> refuseArgument(const StepCall& call, const std::optional<GremlinValue>& argument) {
  const bool traversal = call.compiled.argumentTraversal(0) != nullptr;
  if (!argument || argument->is(ValueKind::kNullVal)) {
    setErrorDetail(traversal
                       ? strCat("Provided traversal argument for ", call.step.name,
                                " step must yield an iterable type, not null")
                       : strCat("Argument provided for ", call.step.name, " step can't be null."));
  } else if (traversal) {
    setErrorDetail(strCat("Provided traversal argument for ", call.step.name,
                          " step must yield an iterable type, encountered class ",
                          gremlinClassName(*argument)));
  } else if (argument->is(ValueKind::kMap) && call.compiled.id == gremlin::StepId::kMerge) {
    setErrorDetail(strCat(call.step.name,
                          " step type mismatch: expected argument to be Iterable but got Map"));
  } else {
    setErrorDetail(strCat(call.step.name,
                          " step can only take an array or an Iterable as an argument, "
                          "encountered class ",
                          gremlinClassName(*argument)));
  }
  return fail(Error::InvalidType);
}

// The identity of a member (value_order.h): a text never meets the key of a number
// or a boolean, and numbers of equal value are one key.
std::string memberKey(const GremlinValue& value) { return distinctKeyText(value); }

class KeySet {
 public:
  KeySet() = default;
  explicit KeySet(const std::vector<GremlinValue>& members) {
    for (const auto& member : members) keys_.insert(memberKey(member));
  }
  bool contains(const GremlinValue& value) const { return keys_.contains(memberKey(value)); }
  // Adds the key of `value`; false when it was already there.
  bool add(const GremlinValue& value) { return keys_.insert(memberKey(value)).second; }

 private:
  std::unordered_set<std::string> keys_;
};

// The step's first argument for this traverser: a constant as it stands, or the first
// result of a traversal (none when it yields nothing).
Result<std::optional<GremlinValue>> collectionArgument(StepCall& call) {
  if (call.step.args.empty()) return std::optional<GremlinValue>();
  if (call.compiled.argumentTraversal(0) == nullptr) {
    return std::optional<GremlinValue>(call.step.args[0]);
  }
  return evalArgumentForTraverser(call.frame, call.popped.traverser, call.step.args[0],
                                  call.compiled.argumentTraversal(0));
}

// The building steps over two collections: `build` makes the new value from the
// current members and the argument's. Any other value or argument is InvalidType.
//
// `bytes` estimates what the build makes from the two member lists: a build that
// multiplies what it is given is charged to the query's budget before it starts.
template <class Build, class Bytes>
Result<void> buildFromCollections(StepCall& call, Build build, Bytes bytes) {
  const GremlinValue& value = call.popped.traverser.value;
  const std::vector<GremlinValue>* current = membersOf(value);
  if (current == nullptr) return refuseInput(call, value);
  auto argument = collectionArgument(call);
  if (!argument) return fail(argument.error());
  const std::vector<GremlinValue>* other = *argument ? membersOf(**argument) : nullptr;
  if (other == nullptr) return refuseArgument(call, *argument);
  values::HeldBytes building;
  auto estimate = bytes(*current, *other);
  if (!estimate) return fail(Error::QueryResultTooLarge);
  KORVANE_TRY_VOID(building.add(call.frame.budget(), *estimate));
  GremlinValue built = build(*current, *other);
  // Charged again as it is pushed.
  building.clear();
  return continueWith(call, std::move(built));
}

// The builds that only copy what they are given are charged as they are pushed.
template <class Build>
Result<void> buildFromCollections(StepCall& call, Build build) {
  return buildFromCollections(call, build,
                              [](const auto&, const auto&) { return Result<std::uint64_t>(0); });
}

std::uint64_t membersBytes(const std::vector<GremlinValue>& members) {
  std::uint64_t total = 0;
  for (const auto& member : members) total += values::approximateValueBytes(member);
  return total;
}

}  // namespace

Result<void> combineStep(StepCall& call) {
  return buildFromCollections(call, [](const auto& current, const auto& other) {
    std::vector<GremlinValue> out;
    out.reserve(current.size() + other.size());
    out.insert(out.end(), current.begin(), current.end());
    out.insert(out.end(), other.begin(), other.end());
    return GremlinValue::ofList(std::move(out));
  });
}

Result<void> conjoinStep(StepCall& call) {
  const std::vector<GremlinValue>* members = membersOf(call.popped.traverser.value);
  const auto& args = call.step.args;
  if (members == nullptr) return refuseInput(call, call.popped.traverser.value);
  if (args.empty() || !args[0].is(ValueKind::kString)) {
    setErrorDetail("conjoin() takes the text to join the members with");
    return fail(Error::UnsupportedGremlinArgument);
  }
  const std::string& delimiter = args[0].asString();
  std::string out;
  bool first = true;
  for (const auto& member : *members) {
    // A null contributes neither text nor delimiter.
    if (member.is(ValueKind::kNullVal)) continue;
    if (!first) out += delimiter;
    first = false;
    out += valueToKeyText(member);
  }
  return continueWith(call, GremlinValue::ofString(std::move(out)));
}

Result<void> differenceStep(StepCall& call) {
  return buildFromCollections(call, [](const auto& current, const auto& other) {
    const KeySet excluded(other);
    KeySet seen;
    values::Set out;
    for (const auto& member : current) {
      if (!excluded.contains(member) && seen.add(member)) out.items.push_back(member);
    }
    return GremlinValue(std::move(out));
  });
}

Result<void> disjunctStep(StepCall& call) {
  return buildFromCollections(call, [](const auto& current, const auto& other) {
    const KeySet inCurrent(current);
    const KeySet inOther(other);
    KeySet seen;
    values::Set out;
    for (const auto& member : current) {
      if (!inOther.contains(member) && seen.add(member)) out.items.push_back(member);
    }
    for (const auto& member : other) {
      if (!inCurrent.contains(member) && seen.add(member)) out.items.push_back(member);
    }
    return GremlinValue(std::move(out));
  });
}

Result<void> intersectStep(StepCall& call) {
  // In the argument's order, with the argument's members.
  return buildFromCollections(call, [](const auto& current, const auto& other) {
    const KeySet inCurrent(current);
    KeySet seen;
    values::Set out;
    for (const auto& member : other) {
      if (inCurrent.contains(member) && seen.add(member)) out.items.push_back(member);
    }
    return GremlinValue(std::move(out));
  });
}

Result<void> productStep(StepCall& call) {
  return buildFromCollections(
      call,
      [](const auto& current, const auto& other) {
        std::vector<GremlinValue> out;
        out.reserve(current.size() * other.size());
        for (const auto& a : current) {
          for (const auto& b : other) out.push_back(GremlinValue::ofList({a, b}));
        }
        return GremlinValue::ofList(std::move(out));
      },
      // Every member of one list is copied once per member of the other, each pair
      // in a list of its own.
      [](const auto& current, const auto& other) -> Result<std::uint64_t> {
        auto pairs = checkedMul<std::uint64_t>(current.size(), other.size());
        auto left = checkedMul<std::uint64_t>(membersBytes(current), other.size());
        auto right = checkedMul<std::uint64_t>(membersBytes(other), current.size());
        if (!pairs || !left || !right) return fail(Error::Overflow);
        auto cells = checkedMul<std::uint64_t>(*pairs, 3 * sizeof(GremlinValue));
        if (!cells) return fail(Error::Overflow);
        auto sum = checkedAdd<std::uint64_t>(*left, *right);
        if (!sum) return fail(Error::Overflow);
        return checkedAdd<std::uint64_t>(*sum, *cells);
      });
}

Result<void> mergeStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  if (const auto* map = value.getIf<ValueKind::kMap>()) {
    auto argument = collectionArgument(call);
    if (!argument) return fail(argument.error());
    if (!*argument || !(*argument)->is(ValueKind::kMap)) {
      setErrorDetail(
          strCat("merge step expected provided argument to evaluate to a Map, "
                 "encountered class ",
                 *argument ? gremlinClassName(**argument) : "null"));
      return fail(Error::InvalidType);
    }
    // A key already present keeps its first position and takes the new value.
    values::ValueMap out = *map;
    const auto& more = (*argument)->get<ValueKind::kMap>();
    for (std::size_t i = 0; i < more.size(); ++i) out.insertEntryOf(more, i);
    return continueWith(call, GremlinValue(std::move(out)));
  }
  return buildFromCollections(call, [](const auto& current, const auto& other) {
    KeySet seen;
    values::Set out;
    for (const auto* members : {&current, &other}) {
      for (const auto& member : *members) {
        if (seen.add(member)) out.items.push_back(member);
      }
    }
    return GremlinValue(std::move(out));
  });
}

Result<void> memberTestStep(StepCall& call) {
  const gremlin::StepId id = call.compiled.id;
  const auto& args = call.step.args;
  // none() without a predicate is the older name of discard(): nothing goes on.
  if (id == gremlin::StepId::kNone && args.empty()) return {};
  // A list or a set (what dedup(local) gives); a path is no collection here.
  const GremlinValue& value = call.popped.traverser.value;
  if (!value.is(ValueKind::kList) && !value.is(ValueKind::kSet)) return {};
  const std::vector<GremlinValue>* members = membersOf(value);
  std::optional<values::Predicate> predicate;
  if (!args.empty()) {
    auto checked = checkedPredicateOf(args[0]);
    if (!checked) return fail(checked.error());
    predicate = std::move(*checked);
  }
  // all holds when no member fails, none when no member matches, any when one does.
  // Without a predicate there is nothing to test: all and none hold, any does not.
  const bool any = id == gremlin::StepId::kAny;
  if (!predicate) return any ? Result<void>() : passUnchanged(call);
  // The answer a member decides alone: a match for any and none, a miss for all.
  const bool deciding = id != gremlin::StepId::kAll;
  for (const auto& member : *members) {
    const bool matches = matchesPredicateValue(*predicate, storedFormOf(member));
    if (matches != deciding) continue;
    return any ? passUnchanged(call) : Result<void>();
  }
  return any ? Result<void>() : passUnchanged(call);
}

}  // namespace korvane::exec::steps
