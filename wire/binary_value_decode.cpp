/*
 * Rebuilds a GremlinValue from bytes by recursive descent. Decoder::value reads a kind byte and
 * either loads a fixed payload or calls a method for the compound kind, which calls value again
 * one level deeper. The shared state is the read position: byte() and fixed() check the bytes left
 * and then move it, so fields must be read in the order the writer appended them. The first error
 * ends the decoding and is passed outward, and decodeBinaryValue turns a failed allocation into an
 * error as well.
 */
#include "wire/binary_value_decode.h"

#include <algorithm>
#include <new>

#include "base/byte_order.h"
#include "wire/binary_value.h"

namespace korvane::wire {

using values::Edge;
using values::LabelSet;
using values::List;
using values::Path;
using values::ValueKind;
using values::ValueMap;
using values::Vertex;
namespace {

// Works on a view, so the input must outlive the decoder. The finished value does not depend on
// it, because texts and UUIDs are copied out.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }

  // `depth` is the number of values enclosing this one. The outermost has 0 and a value at 256 is
  // still read; one at 257 is refused, which bounds the recursion and with it the stack used.
  Result<GremlinValue> value(int depth) {
    if (depth > kMaxDecodeDepth) return fail(Error::NestingTooDeep);
    auto kindByte = byte();
    if (!kindByte) return fail(kindByte.error());
    // This must precede the cast to BinaryKind and relies on kDate being the highest kind with no
    // gaps below it: 15 passes, 16 does not. A kind added after kDate needs this bound moved as
    // well as a case below.
    if (*kindByte > static_cast<std::uint8_t>(BinaryKind::kDate)) {
      return fail(Error::InvalidType);
    }
    switch (static_cast<BinaryKind>(*kindByte)) {
      case BinaryKind::kNull: return GremlinValue::null();
      case BinaryKind::kBoolean: {
        auto b = byte();
        if (!b) return fail(b.error());
        // Any non-zero byte reads as true, although the writer emits only 0 and 1.
        return GremlinValue::ofBool(*b != 0);
      }
      case BinaryKind::kInt: {
        auto raw = fixed(4);
        if (!raw) return fail(raw.error());
        // The cast reverses the writer's: FF FF FF FE loads as 4294967294 and becomes -2.
        return GremlinValue::ofInt(static_cast<std::int32_t>(loadBe32(raw->data())));
      }
      case BinaryKind::kLong: {
        auto raw = fixed(8);
        if (!raw) return fail(raw.error());
        return GremlinValue::ofLong(static_cast<std::int64_t>(loadBe64(raw->data())));
      }
      case BinaryKind::kDouble: {
        auto raw = fixed(8);
        if (!raw) return fail(raw.error());
        return GremlinValue::ofDouble(doubleFromBits(loadBe64(raw->data())));
      }
      case BinaryKind::kString: {
        auto length = count();
        if (!length) return fail(length.error());
        // The length is checked against the bytes present before any copy is made.
        auto text = fixed(*length);
        if (!text) return fail(text.error());
        return GremlinValue::ofString(std::string(*text));
      }
      case BinaryKind::kList: {
        // The depth is handed on unchanged; list() adds the level for its items.
        auto items = list(depth);
        if (!items) return fail(items.error());
        return GremlinValue(List{std::move(*items)});
      }
      case BinaryKind::kMap: {
        auto map = valueMap(depth);
        if (!map) return fail(map.error());
        return GremlinValue(std::move(*map));
      }
      case BinaryKind::kVertex: return vertex(depth);
      case BinaryKind::kEdge: return edge(depth);
      case BinaryKind::kPath: return path(depth);
      case BinaryKind::kSet: {
        auto items = list(depth);
        if (!items) return fail(items.error());
        return GremlinValue(values::Set{std::move(*items)});
      }
      case BinaryKind::kVertexProperty: return vertexProperty(depth, false);
      case BinaryKind::kProperty: return vertexProperty(depth, true);
      case BinaryKind::kDate: {
        auto raw = fixed(8);
        if (!raw) return fail(raw.error());
        return GremlinValue::ofDate(static_cast<std::int64_t>(loadBe64(raw->data())));
      }
      case BinaryKind::kUuid: {
        auto raw = fixed(16);
        if (!raw) return fail(raw.error());
        values::Uuid uuid;
        std::copy(raw->begin(), raw->end(), uuid.begin());
        return GremlinValue(uuid);
      }
    }
    // The cases cover kinds 0 to 15 and higher bytes were refused above, so this return only
    // completes the function.
    return fail(Error::InvalidType);
  }

 private:
  Result<std::uint8_t> byte() {
    if (pos_ >= bytes_.size()) return fail(Error::EndOfStream);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }

  // Comparing with the bytes left avoids computing pos_ + n, which a huge n could overflow. The
  // subtraction cannot wrap because pos_ never passes the end. With 10 bytes and pos_ at 6, a
  // request for 5 finds 4 left and fails without moving pos_. The returned view points into the
  // input.
  Result<std::string_view> fixed(std::size_t n) {
    if (bytes_.size() - pos_ < n) return fail(Error::EndOfStream);
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  Result<std::uint32_t> count() {
    auto raw = fixed(4);
    if (!raw) return fail(raw.error());
    return loadBe32(raw->data());
  }

  // Every element takes at least its kind byte, so a count can never need more slots
  // than there are bytes left; reserving by that bound keeps a lying count harmless.
  std::size_t reservation(std::uint32_t n) const {
    // With 20 bytes left, a count of 4,000,000,000 reserves 20 slots.
    return std::min<std::size_t>(n, bytes_.size() - pos_);
  }

  // Serves lists and sets alike; repeated members of a set are kept here.
  Result<std::vector<GremlinValue>> list(int depth) {
    auto n = count();
    if (!n) return fail(n.error());
    std::vector<GremlinValue> items;
    items.reserve(reservation(*n));
    // The loop may run to the announced count because each pass consumes at least one byte or
    // fails, so a count that is too high ends in EndOfStream.
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto item = value(depth + 1);
      if (!item) return fail(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

  // The key is decoded in full before its kind is checked. A wrong key kind is InvalidType, unlike
  // a wrong element field, which field() reports as MalformedBinary.
  Result<ValueMap> valueMap(int depth) {
    auto n = count();
    if (!n) return fail(n.error());
    ValueMap map;
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto key = value(depth + 1);
      if (!key) return fail(key.error());
      if (!key->is(ValueKind::kString)) return fail(Error::InvalidType);
      auto item = value(depth + 1);
      if (!item) return fail(item.error());
      map.insert(std::move(key->get<ValueKind::kString>()), std::move(*item));
    }
    return map;
  }

  // One field of an element: any decoding error passes through as it is; a value of
  // another kind than the field's is MalformedBinary.
  Result<GremlinValue> field(int depth, ValueKind expected) {
    // A field sits one level below its element: for a vertex at depth 0 the property map is at 1
    // and the values in it at 2.
    auto v = value(depth + 1);
    if (!v) return fail(v.error());
    if (!v->is(expected)) return fail(Error::MalformedBinary);
    return v;
  }

  Result<GremlinValue> vertex(int depth) {
    auto id = field(depth, ValueKind::kLong);
    if (!id) return fail(id.error());
    auto label = field(depth, ValueKind::kString);
    if (!label) return fail(label.error());
    auto properties = field(depth, ValueKind::kMap);
    if (!properties) return fail(properties.error());
    Vertex v;
    // Undoes the writer's cast, so ids with the top bit set come back unchanged.
    v.id = static_cast<std::uint64_t>(id->asLong());
    v.label = std::move(label->get<ValueKind::kString>());
    v.properties = std::move(properties->get<ValueKind::kMap>());
    return GremlinValue(std::move(v));
  }

  // An endpoint label: a string is the label, any other value means none.
  Result<std::optional<std::string>> endpointLabel(int depth) {
    // The value is consumed whatever its kind, which leaves the position at the next field of the
    // edge.
    auto v = value(depth + 1);
    if (!v) return fail(v.error());
    if (!v->is(ValueKind::kString)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(v->get<ValueKind::kString>()));
  }

  // Reads id, label, in-vertex id and label, out-vertex id and label, then properties, as the
  // writer orders them. Members the wire does not carry, such as the weight, keep the defaults of
  // Edge.
  Result<GremlinValue> edge(int depth) {
    Edge e;
    auto id = field(depth, ValueKind::kLong);
    if (!id) return fail(id.error());
    auto label = field(depth, ValueKind::kString);
    if (!label) return fail(label.error());
    auto inId = field(depth, ValueKind::kLong);
    if (!inId) return fail(inId.error());
    auto inLabel = endpointLabel(depth);
    if (!inLabel) return fail(inLabel.error());
    auto outId = field(depth, ValueKind::kLong);
    if (!outId) return fail(outId.error());
    auto outLabel = endpointLabel(depth);
    if (!outLabel) return fail(outLabel.error());
    auto properties = field(depth, ValueKind::kMap);
    if (!properties) return fail(properties.error());
    e.id = static_cast<std::uint64_t>(id->asLong());
    e.label = std::move(label->get<ValueKind::kString>());
    e.inVId = static_cast<std::uint64_t>(inId->asLong());
    e.inVLabel = std::move(*inLabel);
    e.outVId = static_cast<std::uint64_t>(outId->asLong());
    e.outVLabel = std::move(*outLabel);
    e.properties = std::move(properties->get<ValueKind::kMap>());
    return GremlinValue(std::move(e));
  }

  // `ofEdge`: the property of an edge, which keeps the edge it belongs to; all the
  // wire carries of that edge is its id and label.
  Result<GremlinValue> vertexProperty(int depth, bool ofEdge) {
    auto key = field(depth, ValueKind::kString);
    if (!key) return fail(key.error());
    // Read with value() instead of field() because a property may hold any kind.
    auto inner = value(depth + 1);
    if (!inner) return fail(inner.error());
    auto id = field(depth, ValueKind::kLong);
    if (!id) return fail(id.error());
    auto label = field(depth, ValueKind::kString);
    if (!label) return fail(label.error());
    values::VertexProperty property;
    property.key = std::move(key->get<ValueKind::kString>());
    property.value = std::move(*inner);
    property.number = static_cast<std::uint64_t>(id->asLong());
    property.extra = std::move(label->get<ValueKind::kString>());
    // writeBinaryValue chooses the kind byte by whether ownerEdge is set, so filling it here lets
    // the property encode again as kProperty.
    if (ofEdge) {
      Edge edge;
      edge.id = property.number;
      edge.label = property.extra;
      property.ownerEdge = std::move(edge);
    }
    return GremlinValue(std::move(property));
  }

  // Both parts are first decoded as ordinary lists, then the label strings are moved into
  // LabelSets. For a path at depth 0 the label list is at depth 1, its inner lists at 2 and the
  // strings at 3.
  Result<GremlinValue> path(int depth) {
    auto labels = field(depth, ValueKind::kList);
    if (!labels) return fail(labels.error());
    auto objects = field(depth, ValueKind::kList);
    if (!objects) return fail(objects.error());
    Path p;
    auto& labelLists = labels->get<ValueKind::kList>().items;
    p.labels.reserve(labelLists.size());
    for (auto& entry : labelLists) {
      if (!entry.is(ValueKind::kList)) return fail(Error::MalformedBinary);
      LabelSet set;
      for (auto& label : entry.get<ValueKind::kList>().items) {
        if (!label.is(ValueKind::kString)) return fail(Error::MalformedBinary);
        set.push_back(std::move(label.get<ValueKind::kString>()));
      }
      p.labels.push_back(std::move(set));
    }
    p.objects = std::move(objects->get<ValueKind::kList>().items);
    return GremlinValue(std::move(p));
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// `consumed` lets a caller step over this value to the one behind it. It is written only on
// success, so after an error it still holds what the caller put there.
Result<GremlinValue> decodeBinaryValue(std::string_view bytes, std::size_t* consumed) {
  Decoder decoder(bytes);
  // Strings and vectors report a failed allocation by throwing; callers expect a Result, so
  // std::bad_alloc is converted here. Other exceptions are not caught.
  try {
    auto value = decoder.value(0);
    if (value && consumed) *consumed = decoder.position();
    return value;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::wire
