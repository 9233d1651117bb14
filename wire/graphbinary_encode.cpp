/*
 * Turns engine values into GraphBinary bytes appended to a caller's string, and also holds two
 * small helpers, for WebSocket frame headers and for UUID text. The entry points build a
 * short-lived Encoder inside guarded(), and its value() switches on the kind, writes a type header
 * and calls itself for nested values. Output only grows, and a failure returns at once with the
 * bytes written so far still in the buffer. An edge's property list has three possible origins: an
 * EdgePropertySource, the edge value itself, or a later call when the edge is deferred.
 */
#include "wire/graphbinary_encode.h"

#include <limits>
#include <new>
#include <optional>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"

namespace korvane::wire {

using values::Edge;
using values::ValueKind;
using values::ValueMap;
using values::Vertex;

namespace {

namespace gb = graphbinary;
// Engine values never nest this deep; the bound keeps a hostile one off the stack.
constexpr int kMaxEncodeDepth = 256;
constexpr std::string_view kSymbolicText = "(SymbolicExpr)";

// Holds the buffer by reference and the other two by plain pointer, owning none of them, so they
// must outlive the encoder. When a deferred list is given, edge() returns before it looks at the
// source, so the source goes unused.
class Encoder {
 public:
  Encoder(std::string& out, EdgePropertySource* edges,
          std::vector<DeferredEdge>* deferred = nullptr)
      : out_(out), edges_(edges), deferred_(deferred) {}

  Result<void> value(const GremlinValue& v, int depth);
  Result<void> vertexBody(const Vertex& vertex);
  Result<void> edgeProperties(const Edge& edge, int depth);

 private:
  // The second byte is the value flag; zero says that a body follows. Slots whose type the format
  // fixes, such as a label or a property key, must not get this header.
  void head(std::uint8_t code) {
    out_.push_back(static_cast<char>(code));
    out_.push_back('\0');
  }
  // A null has a code and a flag but no body. The same two bytes fill the slots that are left
  // empty here: the parent of an edge or property, and the meta-properties of a vertex property.
  void null() {
    out_.push_back(static_cast<char>(gb::kUnspecifiedNull));
    out_.push_back('\x01');
  }
  // Counts and lengths are signed 32-bit numbers on the wire, so a larger one would be read as
  // negative. It is refused before any of its bytes are written.
  Result<void> count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(Error::Overflow);
    }
    appendBe32(out_, static_cast<std::uint32_t>(n));
    return {};
  }
  // Length and bytes without a type header. The length counts bytes, not characters: "abc" gives
  // 00 00 00 03 61 62 63.
  Result<void> bareText(std::string_view text) {
    KORVANE_TRY_VOID(count(text.size()));
    out_.append(text);
    return {};
  }
  Result<void> text(std::string_view t) {
    head(gb::kString);
    return bareText(t);
  }
  void longValue(std::int64_t v) {
    head(gb::kLong);
    appendBe64(out_, static_cast<std::uint64_t>(v));
  }
  // Engine ids are unsigned while the wire type is a signed long; from 2^63 on, an id would reach
  // the driver as a negative number.
  Result<void> id(std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(Error::Overflow);
    }
    longValue(static_cast<std::int64_t>(v));
    return {};
  }
  void doubleValue(double v) {
    head(gb::kDouble);
    appendBe64(out_, doubleBits(v));
  }
  // Writes only the count and the elements, so the caller writes the header first. The depth is
  // passed on unchanged because value() has already raised it for its children.
  Result<void> items(const std::vector<GremlinValue>& values, int depth) {
    KORVANE_TRY_VOID(count(values.size()));
    for (const GremlinValue& item : values) KORVANE_TRY_VOID(value(item, depth));
    return {};
  }
  Result<void> property(std::string_view key, const GremlinValue& v, int depth) {
    head(gb::kProperty);
    KORVANE_TRY_VOID(bareText(key));
    KORVANE_TRY_VOID(value(v, depth));
    null();  // no parent
    return {};
  }
  Result<void> edge(const Edge& edge, int depth);
  Result<void> path(const values::Path& path, int depth);

  std::string& out_;
  EdgePropertySource* edges_;
  std::vector<DeferredEdge>* deferred_;
};

// The enumeration an argument-less call stands for: T.id and its kin (what
// elementMap() keys by), Direction.IN and OUT (an edge's ends in elementMap()),
// Column.keys and values.
std::optional<std::uint8_t> enumCodeOf(const values::Predicate& predicate) {
  // A call with arguments stays a predicate whatever its name is.
  if (!predicate.args.empty()) return std::nullopt;
  const std::string& name = predicate.name;
  // The match is exact and case-sensitive, and one letter changes the enumeration: "value" is a T
  // constant, "values" a Column constant.
  if (name == "id" || name == "label" || name == "key" || name == "value") return gb::kT;
  if (name == "IN" || name == "OUT" || name == "BOTH") return gb::kDirection;
  if (name == "keys" || name == "values") return gb::kColumn;
  return std::nullopt;
}

// Callers check that debug logging is on before coming here, which spares normal runs the work of
// building the texts. Kinds that fall to the default, such as dates, paths and predicates, log
// only the first line.
void traceKind(const GremlinValue& v) {
  log::debug(log_scope::kGremlin, "Encoding type..");
  switch (v.kind()) {
    case ValueKind::kInt: log::debug(log_scope::kGremlin, "Int --> ", v.asInt()); break;
    case ValueKind::kLong: log::debug(log_scope::kGremlin, "Long --> ", v.asLong()); break;
    case ValueKind::kString:
      log::debug(log_scope::kGremlin, "String --> ", log::clip(v.asString()));
      break;
    case ValueKind::kBoolean:
      log::debug(log_scope::kGremlin, "Boolean --> ", v.asBool() ? "true" : "false");
      break;
    case ValueKind::kDouble: log::debug(log_scope::kGremlin, "Double --> ", v.asDouble()); break;
    case ValueKind::kNullVal: log::debug(log_scope::kGremlin, "Null --> "); break;
    case ValueKind::kSymbolic: log::debug(log_scope::kGremlin, "SymbolicExpr"); break;
    case ValueKind::kVertex: {
      const Vertex& vertex = v.get<ValueKind::kVertex>();
      log::debug(log_scope::kGremlin, "Vertex --> { id: ", vertex.id, ", label: ", vertex.label,
                 ", properties: ", vertex.properties.size(), " }");
      break;
    }
    case ValueKind::kEdge: {
      const Edge& e = v.get<ValueKind::kEdge>();
      log::debug(log_scope::kGremlin, "Edge --> { id: ", e.id, ", in_v_id: ", e.inVId,
                 ", in_v_label: ", e.inVLabel.value_or(""), ", out_v_id: ", e.outVId,
                 ", out_v_label: ", e.outVLabel.value_or(""), ", weight: ", e.weight,
                 ", label: ", e.label, ", timestamp: ", e.timestamp,
                 ", overflow_flag: ", static_cast<int>(e.hasOtherProps),
                 ", properties: ", e.properties.size(), " }");
      break;
    }
    case ValueKind::kList:
      log::debug(log_scope::kGremlin, "List --> { ", v.get<ValueKind::kList>().items.size(),
                 " items }");
      break;
    case ValueKind::kSet:
      log::debug(log_scope::kGremlin, "Set --> { ", v.get<ValueKind::kSet>().items.size(),
                 " items }");
      break;
    case ValueKind::kMap:
      log::debug(log_scope::kGremlin, "Map --> { ", v.get<ValueKind::kMap>().size(), " entries }");
      break;
    case ValueKind::kUuid: {
      std::string bytes;
      for (std::uint8_t b : v.get<ValueKind::kUuid>()) {
        bytes += bytes.empty() ? "" : ", ";
        bytes += std::to_string(b);
      }
      log::debug(log_scope::kGremlin, "Uuid --> { ", bytes, " }");
      break;
    }
    default: break;
  }
}

// The field order is fixed by the format: the in-vertex comes before the out-vertex, then the
// parent, and the properties come last. Being last is what lets the list be left out and put in
// later at a single offset.
Result<void> Encoder::edge(const Edge& e, int depth) {
  if (log::enabled(log::Level::kDebug)) {
    log::debug(log_scope::kGremlin, "Encoding edge: id=", e.id, ", label=", e.label,
               ", in_v_id=", e.inVId, ", out_v_id=", e.outVId);
  }
  head(gb::kEdge);
  KORVANE_TRY_VOID(id(e.id));
  KORVANE_TRY_VOID(bareText(e.label));
  KORVANE_TRY_VOID(id(e.inVId));
  // A missing vertex label becomes a text of length zero. This slot has no type header, so a null
  // could not be expressed in it.
  KORVANE_TRY_VOID(bareText(e.inVLabel ? std::string_view(*e.inVLabel) : std::string_view()));
  KORVANE_TRY_VOID(id(e.outVId));
  KORVANE_TRY_VOID(bareText(e.outVLabel ? std::string_view(*e.outVLabel) : std::string_view()));
  null();  // no parent
  // The offset is taken after the parent null, exactly where the property list belongs, and counts
  // from the start of the whole buffer. The edge is copied into the record. Offsets describe the
  // buffer without any lists: with edges at 40 and 90, inserting 20 bytes at 40 moves the second
  // place to 110, so whoever fills them in must allow for the shift or work from the last to the
  // first.
  if (deferred_ != nullptr) {
    deferred_->push_back(DeferredEdge{out_.size(), e, std::nullopt});
    return {};
  }
  return edgeProperties(e, depth);
}

Result<void> Encoder::edgeProperties(const Edge& e, int depth) {
  // The properties the edge has: those stored for it when the database is at hand,
  // else those the value carries. An edge never shows a weight or a time it was not
  // given.
  std::vector<std::pair<std::string, GremlinValue>> stored;
  // The source's answer replaces the properties in the value and is not merged with them, so an
  // empty answer gives an empty list. A failed read ends the encoding.
  if (edges_ != nullptr) {
    auto read = edges_->edgeProperties(e.id);
    if (!read) return fail(read.error());
    stored = std::move(*read);
  } else {
    for (const auto& [key, v] : e.properties) stored.emplace_back(key, v);
  }
  // The list is written even when there are no properties, as 09 00 00 00 00 00, since the reader
  // expects a value here.
  head(gb::kList);
  KORVANE_TRY_VOID(count(stored.size()));
  for (const auto& [key, v] : stored) KORVANE_TRY_VOID(property(key, v, depth));
  return {};
}

// A path is two lists of equal length: a set of labels for each object, then the objects. Two
// objects with labels only for the first, "a", give a list of two sets, {"a"} and an empty one,
// followed by the list of both objects.
Result<void> Encoder::path(const values::Path& p, int depth) {
  head(gb::kPath);
  head(gb::kList);
  // Counting the objects rather than the label sets keeps the two lists in step: missing sets are
  // written as empty, and surplus ones are left out.
  KORVANE_TRY_VOID(count(p.objects.size()));
  for (std::size_t i = 0; i < p.objects.size(); ++i) {
    head(gb::kSet);
    if (i >= p.labels.size()) {
      KORVANE_TRY_VOID(count(0));
      continue;
    }
    KORVANE_TRY_VOID(count(p.labels[i].size()));
    for (const std::string& label : p.labels[i]) KORVANE_TRY_VOID(text(label));
  }
  head(gb::kList);
  return items(p.objects, depth);
}

// Starts at the id, so the vertex type header must already be in the buffer, as value() puts it
// there.
Result<void> Encoder::vertexBody(const Vertex& vertex) {
  if (log::enabled(log::Level::kDebug)) {
    log::debug(log_scope::kGremlin, "SERIALIZING - ID: ", vertex.id, ", Label: ", vertex.label,
               ", PropCount: ", vertex.properties.size());
  }
  KORVANE_TRY_VOID(id(vertex.id));
  KORVANE_TRY_VOID(bareText(vertex.label));
  head(gb::kList);
  KORVANE_TRY_VOID(count(vertex.properties.size()));
  // Property values never need the database: detached, whatever the caller has.
  Encoder detached(out_, nullptr);
  // The detached encoder appends to the same buffer, so the bytes stay in order. It has no
  // deferred list either: an edge inside a property value gets its property list written in place
  // and is not recorded.
  for (const auto& [key, v] : vertex.properties) {
    head(gb::kVertexProperty);
    // The id slot takes a value of any type and so needs the full text form, while the key after
    // it is bare.
    KORVANE_TRY_VOID(text(values::vertexPropertyId(vertex.id, key)));
    KORVANE_TRY_VOID(bareText(key));
    KORVANE_TRY_VOID(detached.value(v, 1));
    null();  // no parent
    null();  // no meta-properties
  }
  return {};
}

// The outermost value has depth 0. The test comes before the increment, so a value at depth 256 is
// still written and one at 257 is refused.
Result<void> Encoder::value(const GremlinValue& v, int depth) {
  if (depth > kMaxEncodeDepth) return fail(Error::NestingTooDeep);
  if (log::enabled(log::Level::kDebug)) traceKind(v);
  // Raised once here, so the cases below can hand the same depth to their children without adding
  // to it.
  ++depth;
  switch (v.kind()) {
    case ValueKind::kInt:
      head(gb::kInt);
      appendBe32(out_, static_cast<std::uint32_t>(v.asInt()));
      return {};
    case ValueKind::kLong: longValue(v.asLong()); return {};
    case ValueKind::kString: return text(v.asString());
    case ValueKind::kList: {
      const auto& list = v.get<ValueKind::kList>().items;
      head(gb::kList);
      KORVANE_TRY_VOID(count(list.size()));
      if (log::enabled(log::Level::kDebug))
        log::debug(log_scope::kGremlin, "List size: ", list.size());
      for (const GremlinValue& item : list) KORVANE_TRY_VOID(value(item, depth));
      return {};
    }
    case ValueKind::kSet: head(gb::kSet); return items(v.get<ValueKind::kSet>().items, depth);
    case ValueKind::kMap: {
      const ValueMap& map = v.get<ValueKind::kMap>();
      head(gb::kMap);
      KORVANE_TRY_VOID(count(map.size()));
      const auto& entries = map.entries();
      // Key lookup goes by position, so i must index entries() and keyValueAt() alike. The count
      // above comes from map.size() and has to match the number of pairs written here, or the
      // reader loses its place.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // A key of its own kind (a number, a vertex, T.id) travels as that value.
        if (const GremlinValue* key = map.keyValueAt(i)) {
          KORVANE_TRY_VOID(value(*key, depth));
        } else {
          KORVANE_TRY_VOID(text(entries[i].first));
        }
        KORVANE_TRY_VOID(value(entries[i].second, depth));
      }
      return {};
    }
    case ValueKind::kBytecode: return fail(Error::UnsupportedInstruction);
    case ValueKind::kSymbolic: return text(kSymbolicText);
    case ValueKind::kVertex: head(gb::kVertex); return vertexBody(v.get<ValueKind::kVertex>());
    case ValueKind::kEdge: return edge(v.get<ValueKind::kEdge>(), depth);
    case ValueKind::kBoolean:
      head(gb::kBoolean);
      out_.push_back(v.asBool() ? '\x01' : '\0');
      return {};
    case ValueKind::kDouble: doubleValue(v.asDouble()); return {};
    case ValueKind::kDate:
      head(gb::kDate);
      appendBe64(out_, static_cast<std::uint64_t>(v.dateMillis()));
      return {};
    case ValueKind::kUuid: {
      head(gb::kUuid);
      const auto& bytes = v.get<ValueKind::kUuid>();
      // The bytes go out in stored order, with no length before them.
      out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return {};
    }
    case ValueKind::kNullVal: null(); return {};
    case ValueKind::kPredicate: {
      const auto& predicate = v.get<ValueKind::kPredicate>();
      // The constant's name follows as a fully qualified string, not a bare one: T.id becomes 20
      // 00 03 00 00 00 00 02 69 64.
      if (auto code = enumCodeOf(predicate)) {
        head(*code);
        return text(predicate.name);
      }
      head(gb::kP);
      // The name is bare, but each argument is fully qualified. A predicate gt with the int 5
      // becomes 1E 00, then 00 00 00 02 67 74, then the count 00 00 00 01, then 01 00 00 00 00 05.
      KORVANE_TRY_VOID(bareText(predicate.name));
      return items(predicate.args, depth);
    }
    case ValueKind::kPath: return path(v.get<ValueKind::kPath>(), depth);
    case ValueKind::kBulkSet: {
      const auto& entries = v.get<ValueKind::kBulkSet>().entries;
      head(gb::kBulkSet);
      KORVANE_TRY_VOID(count(entries.size()));
      for (const auto& entry : entries) {
        // In a bulk set the value comes first and its bulk after it, as eight bytes without a type
        // header. Like ids, bulks are unsigned here and signed on the wire, hence the range check.
        KORVANE_TRY_VOID(value(*entry.value, depth));
        if (entry.bulk > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return fail(Error::Overflow);
        }
        appendBe64(out_, entry.bulk);
      }
      return {};
    }
    case ValueKind::kTraverser: {
      const auto& traverser = v.get<ValueKind::kTraverser>();
      if (traverser.bulk > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(Error::Overflow);
      }
      head(gb::kTraverser);
      // A traverser has the opposite order to a bulk set entry: the bulk first, then the value.
      appendBe64(out_, traverser.bulk);
      return value(*traverser.value, depth);
    }
    case ValueKind::kVertexProperty: {
      const auto& property = v.get<ValueKind::kVertexProperty>();
      // A property of an edge is a Property (key, value, no parent); one of a vertex
      // a VertexProperty with its own id.
      if (property.ownerEdge) return this->property(property.key, *property.value, depth);
      head(gb::kVertexProperty);
      // Builds the id with the same function as vertexBody(), passing number where that one passes
      // the vertex id, so the two forms must stay alike.
      KORVANE_TRY_VOID(text(values::vertexPropertyId(property.number, property.key)));
      KORVANE_TRY_VOID(bareText(property.key));
      KORVANE_TRY_VOID(value(*property.value, depth));
      // The first null is the parent, the second the meta-properties.
      null();
      null();
      return {};
    }
  }
  // Each case above returns, so only a kind the switch does not name gets here.
  return fail(Error::UnsupportedType);
}

// Growing the buffer, the deferred list or a temporary string can throw std::bad_alloc; this turns
// it into an error result. Other exceptions pass through.
template <class Run>
Result<void> guarded(Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace

Result<void> encodeGraphBinaryValue(std::string& out, const GremlinValue& value,
                                    EdgePropertySource* edges) {
  return guarded([&] { return Encoder(out, edges).value(value, 0); });
}

// Edges are recorded in the order they are written, so the offsets added by one call ascend. New
// records go after those already in the list. After an error, the records added by the failed call
// point into a partial buffer and must be dropped with it.
Result<void> encodeGraphBinaryDeferringEdges(std::string& out, const GremlinValue& value,
                                             std::vector<DeferredEdge>& deferred) {
  return guarded([&] { return Encoder(out, nullptr, &deferred).value(value, 0); });
}

Result<void> encodeEdgePropertyList(std::string& out, const values::Edge& edge,
                                    EdgePropertySource* edges) {
  // Depth 1 is what an outermost edge passes to its own properties, since value() raises 0 to 1
  // before calling edge().
  return guarded([&] { return Encoder(out, edges).edgeProperties(edge, 1); });
}

Result<void> encodeGraphBinaryDetached(std::string& out, const GremlinValue& value) {
  return encodeGraphBinaryValue(out, value, nullptr);
}

Result<void> encodeVertexBody(std::string& out, const Vertex& vertex) {
  return guarded([&] { return Encoder(out, nullptr).vertexBody(vertex); });
}

// The length must be final before this is called, because it decides the size of the header. With
// the default first byte, 300 gives 82 7E 01 2C, and 70000 gives 82 7F 00 00 00 00 00 01 11 70.
void appendWebSocketFrameHeader(std::string& out, std::uint64_t length, std::uint8_t firstByte) {
  out.push_back(static_cast<char>(firstByte));
  // Up to 125 the second byte is the length itself; 126 and 127 announce a 16-bit or a 64-bit
  // length after it. The top bit of that byte is the mask flag and stays clear in all three forms.
  if (length <= 125) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    appendBe16(out, static_cast<std::uint16_t>(length));
  } else {
    out.push_back(static_cast<char>(127));
    appendBe64(out, length);
  }
}

std::string uuidToHex(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (std::uint8_t b : bytes) {
    // The high half of the byte goes first, so 0x4F becomes "4f". No dashes are put between the
    // groups.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

}  // namespace korvane::wire
