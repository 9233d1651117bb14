#include "access/query_result.h"

#include <new>

#include "base/civil_date.h"

namespace korvane::access {

using values::GremlinValue;
using values::ValueKind;

namespace {

void encodeMap(const values::ValueMap& map, JsonWriter& writer);

// Values nest only as deep as the engine lets them (engine/values/nesting.h), so the
// recursion is bounded.
void encode(const GremlinValue& value, JsonWriter& writer) {
  switch (value.kind()) {
    case ValueKind::kInt: writer.integer(value.asInt()); return;
    case ValueKind::kLong: writer.integer(value.asLong()); return;
    case ValueKind::kDouble: writer.number(value.asDouble()); return;
    case ValueKind::kBoolean: writer.boolean(value.asBool()); return;
    case ValueKind::kNullVal: writer.null(); return;
    case ValueKind::kString: writer.string(value.asString()); return;
    case ValueKind::kList:
    case ValueKind::kSet: {
      const auto& items = value.is(ValueKind::kList) ? value.get<ValueKind::kList>().items
                                                     : value.get<ValueKind::kSet>().items;
      writer.beginArray();
      for (const GremlinValue& item : items) encode(item, writer);
      writer.endArray();
      return;
    }
    case ValueKind::kMap: encodeMap(value.get<ValueKind::kMap>(), writer); return;
    case ValueKind::kVertex: {
      const values::Vertex& vertex = value.get<ValueKind::kVertex>();
      writer.beginObject();
      writer.key("id");
      writer.unsignedInteger(vertex.id);
      writer.key("label");
      writer.string(vertex.label);
      writer.key("properties");
      encodeMap(vertex.properties, writer);
      writer.endObject();
      return;
    }
    case ValueKind::kEdge: {
      const values::Edge& edge = value.get<ValueKind::kEdge>();
      writer.beginObject();
      writer.key("id");
      writer.unsignedInteger(edge.id);
      writer.key("label");
      writer.string(edge.label);
      writer.key("inV");
      writer.unsignedInteger(edge.inVId);
      writer.key("outV");
      writer.unsignedInteger(edge.outVId);
      writer.endObject();
      return;
    }
    case ValueKind::kVertexProperty: {
      const values::VertexProperty& property = value.get<ValueKind::kVertexProperty>();
      writer.beginObject();
      writer.key("key");
      writer.string(property.key);
      writer.key("value");
      encode(*property.value, writer);
      writer.endObject();
      return;
    }
    case ValueKind::kSymbolic: writer.string("(SymbolicExpr)"); return;
    case ValueKind::kDate: writer.string(formatDateText(value.dateMillis())); return;
    case ValueKind::kBytecode:
    case ValueKind::kUuid:
    case ValueKind::kPredicate:
    case ValueKind::kPath:
    case ValueKind::kBulkSet:
    case ValueKind::kTraverser: writer.string("(unsupported type)"); return;
  }
  writer.string("(unsupported type)");
}

void encodeMap(const values::ValueMap& map, JsonWriter& writer) {
  writer.beginObject();
  for (const auto& [key, item] : map) {
    writer.key(key);
    encode(item, writer);
  }
  writer.endObject();
}

// About how many bytes a value's text takes (escapes and long numbers aside).
std::size_t estimatedSize(const GremlinValue& value);

std::size_t estimatedMapSize(const values::ValueMap& map) {
  std::size_t size = 2;
  for (const auto& [key, item] : map) size += key.size() + 4 + estimatedSize(item);
  return size;
}

std::size_t estimatedSize(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kString: return value.asString().size() + 2;
    case ValueKind::kList:
    case ValueKind::kSet: {
      const auto& items = value.is(ValueKind::kList) ? value.get<ValueKind::kList>().items
                                                     : value.get<ValueKind::kSet>().items;
      std::size_t size = 2;
      for (const GremlinValue& item : items) size += estimatedSize(item) + 1;
      return size;
    }
    case ValueKind::kMap: return estimatedMapSize(value.get<ValueKind::kMap>());
    case ValueKind::kVertex: {
      const values::Vertex& vertex = value.get<ValueKind::kVertex>();
      return 48 + vertex.label.size() + estimatedMapSize(vertex.properties);
    }
    case ValueKind::kEdge: return 80 + value.get<ValueKind::kEdge>().label.size();
    case ValueKind::kVertexProperty: {
      const values::VertexProperty& property = value.get<ValueKind::kVertexProperty>();
      return 20 + property.key.size() + estimatedSize(*property.value);
    }
    default: return 20;
  }
}

}  // namespace

Result<std::string> queryResultText(const GremlinValue& value) {
  try {
    std::string out;
    const std::size_t estimate = estimatedSize(value);
    out.reserve(estimate + estimate / 8);
    JsonWriter writer(out);
    encode(value, writer);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> encodeQueryResult(const GremlinValue& value, JsonWriter& writer) {
  try {
    encode(value, writer);
    return {};
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::access
