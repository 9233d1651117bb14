#include "mcp/memory/relations.h"

#include <cmath>

#include "base/json_text.h"
#include "base/str_cat.h"
#include "mcp/memory/gremlin_texts.h"
#include "mcp/memory/quoting.h"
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

// A finite double as the engine's parser reads it back as the same number: the
// shortest plain decimal, whole values without a fraction (2.0 is 2) while they fit
// the parser's 64-bit integers, and with one beyond (where a bare integer would
// overflow it).
void appendEdgeNumber(std::string& out, double value) {
  constexpr double kIntegerLimit = 9223372036854775808.0;  // 2^63
  if (std::trunc(value) == value && std::fabs(value) >= kIntegerLimit) {
    appendPlainDouble(out, value);
  } else {
    appendJsonDouble(out, value);
  }
}

struct Endpoints {
  std::int64_t source = 0;
  std::int64_t target = 0;
};

Result<Endpoints> findEndpoints(const ToolContext& context, std::string_view source,
                                std::string_view target) {
  auto sourceId = findEntityId(context, source);
  if (!sourceId) return fail(sourceId.error());
  if (!*sourceId) return fail(Error::EndpointNotFound);
  auto targetId = findEntityId(context, target);
  if (!targetId) return fail(targetId.error());
  if (!*targetId) return fail(Error::EndpointNotFound);
  return Endpoints{**sourceId, **targetId};
}

}  // namespace

Result<std::string> buildEdgeProperties(const JsonValue* properties) {
  constexpr std::string_view kDefaultWeight = ".property('weight', 1.0)";
  if (properties == nullptr) return std::string(kDefaultWeight);
  if (!properties->isObject()) return fail(Error::InvalidEdgeProperty);
  std::string steps;
  bool weighted = false;
  for (const JsonMember& member : properties->members()) {
    if (!plainKey(member.name)) return fail(Error::InvalidEdgeProperty);
    const JsonValue& value = member.value;
    const bool isWeight = member.name == "weight";
    steps += strCat(".property('", member.name, "', ");
    if (value.isInteger()) {
      steps += strCat(value.asInteger());
    } else if (value.isFloat() && std::isfinite(value.asFloat())) {
      appendEdgeNumber(steps, value.asFloat());
    } else if (value.isString() && !isWeight) {
      steps += quoteGremlinString(value.asString());
    } else {
      return fail(Error::InvalidEdgeProperty);
    }
    steps += ')';
    weighted = weighted || isWeight;
  }
  if (!weighted) steps += kDefaultWeight;
  return steps;
}

Result<void> relateEntities(const ToolContext& context, std::string_view source,
                            std::string_view target, std::string_view relation,
                            const JsonValue* properties) {
  auto ends = findEndpoints(context, source, target);
  if (!ends) return fail(ends.error());
  auto steps = buildEdgeProperties(properties);
  if (!steps) return fail(steps.error());
  const std::string label = quoteGremlinString(relation);
  auto related =
      queryOrFail(context, strCat("g.V(", ends->source, ").sideEffect(outE(", label,
                                  ").where(inV().hasId(", ends->target, ")).drop()).addE(", label,
                                  ").to(", ends->target, ")", *steps, ".id()"));
  if (!related) return fail(related.error());
  auto edge = firstResultId(*related);
  if (!edge) return fail(edge.error());
  // An endpoint removed between the lookup and the write.
  if (!*edge) return fail(Error::EndpointNotFound);
  return {};
}

Result<bool> unrelateEntities(const ToolContext& context, std::string_view source,
                              std::string_view target, std::string_view relation) {
  auto ends = findEndpoints(context, source, target);
  if (!ends) return fail(ends.error());
  auto existing =
      queryOrFail(context, strCat("g.V(", ends->source, ").outE(", quoteGremlinString(relation),
                                  ").where(inV().hasId(", ends->target, ")).id()"));
  if (!existing) return fail(existing.error());
  auto edge = firstResultId(*existing);
  if (!edge) return fail(edge.error());
  if (!*edge) return false;
  auto dropped = queryOrFail(context, unrelateQuery(ends->source, relation, ends->target));
  if (!dropped) return fail(dropped.error());
  return true;
}

}  // namespace korvane::mcp::memory
