#include "mcp/memory/relations.h"

#include <cmath>

#include "mcp/memory/result_readers.h"

namespace korvane::mcp::memory {

namespace {

constexpr std::size_t kMaxKeyBytes = 64;

bool plainKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (const char c : key) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  for (const std::string_view reserved : {"id", "label", "timestamp", "IN", "OUT", "inV", "outV"}) {
    if (key == reserved) return false;
  }
  return true;
}

struct Endpoints {
  std::int64_t source = 0;
  std::int64_t target = 0;
};

Result<Endpoints> findEndpoints(const ToolContext& context, std::string_view source,
                                std::string_view target, MissingEnds* missing) {
  auto sourceId = findEntityId(context, source);
  if (!sourceId) return fail(sourceId.error());
  auto targetId = findEntityId(context, target);
  if (!targetId) return fail(targetId.error());
  if (!*sourceId || !*targetId) {
    if (missing != nullptr) *missing = MissingEnds{!*sourceId, !*targetId};
    return fail(Error::EndpointNotFound);
  }
  return Endpoints{**sourceId, **targetId};
}

}  // namespace

Result<std::vector<EdgeProperty>> readEdgeProperties(const JsonValue* properties) {
  std::vector<EdgeProperty> out;
  if (properties == nullptr) return out;
  if (!properties->isObject()) return fail(Error::InvalidEdgeProperty);
  out.reserve(properties->members().size());
  for (const JsonMember& member : properties->members()) {
    if (!plainKey(member.name)) return fail(Error::InvalidEdgeProperty);
    const JsonValue& value = member.value;
    if (value.isInteger()) {
      out.push_back({member.name, value.asInteger()});
    } else if (value.isFloat() && std::isfinite(value.asFloat())) {
      out.push_back({member.name, value.asFloat()});
    } else if (value.isString() && member.name != "weight") {
      out.push_back({member.name, value.asString()});
    } else {
      return fail(Error::InvalidEdgeProperty);
    }
  }
  return out;
}

Result<void> relateEntities(const ToolContext& context, std::string_view source,
                            std::string_view target, std::string_view relation,
                            const JsonValue* properties, MissingEnds* missing) {
  auto ends = findEndpoints(context, source, target, missing);
  if (!ends) return fail(ends.error());
  auto given = readEdgeProperties(properties);
  if (!given) return fail(given.error());
  auto related = queryOrFail(context, relateQuery(ends->source, relation, ends->target, *given));
  if (!related) return fail(related.error());
  auto edge = firstResultId(*related);
  if (!edge) return fail(edge.error());
  // An endpoint removed between the lookup and the write: looked up again to say which.
  if (!*edge) {
    auto again = findEndpoints(context, source, target, missing);
    return fail(again ? Error::EndpointNotFound : again.error());
  }
  return {};
}

Result<bool> unrelateEntities(const ToolContext& context, std::string_view source,
                              std::string_view target, std::string_view relation,
                              MissingEnds* missing) {
  auto ends = findEndpoints(context, source, target, missing);
  if (!ends) return fail(ends.error());
  auto existing = queryOrFail(context, findRelationQuery(ends->source, relation, ends->target));
  if (!existing) return fail(existing.error());
  auto edge = firstResultId(*existing);
  if (!edge) return fail(edge.error());
  if (!*edge) return false;
  auto dropped = queryOrFail(context, unrelateQuery(ends->source, relation, ends->target));
  if (!dropped) return fail(dropped.error());
  return true;
}

}  // namespace korvane::mcp::memory
