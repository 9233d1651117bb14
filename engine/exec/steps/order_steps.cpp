// order: sorts the traversers that reach it (or, with "local", the collection each
// one holds) by the keys its by() modulators name, each ascending, descending or
// shuffled. Global order is a barrier: it holds its input until the working list has
// run dry, then releases it sorted. A limit or range right after the modulators
// bounds the sort: only the first n records (n the limit, or the range's end) are
// ever kept, in a heap whose worst record each candidate is compared with before it
// is kept, so a top-n over a large input neither holds nor sorts all of it, and a
// candidate that cannot make the cut costs one comparison. A limit is answered by the
// sort itself; a range still runs on the records kept.
//
// Keys compare with compareForOrder (engine/exec/ordering.h); records whose keys
// are all equal keep their arrival order. A traverser for which a modulator yields
// no key (an element without the property, a child traversal without a result) is
// left out. A shuffled key is a random number drawn at arrival, so by(shuffle)
// alone gives a random order and after other keys breaks their ties at random.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/ordering.h"
#include "engine/exec/random_source.h"
#include "engine/exec/slicing.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

// What one by() keys on.
struct Modulator {
  enum class Key : std::uint8_t {
    kValue,
    kText,
    kId,
    kLabel,
    kKeys,
    kValues,
    kTraversal,
    kConstant
  };
  Key key = Key::kValue;
  OrderToken direction = OrderToken::kAsc;
  const GremlinValue* argument = nullptr;
  const gremlin::CompiledTraversal* traversal = nullptr;
};

// A token written bare (by(keys)) arrives as an argument-less call; a text is a
// property key, 'label' and 'id' too.
std::optional<Modulator::Key> tokenKey(const GremlinValue& arg) {
  if (arg.is(ValueKind::kString)) return Modulator::Key::kText;
  const auto* call = arg.getIf<ValueKind::kPredicate>();
  if (call == nullptr || !call->args.empty()) return std::nullopt;
  const std::string_view name = call->name;
  if (name == "id") return Modulator::Key::kId;
  if (name == "label") return Modulator::Key::kLabel;
  if (name == "keys") return Modulator::Key::kKeys;
  if (name == "values") return Modulator::Key::kValues;
  return std::nullopt;
}

Modulator modulatorOf(const gremlin::CompiledStep& by) {
  Modulator out;
  const auto& args = by.step->args;
  if (args.empty()) return out;
  if (auto token = orderTokenOf(args[0]); token && args.size() == 1) {
    out.direction = *token;
    return out;
  }
  out.argument = &args[0];
  if (auto key = tokenKey(args[0])) {
    out.key = *key;
  } else if ((out.traversal = by.argumentTraversal(0)) != nullptr) {
    out.key = Modulator::Key::kTraversal;
  } else {
    out.key = Modulator::Key::kConstant;
  }
  if (args.size() >= 2) {
    if (auto token = orderTokenOf(args[1])) out.direction = *token;
  }
  return out;
}

// The order step's modulators and where its output continues.
struct OrderShape {
  std::vector<Modulator> modulators;
  std::vector<std::uint8_t> descending;
  bool local = false;
  std::uint64_t next = 0;
  // The most traversers that can pass the limit or range after the step: no more
  // records than this are kept.
  std::optional<std::uint64_t> limit;
};

Result<OrderShape> shapeOf(const StepCall& call) {
  OrderShape shape;
  for (const auto& arg : call.step.args) {
    if (arg.is(ValueKind::kString) && arg.asString() == "local") shape.local = true;
  }
  std::uint64_t at = call.index + 1;
  while (at < call.traversal.size() && call.traversal[at].id == gremlin::StepId::kBy) {
    shape.modulators.push_back(modulatorOf(call.traversal[at]));
    ++at;
  }
  if (shape.modulators.empty()) shape.modulators.emplace_back();
  for (const auto& modulator : shape.modulators) {
    shape.descending.push_back(modulator.direction == OrderToken::kDesc ? 1 : 0);
  }
  if (!shape.local && at < call.traversal.size() &&
      call.traversal[at].id == gremlin::StepId::kRange) {
    // range(low, high) runs on the first `high` records; a range the step refuses, or
    // one without an end, bounds nothing.
    const SliceArguments rangeArgs = sliceArguments(call.steps[at].args);
    if (!rangeArgs.local) {
      auto window = readWindow(rangeArgs.counts);
      if (window && window->high) shape.limit = window->high;
    }
  } else if (!shape.local && at < call.traversal.size() &&
             call.traversal[at].id == gremlin::StepId::kLimit) {
    const SliceArguments limitArgs = sliceArguments(call.steps[at].args);
    // limit(-1) cuts nothing: it is left to run on its own.
    const bool endless = !limitArgs.counts.empty() && limitArgs.counts[0].is(ValueKind::kInt) &&
                         limitArgs.counts[0].asInt() < 0;
    if (!limitArgs.local && !endless) {
      if (!limitArgs.counts.empty()) {
        auto count = readCount(limitArgs.counts[0], 0);
        if (!count) return fail(count.error());
        shape.limit = *count;
      }
      ++at;
    }
  }
  shape.next = at;
  return shape;
}

// The key of one single-entry map under by(keys) or by(values); a larger map gives
// the list of its keys or values.
GremlinValue mapColumn(const values::ValueMap& map, bool keys) {
  if (map.size() == 1) return keys ? map.keyAt(0) : map.entries().front().second;
  std::vector<GremlinValue> column;
  for (std::size_t i = 0; i < map.size(); ++i) {
    column.push_back(keys ? map.keyAt(i) : map.entries()[i].second);
  }
  return GremlinValue::ofList(std::move(column));
}

// The property `key` of an element. A vertex's numbers and booleans come through the
// query's reader for the key (resolved once, not per vertex); anything else is read
// as the property steps read it.
Result<std::optional<GremlinValue>> elementKey(Frame& frame, const GremlinValue& value,
                                               const ElementRef& element, const std::string& key) {
  KORVANE_TRY_VOID(frame.requireGraph());
  if (element.isVertex) {
    auto reader = frame.propertyReader(key);
    if (!reader) return fail(reader.error());
    if (*reader != nullptr) {
      auto stored = (*reader)->read(element.id);
      if (!stored) return fail(stored.error());
      if (!*stored) return std::optional<GremlinValue>();
      const storage::PropertyValue& found = **stored;
      if (found.isIntegral())
        return std::optional<GremlinValue>(GremlinValue::ofLong(found.asInt()));
      if (found.isReal()) {
        return std::optional<GremlinValue>(GremlinValue::ofDouble(found.asDouble()));
      }
      if (found.kind() == storage::PropertyKind::kBoolean) {
        return std::optional<GremlinValue>(GremlinValue::ofBool(found.asBool()));
      }
    }
  }
  return readElementProperty(frame.graph(), frame.txn, value, key);
}

// The sort key of `traverser` under one modulator; none drops the traverser.
Result<std::optional<GremlinValue>> keyOf(Frame& frame, RandomSource& random,
                                          const Traverser& traverser, const Modulator& modulator) {
  using Key = Modulator::Key;
  if (modulator.direction == OrderToken::kShuffle && modulator.key == Key::kValue) {
    return std::optional<GremlinValue>(
        GremlinValue::ofLong(static_cast<std::int64_t>(random.next())));
  }
  const GremlinValue& value = traverser.value;
  const auto element = elementOf(value);
  const auto* map = value.getIf<ValueKind::kMap>();
  std::optional<GremlinValue> key;
  switch (modulator.key) {
    case Key::kValue: key = value; break;
    case Key::kConstant: key = *modulator.argument; break;
    case Key::kId:
      if (element) key = GremlinValue::ofLong(static_cast<std::int64_t>(element->id));
      break;
    case Key::kLabel:
      if (element) key = GremlinValue::ofString(*element->label);
      break;
    case Key::kKeys:
    case Key::kValues:
      if (map) {
        key = mapColumn(*map, modulator.key == Key::kKeys);
        break;
      }
      [[fallthrough]];
    case Key::kText: {
      const std::string& name = modulator.argument->is(ValueKind::kString)
                                    ? modulator.argument->asString()
                                    : modulator.argument->get<ValueKind::kPredicate>().name;
      if (map) {
        if (const GremlinValue* found = map->find(name)) key = *found;
      } else if (element) {
        auto read = elementKey(frame, value, *element, name);
        if (!read) return fail(read.error());
        key = std::move(*read);
      }
      break;
    }
    case Key::kTraversal: {
      auto result =
          evalArgumentForTraverser(frame, traverser, *modulator.argument, modulator.traversal);
      if (!result) return fail(result.error());
      key = std::move(*result);
      break;
    }
  }
  if (key && modulator.direction == OrderToken::kShuffle) {
    key = GremlinValue::ofLong(static_cast<std::int64_t>(random.next()));
  }
  return key;
}

struct Record {
  std::vector<GremlinValue> keys;
  std::uint64_t arrival = 0;
  Traverser traverser;
  // The traverser's value and keys while the record waits in an order buffer.
  values::HeldBytes held;
};

// Record keys of `traverser`; none when a modulator yields no key.
Result<std::optional<std::vector<GremlinValue>>> keysOf(Frame& frame, RandomSource& random,
                                                        const Traverser& traverser,
                                                        const OrderShape& shape) {
  std::vector<GremlinValue> keys;
  keys.reserve(shape.modulators.size());
  for (const auto& modulator : shape.modulators) {
    auto key = keyOf(frame, random, traverser, modulator);
    if (!key) return fail(key.error());
    if (!*key) return std::optional<std::vector<GremlinValue>>();
    keys.push_back(std::move(**key));
  }
  return std::optional<std::vector<GremlinValue>>(std::move(keys));
}

// Strictly before: by the keys, then by arrival (a stable order).
struct RecordBefore {
  const std::vector<std::uint8_t>* descending;
  bool operator()(const Record& a, const Record& b) const {
    if (compareForOrder(*descending, a.keys, b.keys)) return true;
    if (compareForOrder(*descending, b.keys, a.keys)) return false;
    return a.arrival < b.arrival;
  }
};

class OrderBuffer final : public ParkedInput {
 public:
  explicit OrderBuffer(std::uint64_t seed) : random(seed) {}
  RandomSource random;

  // The step's modulators, read once per run (they never change).
  const OrderShape* shape() const { return shapeSet_ ? &shape_ : nullptr; }
  const OrderShape& setShape(OrderShape shape) {
    shape_ = std::move(shape);
    shapeSet_ = true;
    return shape_;
  }

  Result<void> add(Frame& frame, Traverser traverser, std::uint64_t index) {
    index_ = index;
    pending_ = true;
    if (shape_.limit && *shape_.limit == 0) return {};
    auto keys = keysOf(frame, random, traverser, shape_);
    if (!keys) return fail(keys.error());
    if (!*keys) return {};
    const std::uint64_t arrival = arrivals_++;
    // A max-heap of the best n: the worst kept record sits on top. A full heap keeps
    // a candidate only when it sorts strictly before that record (a later arrival
    // loses a tie), so most candidates of a large input are dropped here unheld.
    const bool full = shape_.limit && records_.size() >= *shape_.limit;
    if (full && !compareForOrder(shape_.descending, **keys, records_.front().keys)) return {};
    values::HeldBytes held;
    KORVANE_TRY_VOID(frame.hold(held, traverser.value));
    for (const GremlinValue& key : **keys) KORVANE_TRY_VOID(frame.hold(held, key));
    RecordBefore before{&shape_.descending};
    if (full) {
      std::pop_heap(records_.begin(), records_.end(), before);
      records_.back() = Record{std::move(**keys), arrival, std::move(traverser), std::move(held)};
      std::push_heap(records_.begin(), records_.end(), before);
      return {};
    }
    records_.push_back(Record{std::move(**keys), arrival, std::move(traverser), std::move(held)});
    if (shape_.limit) std::push_heap(records_.begin(), records_.end(), before);
    return {};
  }
  bool hasInput() const override { return pending_; }
  std::uint64_t stepIndex() const override { return index_; }
  Result<void> release(Frame& frame) override {
    std::vector<Record> out = std::exchange(records_, {});
    pending_ = false;
    arrivals_ = 0;
    // Each traverser is charged again as it is pushed; the keys go with the sort.
    for (Record& record : out) record.held.clear();
    RecordBefore before{&shape_.descending};
    if (shape_.limit) {
      std::sort_heap(out.begin(), out.end(), before);
      // The n kept records may stand for more than n traversers: the limit cuts the
      // bulk of the last one it reaches and drops the rest.
      std::uint64_t left = *shape_.limit;
      std::size_t kept = 0;
      for (; kept < out.size() && left > 0; ++kept) {
        Traverser& traverser = out[kept].traverser;
        traverser.bulk = std::min(traverser.bulk, left);
        left -= traverser.bulk;
      }
      out.resize(kept);
    } else {
      std::sort(out.begin(), out.end(), before);
    }
    for (std::size_t i = out.size(); i-- > 0;) {
      KORVANE_TRY_VOID(frame.push(std::move(out[i].traverser), shape_.next));
    }
    return {};
  }

 private:
  OrderShape shape_;
  bool shapeSet_ = false;
  bool pending_ = false;
  std::vector<Record> records_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t index_ = 0;
};

// The seed of a step's shuffle, drawn from the clocks only when its buffer is made:
// reading two clocks for every traverser that reaches the step cost a tenth of a
// large top-n.
struct SeedFor {
  const StepCall& call;
  operator std::uint64_t() const {  // NOLINT: converts where the buffer is made
    return static_cast<std::uint64_t>(wallMillis()) ^ static_cast<std::uint64_t>(monotonicNanos()) ^
           reinterpret_cast<std::uintptr_t>(&call.compiled);
  }
};

// Sorts `items` by the shape's keys; members without a key are left out.
Result<std::vector<GremlinValue>> sortMembers(Frame& frame, RandomSource& random,
                                              const Traverser& parent,
                                              std::vector<GremlinValue> items,
                                              const OrderShape& shape) {
  std::vector<Record> records;
  records.reserve(items.size());
  for (auto& item : items) {
    Traverser member = parent.withValue(std::move(item));
    auto keys = keysOf(frame, random, member, shape);
    if (!keys) return fail(keys.error());
    if (!*keys) continue;
    records.push_back(Record{std::move(**keys), records.size(), std::move(member), {}});
  }
  std::sort(records.begin(), records.end(), RecordBefore{&shape.descending});
  std::vector<GremlinValue> out;
  out.reserve(records.size());
  for (auto& record : records) out.push_back(std::move(record.traverser.value));
  return out;
}

Result<void> orderLocal(StepCall& call, OrderBuffer& buffer, const OrderShape& shape) {
  Frame& frame = call.frame;
  Traverser& traverser = call.popped.traverser;
  auto& random = buffer.random;
  GremlinValue& value = traverser.value;
  switch (value.kind()) {
    case ValueKind::kList:
    case ValueKind::kSet: {
      auto& items = value.is(ValueKind::kList) ? value.get<ValueKind::kList>().items
                                               : value.get<ValueKind::kSet>().items;
      auto sorted = sortMembers(frame, random, traverser, std::move(items), shape);
      if (!sorted) return fail(sorted.error());
      // A sorted collection is a list, a set's members too: an order is what a set
      // does not promise to keep.
      value = GremlinValue::ofList(std::move(*sorted));
      break;
    }
    case ValueKind::kMap: {
      // Entries sort as one-entry maps (by(keys), by(values)); with no key given, by
      // their keys.
      OrderShape entryShape = shape;
      for (auto& modulator : entryShape.modulators) {
        if (modulator.key == Modulator::Key::kValue) modulator.key = Modulator::Key::kKeys;
      }
      std::vector<GremlinValue> entries;
      const auto& map = value.get<ValueKind::kMap>();
      for (std::size_t i = 0; i < map.size(); ++i) {
        values::ValueMap one;
        one.insertEntryOf(map, i);
        entries.emplace_back(std::move(one));
      }
      auto sorted = sortMembers(frame, random, traverser, std::move(entries), entryShape);
      if (!sorted) return fail(sorted.error());
      values::ValueMap out;
      for (auto& entry : *sorted) out.insertEntryOf(entry.get<ValueKind::kMap>(), 0);
      value = GremlinValue(std::move(out));
      break;
    }
    default: break;
  }
  return frame.push(std::move(traverser), shape.next);
}

}  // namespace

Result<void> orderStep(StepCall& call) {
  auto& buffer = call.frame.parked<OrderBuffer>(call.compiled, SeedFor{call});
  const OrderShape* shape = buffer.shape();
  if (shape == nullptr) {
    auto read = shapeOf(call);
    if (!read) return fail(read.error());
    shape = &buffer.setShape(std::move(*read));
  }
  if (shape->local) return orderLocal(call, buffer, *shape);
  return buffer.add(call.frame, std::move(call.popped.traverser), call.index);
}

Result<void> unconsumedModulatorStep(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

}  // namespace korvane::exec::steps
