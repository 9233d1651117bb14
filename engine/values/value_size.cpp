#include "engine/values/value_size.h"

#include <limits>

#include "engine/values/gremlin_value.h"

namespace korvane::values {

namespace {

// The text std::string keeps inside itself (libstdc++'s short-string buffer).
constexpr std::size_t kInlineTextCapacity = 15;

template <class T>
std::uint64_t vectorBlock(const std::vector<T>& items) {
  return heapBlockBytes(items.capacity() * sizeof(T));
}

template <class T>
std::uint64_t boxBlock(const Box<T>& cell) {
  return cell.empty() ? 0 : heapBlockBytes(sizeof(T));
}

// One walk: adds the heap everything under `value` owns to `out.bytes` (not the
// value's own slot, which its holder counts); `levels` is how many more container
// levels may follow.
void heapInto(const GremlinValue& value, int levels, ValueMeasure& out);

// A container at this point: one level used, or the limit passed.
bool enter(int levels, ValueMeasure& out) {
  if (levels > 0) return true;
  out.tooDeep = true;
  return false;
}

void itemsInto(const std::vector<GremlinValue>& items, int levels, ValueMeasure& out) {
  out.bytes += vectorBlock(items);
  for (const GremlinValue& item : items) {
    heapInto(item, levels - 1, out);
    if (out.tooDeep) return;
  }
}

// The tables and entries of a map that belongs to an element (stored properties,
// which never nest) or to a value a query built.
void mapInto(const ValueMap& map, int levels, ValueMeasure& out) {
  out.bytes += map.tableHeapBytes();
  for (std::size_t i = 0; i < map.size(); ++i) {
    const auto& [key, value] = map.entries()[i];
    out.bytes += textHeapBytes(key);
    heapInto(value, levels - 1, out);
    if (const GremlinValue* keyValue = map.keyValueAt(i)) heapInto(*keyValue, levels - 1, out);
    if (out.tooDeep) return;
  }
}

void cellInto(const Box<GremlinValue>& cell, int levels, ValueMeasure& out) {
  if (cell.empty()) return;
  out.bytes += boxBlock(cell);
  heapInto(*cell, levels - 1, out);
}

void edgeInto(const Edge& e, ValueMeasure& out) {
  out.bytes += textHeapBytes(e.label);
  if (e.inVLabel) out.bytes += textHeapBytes(*e.inVLabel);
  if (e.outVLabel) out.bytes += textHeapBytes(*e.outVLabel);
  // Stored properties are flat: they count without using a level.
  mapInto(e.properties, std::numeric_limits<int>::max(), out);
}

void heapInto(const GremlinValue& value, int levels, ValueMeasure& out) {
  const GremlinValue::Payload& payload = value.payload();
  switch (value.kind()) {
    case ValueKind::kString: out.bytes += textHeapBytes(value.asString()); return;
    case ValueKind::kList:
      if (enter(levels, out)) itemsInto(value.get<ValueKind::kList>().items, levels, out);
      return;
    case ValueKind::kSet:
      if (enter(levels, out)) itemsInto(value.get<ValueKind::kSet>().items, levels, out);
      return;
    case ValueKind::kMap:
      if (enter(levels, out)) mapInto(value.get<ValueKind::kMap>(), levels, out);
      return;
    case ValueKind::kVertex: {
      out.bytes += boxBlock(std::get<Box<Vertex>>(payload));
      const Vertex& v = value.get<ValueKind::kVertex>();
      out.bytes += textHeapBytes(v.label);
      mapInto(v.properties, std::numeric_limits<int>::max(), out);
      return;
    }
    case ValueKind::kEdge:
      out.bytes += boxBlock(std::get<Box<Edge>>(payload));
      edgeInto(value.get<ValueKind::kEdge>(), out);
      return;
    case ValueKind::kPath: {
      if (!enter(levels, out)) return;
      out.bytes += boxBlock(std::get<Box<Path>>(payload));
      const Path& p = value.get<ValueKind::kPath>();
      out.bytes += vectorBlock(p.labels);
      for (const auto& labels : p.labels) {
        out.bytes += vectorBlock(labels);
        for (const auto& label : labels) out.bytes += textHeapBytes(label);
      }
      itemsInto(p.objects, levels, out);
      return;
    }
    case ValueKind::kPredicate: {
      if (!enter(levels, out)) return;
      out.bytes += boxBlock(std::get<Box<Predicate>>(payload));
      const Predicate& p = value.get<ValueKind::kPredicate>();
      out.bytes += textHeapBytes(p.name);
      itemsInto(p.args, levels, out);
      return;
    }
    case ValueKind::kBulkSet: {
      if (!enter(levels, out)) return;
      const auto& entries = value.get<ValueKind::kBulkSet>().entries;
      out.bytes += vectorBlock(entries);
      for (const auto& entry : entries) {
        cellInto(entry.value, levels, out);
        if (out.tooDeep) return;
      }
      return;
    }
    case ValueKind::kTraverser:
      if (enter(levels, out)) cellInto(value.get<ValueKind::kTraverser>().value, levels, out);
      return;
    case ValueKind::kVertexProperty: {
      if (!enter(levels, out)) return;
      out.bytes += boxBlock(std::get<Box<VertexProperty>>(payload));
      const VertexProperty& p = value.get<ValueKind::kVertexProperty>();
      out.bytes += textHeapBytes(p.key) + textHeapBytes(p.extra);
      if (p.ownerEdge) edgeInto(*p.ownerEdge, out);
      cellInto(p.value, levels, out);
      return;
    }
    // Bytecode and symbolic expressions come from the parser, which bounds them.
    default: return;
  }
}

}  // namespace

std::uint64_t textHeapBytes(const std::string& text) {
  return text.capacity() > kInlineTextCapacity ? heapBlockBytes(text.capacity() + 1) : 0;
}

ValueMeasure measureValue(const GremlinValue& value, int depthLimit) {
  ValueMeasure out;
  out.bytes = sizeof(GremlinValue);
  heapInto(value, depthLimit, out);
  return out;
}

const void* heapIdentity(const GremlinValue& value) {
  const GremlinValue::Payload& payload = value.payload();
  switch (value.kind()) {
    case ValueKind::kString: {
      const std::string& text = value.asString();
      return text.capacity() > kInlineTextCapacity ? text.data() : nullptr;
    }
    case ValueKind::kList: return value.get<ValueKind::kList>().items.data();
    case ValueKind::kSet: return value.get<ValueKind::kSet>().items.data();
    case ValueKind::kMap: return value.get<ValueKind::kMap>().entries().data();
    case ValueKind::kBulkSet: return value.get<ValueKind::kBulkSet>().entries.data();
    case ValueKind::kVertex: return &*std::get<Box<Vertex>>(payload);
    case ValueKind::kEdge: return &*std::get<Box<Edge>>(payload);
    case ValueKind::kPath: return &*std::get<Box<Path>>(payload);
    case ValueKind::kPredicate: return &*std::get<Box<Predicate>>(payload);
    case ValueKind::kVertexProperty: return &*std::get<Box<VertexProperty>>(payload);
    case ValueKind::kTraverser: {
      const auto& cell = value.get<ValueKind::kTraverser>().value;
      return cell.empty() ? nullptr : &*cell;
    }
    default: return nullptr;
  }
}

ValueMeasure measureMapHeap(const ValueMap& map, int depthLimit) {
  ValueMeasure out;
  if (enter(depthLimit, out)) mapInto(map, depthLimit, out);
  return out;
}

std::uint64_t approximateValueBytes(const GremlinValue& value) {
  return measureValue(value, std::numeric_limits<int>::max()).bytes;
}

}  // namespace korvane::values
