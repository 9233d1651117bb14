/*
 * Implements the value type's map, its owning reference to a symbolic expression, deep equality,
 * and recursive walks that respect a depth limit. ValueMap keeps its entries in insertion order,
 * with two side tables that are filled once a non-text key was added and a hash index built past a
 * size threshold; lookups go through indexOf, and the mutating methods keep these parts in step.
 * Equality starts at the operator for GremlinValue, which dispatches to samePayload and comes back
 * to itself for nested values.
 */
#include "engine/values/gremlin_value.h"

#include "engine/values/nesting.h"
#include "engine/values/step.h"
#include "engine/values/symbolic_expr.h"
#include "engine/values/value_size.h"

namespace korvane::values {

// The kind's number is the index, so the names must stand in the order of ValueKind; a kind
// inserted there needs its name at the same position here. A number past the end, as a cast could
// produce, gives "unknown".
std::string_view valueTypeName(ValueKind kind) {
  static constexpr std::string_view kNames[kValueKindCount] = {
      "int",      "long",      "string",          "list",
      "set",      "map",       "bytecode",        "symbolic",
      "vertex",   "edge",      "boolean",         "double",
      "uuid",     "null_val",  "predicate",       "path",
      "bulk_set", "traverser", "vertex_property", "date"};
  auto index = static_cast<std::size_t>(kind);
  return index < kValueKindCount ? kNames[index] : std::string_view("unknown");
}

// Vertex 12 and key "age" give "12.age". The vertex id is plain digits, so the first dot ends it
// even if the key holds dots.
std::string vertexPropertyId(std::uint64_t vertexId, std::string_view key) {
  std::string id = std::to_string(vertexId);
  id += '.';
  id += key;
  return id;
}

// ---- ValueMap ----

namespace {
// Below this many keys a linear search beats hashing.
constexpr std::size_t kIndexThreshold = 8;
// The largest size_t, which no position in entries_ can reach.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
}  // namespace

ValueMap::ValueMap() = default;
// The index sits behind an owning pointer, so it is built anew when the source had one instead of
// being copied with the tables.
ValueMap::ValueMap(const ValueMap& other)
    : entries_(other.entries_),
      keyed_(other.keyed_),
      keyValues_(other.keyValues_),
      entry_(other.entry_) {
  if (other.index_) rebuildIndex();
}
ValueMap::ValueMap(ValueMap&& other) noexcept = default;
ValueMap& ValueMap::operator=(const ValueMap& other) {
  // Completes the copy before moving it in, so an exception while copying leaves this map as it
  // was.
  if (this != &other) *this = ValueMap(other);
  return *this;
}
ValueMap& ValueMap::operator=(ValueMap&& other) noexcept = default;
ValueMap::~ValueMap() = default;

// Finds text keys alone; an entry from appendKeyed is passed over even if its text matches. With
// an int key 1 whose text is "1", a search for "1" gives kNotFound unless a text key "1" exists
// too. Index and linear search must follow the same rule, as a growing map changes from one to the
// other.
std::size_t ValueMap::indexOf(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? kNotFound : it->second;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // An empty keyed_ means that there are no keyed entries. Otherwise it runs parallel to
    // entries_, with 0 marking a text key.
    if (entries_[i].first == key && (keyed_.empty() || keyed_[i] == 0)) return i;
  }
  return kNotFound;
}

// Takes in text keys alone. insert overwrites an equal one, so their texts are unique and emplace
// drops none of them.
void ValueMap::rebuildIndex() {
  index_ = std::make_unique<Index>();
  index_->reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (keyed_.empty() || keyed_[i] == 0) index_->emplace(entries_[i].first, i);
  }
}

// An existing text key keeps its place and gets the new value; a new one goes to the end.
void ValueMap::insert(std::string key, GremlinValue value) {
  std::size_t at = indexOf(key);
  if (at != kNotFound) {
    entries_[at].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // Once in use, the side tables must grow with entries_, or their positions would no longer match
  // its entries.
  if (!keyed_.empty()) {
    keyed_.push_back(0);
    keyValues_.emplace_back();
  }
  // Reads the key back from the entry, as the parameter was moved from above. Without an index,
  // the ninth entry triggers building one, which takes in the entry just added.
  if (index_) {
    index_->emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() > kIndexThreshold) {
    rebuildIndex();
  }
}

// The pointer refers into entries_, so a later insert or appendKeyed that makes the table grow
// leaves it dangling.
const GremlinValue* ValueMap::find(std::string_view key) const {
  std::size_t at = indexOf(key);
  return at == kNotFound ? nullptr : &entries_[at].second;
}

GremlinValue* ValueMap::find(std::string_view key) {
  std::size_t at = indexOf(key);
  return at == kNotFound ? nullptr : &entries_[at].second;
}

// Appends without looking for an equal key, so keeping such keys distinct is up to the caller. The
// first call also fills the side tables for entries already there: after three text entries,
// keyed_ becomes 0, 0, 0, 1 and keyValues_ holds three default values before the key.
void ValueMap::appendKeyed(GremlinValue key, std::string text, GremlinValue value) {
  if (keyed_.empty()) {
    keyed_.assign(entries_.size(), 0);
    keyValues_.resize(entries_.size());
  }
  entries_.emplace_back(std::move(text), std::move(value));
  keyed_.push_back(1);
  keyValues_.push_back(std::move(key));
  // An existing index needs no update, since keyed entries stay out of it, though they count
  // toward the threshold.
  if (!index_ && entries_.size() > kIndexThreshold) rebuildIndex();
}

// Counts the tables by capacity, not by size, plus the index with its nodes. Heap memory owned by
// the entries' own texts and values is not part of the sum.
std::uint64_t ValueMap::tableHeapBytes() const {
  std::uint64_t bytes = heapBlockBytes(entries_.capacity() * sizeof(Entry)) +
                        heapBlockBytes(keyed_.capacity()) +
                        heapBlockBytes(keyValues_.capacity() * sizeof(GremlinValue));
  if (index_) {
    // libstdc++ keeps each entry in a node of its own (the next link, the entry and
    // its cached hash) beside an array of bucket heads.
    constexpr std::uint64_t kNodeBytes =
        sizeof(void*) + sizeof(Index::value_type) + sizeof(std::size_t);
    bytes += heapBlockBytes(sizeof(Index)) + heapBlockBytes(index_->bucket_count() * sizeof(void*));
    for (const auto& [key, position] : *index_) {
      bytes += heapBlockBytes(kNodeBytes) + textHeapBytes(key);
    }
  }
  return bytes;
}

// Null means that the key is the entry's text. i is not checked and must be below the number of
// entries.
const GremlinValue* ValueMap::keyValueAt(std::size_t i) const {
  if (keyed_.empty() || keyed_[i] == 0) return nullptr;
  return &keyValues_[i];
}

GremlinValue ValueMap::keyAt(std::size_t i) const {
  if (const GremlinValue* key = keyValueAt(i)) return *key;
  return GremlinValue::ofString(entries_[i].first);
}

// Keeps the kind of the key: a text key overwrites an equal one in this map, while a key of
// another kind is appended even if its equal is present.
void ValueMap::insertEntryOf(const ValueMap& other, std::size_t i) {
  if (const GremlinValue* key = other.keyValueAt(i)) {
    appendKeyed(*key, other.entries_[i].first, other.entries_[i].second);
  } else {
    insert(other.entries_[i].first, other.entries_[i].second);
  }
}

// Order counts: the same pairs inserted in another order make two maps unequal. Comparing the
// entries first also settles that the sizes match, so the loop can use one size for both. The key
// values then tell an int key 1 with the text "1" from a text key "1".
bool operator==(const ValueMap& a, const ValueMap& b) {
  if (a.entries_ != b.entries_) return false;
  if (a.keyed_.empty() && b.keyed_.empty()) return true;
  for (std::size_t i = 0; i < a.entries_.size(); ++i) {
    const GremlinValue* left = a.keyValueAt(i);
    const GremlinValue* right = b.keyValueAt(i);
    if ((left == nullptr) != (right == nullptr)) return false;
    if (left != nullptr && !(*left == *right)) return false;
  }
  return true;
}

// ---- SymbolicRef ----

SymbolicRef::SymbolicRef(values::SymbolicExpr expr)
    : expr_(std::make_unique<values::SymbolicExpr>(std::move(expr))) {}
SymbolicRef::SymbolicRef(const SymbolicRef& other)
    : expr_(std::make_unique<values::SymbolicExpr>(*other.expr_)) {}
SymbolicRef::SymbolicRef(SymbolicRef&& other) noexcept = default;
SymbolicRef& SymbolicRef::operator=(const SymbolicRef& other) {
  if (this != &other) expr_ = std::make_unique<values::SymbolicExpr>(*other.expr_);
  return *this;
}
SymbolicRef& SymbolicRef::operator=(SymbolicRef&& other) noexcept = default;
SymbolicRef::~SymbolicRef() = default;

bool operator==(const SymbolicRef& a, const SymbolicRef& b) {
  // A moved-from reference holds no expression. Two of them are equal, and one is unequal to a
  // reference that holds an expression.
  if (!a.expr_ || !b.expr_) return a.expr_ == b.expr_;
  return *a.expr_ == *b.expr_;
}

// ---- GremlinValue ----

GremlinValue GremlinValue::ofBytecode(Bytecode bytecode) {
  return GremlinValue(BytecodeRef(std::make_shared<const Bytecode>(std::move(bytecode))));
}

namespace {

bool samePayload(const List& a, const List& b) { return a.items == b.items; }
// Compared in stored order, just like a list.
bool samePayload(const Set& a, const Set& b) { return a.items == b.items; }
bool samePayload(const BytecodeRef& a, const BytecodeRef& b) {
  // Two references to one cell are equal without a walk through the steps. After both checks
  // neither pointer is null.
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}
bool samePayload(const Vertex& a, const Vertex& b) {
  return a.id == b.id && a.label == b.label && a.properties == b.properties;
}
bool samePayload(const Edge& a, const Edge& b) {
  return a.id == b.id && a.inVId == b.inVId && a.inVLabel == b.inVLabel && a.outVId == b.outVId &&
         a.outVLabel == b.outVLabel && a.weight == b.weight && a.label == b.label &&
         a.timestamp == b.timestamp && a.properties == b.properties &&
         a.hasOtherProps == b.hasOtherProps;
}
bool samePayload(const Predicate& a, const Predicate& b) {
  return a.name == b.name && a.args == b.args;
}
bool samePayload(const Path& a, const Path& b) {
  return a.labels == b.labels && a.objects == b.objects;
}
bool samePayload(const BulkSet& a, const BulkSet& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].bulk != b.entries[i].bulk || !(a.entries[i].value == b.entries[i].value)) {
      return false;
    }
  }
  return true;
}
bool samePayload(const TraverserValue& a, const TraverserValue& b) {
  return a.bulk == b.bulk && a.value == b.value;
}
bool samePayload(const VertexProperty& a, const VertexProperty& b) {
  // Whether an owner edge is present is compared first, so both sides have one when they are
  // dereferenced.
  if (a.ownerEdge.has_value() != b.ownerEdge.has_value()) return false;
  if (a.ownerEdge && !samePayload(*a.ownerEdge, *b.ownerEdge)) return false;
  return a.key == b.key && a.value == b.value && a.number == b.number && a.extra == b.extra;
}
// Unwraps a boxed payload and leaves the comparison to the overload for T. That overload has to be
// declared above this template, because the unnamed namespace is not searched through the
// argument's type.
template <class T>
bool samePayload(const Box<T>& a, const Box<T>& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return samePayload(*a, *b);
}
// The fallback for types without an overload, such as ValueMap, which then use their own
// operator==.
template <class T>
bool samePayload(const T& a, const T& b) {
  return a == b;
}

}  // namespace

bool operator==(const GremlinValue& a, const GremlinValue& b) {
  // Payloads of different types are unequal, with no conversion between them. Past this test
  // get_if finds the same type in b, so its result is not null.
  if (a.payload_.index() != b.payload_.index()) return false;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return samePayload(left, *std::get_if<T>(&b.payload_));
      },
      a.payload_);
}

namespace {

// Accepts scalars and lists of them; another kind at some level gives UnsupportedBindingType, and
// the part built so far is discarded. depth is the number of lists around this value. If
// kMaxNestingDepth were 2, [[1]] would pass, while the third list of [[[1]]] would be met at depth
// 2 and fail.
Result<GremlinValue> copyLiteralAt(const GremlinValue& value, int depth) {
  switch (value.kind()) {
    case ValueKind::kInt:
    case ValueKind::kLong:
    case ValueKind::kBoolean:
    case ValueKind::kDouble:
    case ValueKind::kUuid:
    case ValueKind::kDate:
    case ValueKind::kNullVal:
    case ValueKind::kString: return value;
    case ValueKind::kList: {
      if (depth >= kMaxNestingDepth) return fail(Error::NestingTooDeep);
      std::vector<GremlinValue> items;
      const auto& source = value.get<ValueKind::kList>().items;
      items.reserve(source.size());
      for (const auto& item : source) {
        auto copy = copyLiteralAt(item, depth + 1);
        if (!copy) return fail(copy.error());
        items.push_back(std::move(*copy));
      }
      return GremlinValue::ofList(std::move(items));
    }
    default: return fail(Error::UnsupportedBindingType);
  }
}

}  // namespace

Result<GremlinValue> copyLiteralValue(const GremlinValue& value) { return copyLiteralAt(value, 0); }

// limit is how many container levels may still be opened and drops by one per level. With limit 1,
// [1] gives false and [[1]] gives true, as its inner list is met with 0 left. At 0 even an empty
// container is too deep, while a scalar is not. Testing the limit before the items also bounds the
// recursion on very deep input.
bool nestsDeeperThan(const GremlinValue& value, int limit) {
  auto any = [&](const auto& items) {
    for (const GremlinValue& item : items) {
      if (nestsDeeperThan(item, limit - 1)) return true;
    }
    return false;
  };
  auto container = [&]() { return limit <= 0; };
  switch (value.kind()) {
    case ValueKind::kList: return container() || any(value.get<ValueKind::kList>().items);
    case ValueKind::kSet: return container() || any(value.get<ValueKind::kSet>().items);
    case ValueKind::kMap: {
      if (container()) return true;
      const ValueMap& map = value.get<ValueKind::kMap>();
      for (std::size_t i = 0; i < map.size(); ++i) {
        if (nestsDeeperThan(map.entries()[i].second, limit - 1)) return true;
        // A key of another kind than text (group() and tree() key by values) is as
        // deep a part of the map as its value.
        const GremlinValue* key = map.keyValueAt(i);
        if (key != nullptr && nestsDeeperThan(*key, limit - 1)) return true;
      }
      return false;
    }
    case ValueKind::kPath: return container() || any(value.get<ValueKind::kPath>().objects);
    case ValueKind::kPredicate: return container() || any(value.get<ValueKind::kPredicate>().args);
    case ValueKind::kBulkSet: {
      if (container()) return true;
      for (const auto& entry : value.get<ValueKind::kBulkSet>().entries) {
        // A moved-from cell is empty and must not be dereferenced; it adds no depth.
        if (!entry.value.empty() && nestsDeeperThan(*entry.value, limit - 1)) return true;
      }
      return false;
    }
    case ValueKind::kTraverser: {
      if (container()) return true;
      const auto& cell = value.get<ValueKind::kTraverser>().value;
      return !cell.empty() && nestsDeeperThan(*cell, limit - 1);
    }
    case ValueKind::kVertexProperty: {
      if (container()) return true;
      const auto& cell = value.get<ValueKind::kVertexProperty>().value;
      return !cell.empty() && nestsDeeperThan(*cell, limit - 1);
    }
    // Elements hold stored properties, which never nest; bytecode and symbolic
    // expressions come from the parser, which bounds them.
    default: return false;
  }
}

}  // namespace korvane::values
