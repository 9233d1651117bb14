#pragma once
// GremlinValue: the one value type of the query engine. Step arguments, traverser
// values, results and the values exchanged with the codecs are all GremlinValues.
//
// Ownership is by value: a value owns everything it holds, copying a value copies
// it deeply, and destroying it frees it. The one exception is a `bytecode`, whose
// step lists are immutable once built and shared between copies (and with the
// child-step fields of steps that refer to them) through shared ownership, so no
// copy can ever free what another still uses.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "engine/values/box.h"

namespace korvane::values {

struct Bytecode;
class GremlinValue;
struct SymbolicExpr;

// The kind numbers are part of the engine's contracts (log lines, codecs).
enum class ValueKind : std::uint8_t {
  kInt = 0,
  kLong = 1,
  kString = 2,
  kList = 3,
  kSet = 4,
  kMap = 5,
  kBytecode = 6,
  kSymbolic = 7,
  kVertex = 8,
  kEdge = 9,
  kBoolean = 10,
  kDouble = 11,
  kUuid = 12,
  kNullVal = 13,
  kPredicate = 14,
  kPath = 15,
  kBulkSet = 16,
  kTraverser = 17,
  kVertexProperty = 18,
  kDate = 19,
};
inline constexpr int kValueKindCount = 20;

// "int" ... "vertex_property", "date".
std::string_view valueTypeName(ValueKind kind);

// Text-keyed map iterated in insertion order. Inserting an existing key keeps the
// key's first position and replaces its value.
//
// A key may also be a value of another kind (a number, a vertex, a list, a T token:
// what group() and elementMap() key by). Such an entry carries that value beside a
// text that reads as the key where only text fits (TESK frames, JSON); a lookup by
// text never finds it, so the number 29 and the text "29" are two keys.
class ValueMap {
 public:
  using Entry = std::pair<std::string, GremlinValue>;

  ValueMap();
  ValueMap(const ValueMap& other);
  ValueMap(ValueMap&& other) noexcept;
  ValueMap& operator=(const ValueMap& other);
  ValueMap& operator=(ValueMap&& other) noexcept;
  ~ValueMap();

  void insert(std::string key, GremlinValue value);
  const GremlinValue* find(std::string_view key) const;
  GremlinValue* find(std::string_view key);

  // Appends an entry keyed by `key`, a value of another kind than text, which reads
  // as `text`. The caller keeps keys distinct (no lookup is made).
  void appendKeyed(GremlinValue key, std::string text, GremlinValue value);
  // The key value of entry `i`: null for an entry keyed by text.
  const GremlinValue* keyValueAt(std::size_t i) const;
  // The key of entry `i` as a value: its key value, or its text as a string.
  GremlinValue keyAt(std::size_t i) const;
  // Appends entry `i` of `other` (its key of whatever kind) to this map, replacing the
  // value of an equal text key.
  void insertEntryOf(const ValueMap& other, std::size_t i);

  // Defined below GremlinValue: an entry's size needs the complete value type.
  std::size_t size() const;
  bool empty() const;
  const std::vector<Entry>& entries() const { return entries_; }
  // The heap the map's own tables take (entry slots, key flags, key-value slots, the
  // index and its copies of the keys), without what the entries' keys and values own.
  std::uint64_t tableHeapBytes() const;
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Same entries in the same order.
  friend bool operator==(const ValueMap& a, const ValueMap& b);

  // A map of one entry that unfold() took out of a map stands for that entry (Java's
  // Map.Entry): select(keys) of it is the key, select(values) the value. It compares
  // and travels as the one-entry map it is.
  void markEntry() { entry_ = true; }
  bool isEntry() const;

 private:
  std::size_t indexOf(std::string_view key) const;
  void rebuildIndex();

  std::vector<Entry> entries_;
  // Empty while every key is a text; else one flag per entry (1: keyed by a value,
  // which keyValues_ holds at the same position).
  std::vector<std::uint8_t> keyed_;
  std::vector<GremlinValue> keyValues_;
  // Built only once a map grows past a handful of keys; small maps search linearly.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;
  std::unique_ptr<Index> index_;
  bool entry_ = false;
};

struct List {
  std::vector<GremlinValue> items;
};
// No uniqueness is enforced by the type.
struct Set {
  std::vector<GremlinValue> items;
};
using BytecodeRef = std::shared_ptr<const Bytecode>;

// Owns one symbolic expression tree; copying copies the tree.
class SymbolicRef {
 public:
  explicit SymbolicRef(values::SymbolicExpr expr);
  SymbolicRef(const SymbolicRef& other);
  SymbolicRef(SymbolicRef&& other) noexcept;
  SymbolicRef& operator=(const SymbolicRef& other);
  SymbolicRef& operator=(SymbolicRef&& other) noexcept;
  ~SymbolicRef();
  const values::SymbolicExpr& expr() const { return *expr_; }
  friend bool operator==(const SymbolicRef& a, const SymbolicRef& b);

 private:
  std::unique_ptr<values::SymbolicExpr> expr_;
};

struct Vertex {
  std::uint64_t id = 0;
  std::string label;
  ValueMap properties;
};

// out_v is the vertex the edge leaves, in_v the one it enters. An absent endpoint
// label (std::nullopt) is distinct from an empty one.
struct Edge {
  std::uint64_t id = 0;
  std::uint64_t inVId = 0;
  std::optional<std::string> inVLabel;
  std::uint64_t outVId = 0;
  std::optional<std::string> outVLabel;
  double weight = 0;
  std::string label;
  std::int64_t timestamp = 0;
  ValueMap properties;
  std::uint8_t hasOtherProps = 0;
};

using Uuid = std::array<std::uint8_t, 16>;
// A point in time: milliseconds since 1970-01-01T00:00:00 UTC. It is a kind of its
// own, never a number, so a date and a long of the same milliseconds are two values.
struct Date {
  std::int64_t millis = 0;
  friend bool operator==(Date, Date) = default;
};
struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// A call written as an argument: P predicates, bare words (desc, label) and
// single step calls (out('x')) all arrive in this shape.
struct Predicate {
  std::string name;
  std::vector<GremlinValue> args;
};

using LabelSet = std::vector<std::string>;
// One label set per object; the two arrays run in parallel.
struct Path {
  std::vector<LabelSet> labels;
  std::vector<GremlinValue> objects;
};

struct BulkEntry {
  Box<GremlinValue> value;
  std::uint64_t bulk = 0;
};
struct BulkSet {
  std::vector<BulkEntry> entries;
};

struct TraverserValue {
  std::uint64_t bulk = 1;
  Box<GremlinValue> value;
};

// `number` is the id of the element the property belongs to and `extra` its label.
// `ownerEdge` is set for a property read from an edge: that edge, so a step can go
// back from the property to its element, which is no vertex.
//
// A vertex property's identity is its vertex and its key (a vertex holds one value
// per key): vertexPropertyId gives it as an id of its own, the same on every read and
// unique in the graph. An edge property has no id (a Gremlin Property).
struct VertexProperty {
  std::string key;
  Box<GremlinValue> value;
  std::uint64_t number = 0;
  std::string extra;
  std::optional<Edge> ownerEdge = std::nullopt;
};

// The id of the property `key` of vertex `vertexId`: "<vertexId>.<key>". The vertex
// id's digits end at the dot, so no two properties share an id.
std::string vertexPropertyId(std::uint64_t vertexId, std::string_view key);

class GremlinValue {
 public:
  // Alternative index == kind number. The larger records live in cells of their
  // own so that a value (and every list element) stays small.
  using Payload =
      std::variant<std::int32_t, std::int64_t, std::string, List, Set, ValueMap, BytecodeRef,
                   SymbolicRef, Box<Vertex>, Box<Edge>, bool, double, Uuid, Null, Box<Predicate>,
                   Box<Path>, BulkSet, TraverserValue, Box<VertexProperty>, Date>;

  GremlinValue() : payload_(Null{}) {}
  GremlinValue(const GremlinValue&) = default;
  GremlinValue& operator=(const GremlinValue&) = default;
  // A value moved from is null_val, never a half-empty record.
  GremlinValue(GremlinValue&& other) noexcept : payload_(std::move(other.payload_)) {
    other.payload_.emplace<Null>();
  }
  GremlinValue& operator=(GremlinValue&& other) noexcept {
    if (this != &other) {
      payload_ = std::move(other.payload_);
      other.payload_.emplace<Null>();
    }
    return *this;
  }
  ~GremlinValue() = default;

  static GremlinValue ofInt(std::int32_t v) { return GremlinValue(std::in_place_index<0>, v); }
  static GremlinValue ofLong(std::int64_t v) { return GremlinValue(std::in_place_index<1>, v); }
  static GremlinValue ofString(std::string v) {
    return GremlinValue(std::in_place_index<2>, std::move(v));
  }
  static GremlinValue ofBool(bool v) { return GremlinValue(std::in_place_index<10>, v); }
  static GremlinValue ofDouble(double v) { return GremlinValue(std::in_place_index<11>, v); }
  static GremlinValue ofDate(std::int64_t millis) { return GremlinValue(Date{millis}); }
  static GremlinValue null() { return GremlinValue(); }
  static GremlinValue ofList(std::vector<GremlinValue> items) {
    return GremlinValue(List{std::move(items)});
  }
  static GremlinValue ofBytecode(Bytecode bytecode);

  GremlinValue(List v) : payload_(std::in_place_index<3>, std::move(v)) {}
  GremlinValue(Set v) : payload_(std::in_place_index<4>, std::move(v)) {}
  GremlinValue(ValueMap v) : payload_(std::in_place_index<5>, std::move(v)) {}
  GremlinValue(BytecodeRef v) : payload_(std::in_place_index<6>, std::move(v)) {}
  GremlinValue(SymbolicRef v) : payload_(std::in_place_index<7>, std::move(v)) {}
  GremlinValue(Vertex v) : payload_(std::in_place_index<8>, Box<Vertex>(std::move(v))) {}
  GremlinValue(Edge v) : payload_(std::in_place_index<9>, Box<Edge>(std::move(v))) {}
  GremlinValue(Uuid v) : payload_(std::in_place_index<12>, v) {}
  GremlinValue(Null) : payload_(Null{}) {}
  GremlinValue(Predicate v) : payload_(std::in_place_index<14>, Box<Predicate>(std::move(v))) {}
  GremlinValue(Path v) : payload_(std::in_place_index<15>, Box<Path>(std::move(v))) {}
  GremlinValue(BulkSet v) : payload_(std::in_place_index<16>, std::move(v)) {}
  GremlinValue(TraverserValue v) : payload_(std::in_place_index<17>, std::move(v)) {}
  GremlinValue(VertexProperty v)
      : payload_(std::in_place_index<18>, Box<VertexProperty>(std::move(v))) {}
  GremlinValue(Date v) : payload_(std::in_place_index<19>, v) {}

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  bool is(ValueKind k) const { return kind() == k; }

  // The payload of kind K (unwrapped from its cell where it has one).
  template <ValueKind K>
  auto& get() {
    return unbox(std::get<static_cast<std::size_t>(K)>(payload_));
  }
  template <ValueKind K>
  const auto& get() const {
    return unbox(std::get<static_cast<std::size_t>(K)>(payload_));
  }
  // Null when the value is of another kind.
  template <ValueKind K>
  const auto* getIf() const {
    const auto* alt = std::get_if<static_cast<std::size_t>(K)>(&payload_);
    return alt ? &unbox(*alt) : nullptr;
  }

  std::int32_t asInt() const { return get<ValueKind::kInt>(); }
  std::int64_t asLong() const { return get<ValueKind::kLong>(); }
  const std::string& asString() const { return get<ValueKind::kString>(); }
  bool asBool() const { return get<ValueKind::kBoolean>(); }
  double asDouble() const { return get<ValueKind::kDouble>(); }
  const Bytecode& asBytecode() const { return *get<ValueKind::kBytecode>(); }
  // The milliseconds of a date.
  std::int64_t dateMillis() const { return get<ValueKind::kDate>().millis; }

  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }

  // Deep structural equality (bytecode by content, doubles by ==).
  friend bool operator==(const GremlinValue& a, const GremlinValue& b);

 private:
  template <std::size_t I, class T>
  GremlinValue(std::in_place_index_t<I> tag, T&& v) : payload_(tag, std::forward<T>(v)) {}

  template <class T>
  static T& unbox(T& v) {
    return v;
  }
  template <class T>
  static const T& unbox(const T& v) {
    return v;
  }
  template <class T>
  static T& unbox(Box<T>& v) {
    return *v;
  }
  template <class T>
  static const T& unbox(const Box<T>& v) {
    return *v;
  }

  Payload payload_;
};

inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline bool ValueMap::isEntry() const { return entry_ && entries_.size() == 1; }

// Copies a literal that a client bound to a name: int, long, boolean, double, uuid,
// date, null_val, string and lists of these. Anything else is UnsupportedBindingType.
Result<GremlinValue> copyLiteralValue(const GremlinValue& value);

}  // namespace korvane::values
