#include "engine/values/result_sink.h"

#include <variant>

namespace korvane::values {

namespace {

constexpr std::uint64_t kValueBytes = sizeof(GremlinValue);

std::uint64_t mapBytes(const ValueMap& map) {
  std::uint64_t total = 0;
  for (const auto& [key, value] : map) total += key.size() + approximateValueBytes(value);
  return total;
}

std::uint64_t listBytes(const std::vector<GremlinValue>& items) {
  std::uint64_t total = 0;
  for (const auto& item : items) total += approximateValueBytes(item);
  return total;
}

}  // namespace

std::uint64_t approximateValueBytes(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kString: return kValueBytes + value.asString().size();
    case ValueKind::kList: return kValueBytes + listBytes(value.get<ValueKind::kList>().items);
    case ValueKind::kSet: return kValueBytes + listBytes(value.get<ValueKind::kSet>().items);
    case ValueKind::kMap: return kValueBytes + mapBytes(value.get<ValueKind::kMap>());
    case ValueKind::kVertex: {
      const Vertex& v = value.get<ValueKind::kVertex>();
      return kValueBytes + sizeof(Vertex) + v.label.size() + mapBytes(v.properties);
    }
    case ValueKind::kEdge: {
      const Edge& e = value.get<ValueKind::kEdge>();
      return kValueBytes + sizeof(Edge) + e.label.size() + mapBytes(e.properties);
    }
    case ValueKind::kPath: {
      const Path& p = value.get<ValueKind::kPath>();
      std::uint64_t total = kValueBytes + listBytes(p.objects);
      for (const auto& labels : p.labels) {
        for (const auto& label : labels) total += label.size() + 32;
      }
      return total;
    }
    case ValueKind::kBulkSet: {
      std::uint64_t total = kValueBytes;
      for (const auto& entry : value.get<ValueKind::kBulkSet>().entries) {
        total += approximateValueBytes(*entry.value) + 16;
      }
      return total;
    }
    case ValueKind::kTraverser:
      return kValueBytes + approximateValueBytes(*value.get<ValueKind::kTraverser>().value);
    case ValueKind::kVertexProperty: {
      const VertexProperty& p = value.get<ValueKind::kVertexProperty>();
      return kValueBytes + sizeof(VertexProperty) + p.key.size() + approximateValueBytes(*p.value);
    }
    case ValueKind::kPredicate: {
      const Predicate& p = value.get<ValueKind::kPredicate>();
      return kValueBytes + p.name.size() + listBytes(p.args);
    }
    default: return kValueBytes;
  }
}

Result<void> CollectingSink::write(GremlinValue value) {
  bytes_ += approximateValueBytes(value);
  if (budget_ != 0 && bytes_ > budget_) return fail(Error::QueryResultTooLarge);
  values_.push_back(std::move(value));
  return {};
}

}  // namespace korvane::values
