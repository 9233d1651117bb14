// Upserts: mergeV and mergeE find the element that matches a map of wanted values,
// or create it, and push it. option(onCreate, map) adds values written only on
// creation; option(onMatch, map) values written on the element that matched.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/predicates.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/value_keys.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::ValueKind;
using query::ValueMap;

namespace {

constexpr std::uint32_t kLimitCheckInterval = 1024;

struct MergeOptions {
  const ValueMap* onCreate = nullptr;
  const ValueMap* onMatch = nullptr;
  // How many option() steps follow the merge step (it consumes them).
  std::uint32_t count = 0;
};

// onCreate, written bare, as Merge.onCreate or as a text.
bool isToken(const GremlinValue& value, std::string_view name) {
  if (value.is(ValueKind::kString)) return value.asString() == name;
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    const auto& steps = (*bytecode)->steps;
    return !steps.empty() && steps.back().name == name && steps.back().args.empty();
  }
  const auto* call = value.getIf<ValueKind::kPredicate>();
  return call != nullptr && call->name == name && call->args.empty();
}

MergeOptions mergeOptions(const StepCall& call) {
  MergeOptions options;
  for (std::uint64_t i = call.index + 1; i < call.traversal.size(); ++i) {
    const query::Step& step = *call.traversal[i].step;
    if (step.name != "option") break;
    ++options.count;
    if (step.args.size() < 2) continue;
    const ValueMap* map = step.args[1].getIf<ValueKind::kMap>();
    if (map == nullptr) continue;
    if (isToken(step.args[0], "onCreate")) options.onCreate = map;
    if (isToken(step.args[0], "onMatch")) options.onMatch = map;
  }
  return options;
}

// The values a created element gets: the wanted ones, then those of onCreate (which
// win for a key both name), without the reserved keys.
std::vector<std::pair<std::string, const GremlinValue*>> createdValues(
    const ValueMap& wanted, const ValueMap* onCreate,
    std::initializer_list<std::string_view> reserved) {
  auto isReserved = [&](std::string_view key) {
    for (auto r : reserved) {
      if (r == key) return true;
    }
    return false;
  };
  std::vector<std::pair<std::string, const GremlinValue*>> out;
  auto put = [&](const std::string& key, const GremlinValue& value) {
    if (isReserved(key)) return;
    for (auto& entry : out) {
      if (entry.first == key) {
        entry.second = &value;
        return;
      }
    }
    out.emplace_back(key, &value);
  };
  for (const auto& [key, value] : wanted) put(key, value);
  if (onCreate != nullptr) {
    for (const auto& [key, value] : *onCreate) put(key, value);
  }
  return out;
}

// Whether vertex `id` has the wanted label (when one is wanted) and every wanted
// property.
Result<bool> vertexMatches(
    Frame& frame, std::uint64_t id, const std::string* label,
    const std::vector<std::pair<std::string, storage::PropertyValue>>& wanted,
    const ValueMap& map) {
  storage::GraphStore& graph = frame.graph();
  if (label != nullptr) {
    auto stored = graph.getVertex(frame.txn, id);
    if (!stored) return fail(stored.error());
    if (query::skipTextMarker(stored->label) != *label) return false;
  }
  for (const auto& [key, encoded] : wanted) {
    (void)encoded;
    auto stored = graph.getVertexProperty(frame.txn, id, key);
    if (!stored) return fail(stored.error());
    if (!stored->has_value() || !propertyEqualsValue(**stored, *map.find(key))) return false;
  }
  return true;
}

// The first vertex that matches, looked for among every vertex the first wanted
// property (or, without one, the wanted label) selects.
Result<std::optional<std::uint64_t>> findMatchingVertex(
    Frame& frame, const std::string* label,
    const std::vector<std::pair<std::string, storage::PropertyValue>>& wanted,
    const ValueMap& map) {
  storage::GraphStore& graph = frame.graph();
  storage::StoreIteratorPtr<std::uint64_t> candidates;
  if (!wanted.empty()) {
    auto indexed =
        graph.findVerticesByProperty(frame.txn, wanted.front().first, storage::PredicateKind::kEq,
                                     wanted.front().second, nullptr, nullptr);
    if (indexed) {
      candidates = std::move(*indexed);
    } else if (indexed.error() != Error::PropertyNotIndexed) {
      return fail(indexed.error());
    }
  }
  if (!candidates) {
    auto scanned = label != nullptr ? graph.verticesByLabel(frame.txn, *label, nullptr)
                                    : graph.vertices(frame.txn, nullptr);
    if (!scanned) return fail(scanned.error());
    candidates = std::move(*scanned);
  }
  for (std::uint32_t seen = 1;; ++seen) {
    if (seen % kLimitCheckInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto next = candidates->next();
    if (!next) return fail(next.error());
    if (!next->has_value()) return std::optional<std::uint64_t>();
    auto matches = vertexMatches(frame, **next, label, wanted, map);
    if (!matches) return fail(matches.error());
    if (*matches) return std::optional<std::uint64_t>(**next);
  }
}

// Writes the onMatch values on a matched element.
Result<void> applyOnMatch(Frame& frame, const MergeOptions& options, bool vertex, std::uint64_t id,
                          std::initializer_list<std::string_view> reserved) {
  if (options.onMatch == nullptr) return {};
  for (const auto& [key, value] : createdValues(*options.onMatch, nullptr, reserved)) {
    auto encoded = encodePropertyValue(*value);
    if (!encoded) return fail(encoded.error());
    auto wrote = vertex ? frame.graph().setProperty(frame.txn, id, key, *encoded)
                        : frame.graph().setEdgeProperty(frame.txn, id, key, *encoded);
    if (!wrote) return fail(wrote.error());
  }
  return {};
}

// An endpoint of mergeE: a vertex id as a number, or a vertex.
Result<std::uint64_t> endpointId(const GremlinValue* value) {
  if (value == nullptr) return fail(Error::InvalidMergeEdge);
  switch (value->kind()) {
    case ValueKind::kInt:
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(value->asInt()));
    case ValueKind::kLong: return static_cast<std::uint64_t>(value->asLong());
    case ValueKind::kDouble: {
      auto id = graphIdFromDouble(value->asDouble());
      if (!id) return fail(id.error());
      return static_cast<std::uint64_t>(*id);
    }
    case ValueKind::kVertex: return value->get<ValueKind::kVertex>().id;
    default: return fail(Error::InvalidMergeEdge);
  }
}

}  // namespace

Result<void> mergeVStep(StepCall& call) {
  Frame& frame = call.frame;
  if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  storage::GraphStore& graph = frame.graph();
  const MergeOptions options = mergeOptions(call);
  const std::uint64_t next = call.index + 1 + options.count;
  static const ValueMap kNone;
  const ValueMap* map = nullptr;
  if (!call.step.args.empty()) map = call.step.args[0].getIf<ValueKind::kMap>();
  const ValueMap& wanted = map != nullptr ? *map : kNone;

  const std::string* label = nullptr;
  if (const GremlinValue* given = wanted.find("label"); given && given->is(ValueKind::kString)) {
    label = &given->asString();
  }
  std::vector<std::pair<std::string, storage::PropertyValue>> probes;
  for (const auto& [key, value] : wanted) {
    if (key == "label") continue;
    auto encoded = encodePropertyValue(value);
    if (!encoded) return fail(encoded.error());
    probes.emplace_back(key, std::move(*encoded));
  }

  // Without a map (or with an empty one) nothing is looked for: a new vertex is made.
  if (label != nullptr || !probes.empty()) {
    auto found = findMatchingVertex(frame, label, probes, wanted);
    if (!found) return fail(found.error());
    if (*found) {
      auto stored = graph.getVertex(frame.txn, **found);
      if (!stored) return fail(stored.error());
      KORVANE_TRY_VOID(applyOnMatch(frame, options, true, **found, {"label"}));
      query::Vertex vertex;
      vertex.id = **found;
      vertex.label = std::string(query::skipTextMarker(stored->label));
      return frame.push(call.popped.traverser.withValue(GremlinValue(std::move(vertex))), next);
    }
  }

  std::string newLabel = label != nullptr ? *label : "vertex";
  if (options.onCreate != nullptr) {
    const GremlinValue* created = options.onCreate->find("label");
    if (created != nullptr && created->is(ValueKind::kString)) newLabel = created->asString();
  }
  auto values = createdValues(wanted, options.onCreate, {"label"});
  std::vector<storage::PropertyValue> encoded;
  for (const auto& [key, value] : values) {
    auto one = encodePropertyValue(*value);
    if (!one) return fail(one.error());
    encoded.push_back(std::move(*one));
  }
  auto id = graph.addVertex(frame.txn, newLabel);
  if (!id) return fail(id.error());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto wrote = graph.setProperty(frame.txn, *id, values[i].first, encoded[i]);
    if (!wrote) return fail(wrote.error());
  }
  query::Vertex vertex;
  vertex.id = *id;
  vertex.label = std::move(newLabel);
  return frame.push(call.popped.traverser.withValue(GremlinValue(std::move(vertex))), next);
}

Result<void> mergeEStep(StepCall& call) {
  Frame& frame = call.frame;
  if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  storage::GraphStore& graph = frame.graph();
  const MergeOptions options = mergeOptions(call);
  const std::uint64_t next = call.index + 1 + options.count;
  const ValueMap* map = nullptr;
  if (!call.step.args.empty()) map = call.step.args[0].getIf<ValueKind::kMap>();
  if (map == nullptr) return fail(Error::InvalidMergeEdge);
  const GremlinValue* label = map->find("label");
  if (label == nullptr || !label->is(ValueKind::kString)) return fail(Error::InvalidMergeEdge);
  auto from = endpointId(map->find("from"));
  if (!from) return fail(from.error());
  auto to = endpointId(map->find("to"));
  if (!to) return fail(to.error());
  const std::initializer_list<std::string_view> reserved = {"from", "to", "label"};

  std::vector<std::pair<std::string, const GremlinValue*>> wanted;
  for (const auto& [key, value] : *map) {
    if (key == "from" || key == "to" || key == "label") continue;
    // A value that can never be stored can never match either.
    auto encoded = encodePropertyValue(value);
    if (!encoded) return fail(encoded.error());
    wanted.emplace_back(key, &value);
  }

  auto makeEdge = [&](std::uint64_t id, double weight) {
    query::Edge edge;
    edge.id = id;
    edge.outVId = *from;
    edge.inVId = *to;
    edge.label = label->asString();
    edge.weight = weight;
    return GremlinValue(std::move(edge));
  };

  auto edges = graph.outEdges(frame.txn, *from, label->asString(), nullptr);
  if (!edges) return fail(edges.error());
  for (std::uint32_t seen = 1;; ++seen) {
    if (seen % kLimitCheckInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto entry = (*edges)->next();
    if (!entry) return fail(entry.error());
    if (!entry->has_value()) break;
    const storage::EdgeEntry& record = **entry;
    if (record.inVertexId != *to || record.label != label->asString()) continue;
    bool matches = true;
    for (const auto& [key, value] : wanted) {
      auto stored = graph.getEdgeProperty(frame.txn, record.edgeId, key);
      if (!stored) return fail(stored.error());
      if (!stored->has_value() || !propertyEqualsValue(**stored, *value)) {
        matches = false;
        break;
      }
    }
    if (!matches) continue;
    const std::uint64_t id = record.edgeId;
    const double weight = record.weight;
    edges->reset();
    KORVANE_TRY_VOID(applyOnMatch(frame, options, false, id, reserved));
    return frame.push(call.popped.traverser.withValue(makeEdge(id, weight)), next);
  }
  edges->reset();

  auto values = createdValues(*map, options.onCreate, reserved);
  std::vector<storage::PropertyValue> encoded;
  for (const auto& [key, value] : values) {
    auto one = encodePropertyValue(*value);
    if (!one) return fail(one.error());
    encoded.push_back(std::move(*one));
  }
  auto id = graph.addEdge(frame.txn, *from, *to, label->asString(), {});
  if (!id) return fail(id.error());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto wrote = graph.setEdgeProperty(frame.txn, *id, values[i].first, encoded[i]);
    if (!wrote) return fail(wrote.error());
  }
  return frame.push(call.popped.traverser.withValue(makeEdge(*id, 0)), next);
}

}  // namespace korvane::exec::steps
