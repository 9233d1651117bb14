// Upserts: mergeV and mergeE find every element that matches a map of wanted values,
// or create one, and push each. The map is the step's argument (a map, or the first
// result of a traversal) or, with none, the incoming value. option(onCreate, map)
// adds values written only on creation; option(onMatch, map) values written on every
// element that matched; option(Merge.outV, ...) and option(Merge.inV, ...) give the
// ends of a mergeE whose map names Merge.outV or Merge.inV, as a map that finds the
// vertex or as the vertex itself. An option's map may be given by a traversal too.
//
// Maps are keyed by text here: "id" and "label" are T.id and T.label, "from" and "to"
// Direction.OUT and Direction.IN. Gremlin's refusals hold: no Direction key in
// mergeV, no T.id, T.label or Direction key in onMatch, no onCreate value that
// changes one the merge searched for. Ids come from the store, so
// creating an element with a given id is ElementIdNotSettable.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/cardinality.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/predicates.h"
#include "engine/exec/source_ids.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/value_keys.h"
#include "engine/exec/value_match.h"
#include "engine/gremlin/step_id.h"
#include "engine/storage/index_probe.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

namespace {

constexpr std::uint32_t kLimitCheckInterval = 1024;

// onCreate, Merge.outV and their kin, written bare, as Merge.onCreate or as a text.
bool isToken(const GremlinValue& value, std::string_view name) {
  if (value.is(ValueKind::kString)) return value.asString() == name;
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    const auto& steps = (*bytecode)->steps;
    return !steps.empty() && steps.back().name == name && steps.back().args.empty();
  }
  const auto* call = value.getIf<ValueKind::kPredicate>();
  return call != nullptr && call->name == name && call->args.empty();
}

// A map argument as it stands, or the map the first result of a traversal argument
// is; none for null. Anything else is InvalidType.
Result<std::optional<ValueMap>> mapArgument(Frame& frame, const Traverser& traverser,
                                            const GremlinValue& argument,
                                            const gremlin::CompiledTraversal* traversal) {
  if (const auto* map = argument.getIf<ValueKind::kMap>()) return std::optional<ValueMap>(*map);
  if (argument.is(ValueKind::kNullVal)) return std::optional<ValueMap>();
  if (traversal != nullptr) {
    auto results = runChild(frame, *traversal, {traverser}, 1);
    if (!results) return fail(results.error());
    if (results->empty()) return std::optional<ValueMap>();
    if (const auto* map = results->front().value.getIf<ValueKind::kMap>()) {
      return std::optional<ValueMap>(*map);
    }
  }
  setErrorDetail("a merge step takes a map");
  return fail(Error::InvalidType);
}

// What option(Merge.outV) or option(Merge.inV) gives: a map that finds the vertex,
// or the vertex itself (a traversal such as select('a') may yield one).
struct EndOption {
  std::optional<ValueMap> map;
  std::optional<std::uint64_t> vertex;
  bool given() const { return map.has_value() || vertex.has_value(); }
};

Result<EndOption> endArgument(Frame& frame, const Traverser& traverser,
                              const GremlinValue& argument,
                              const gremlin::CompiledTraversal* traversal) {
  EndOption out;
  const GremlinValue* value = &argument;
  std::vector<Traverser> results;
  if (traversal != nullptr && !argument.is(ValueKind::kMap)) {
    auto ran = runChild(frame, *traversal, {traverser}, 1);
    if (!ran) return fail(ran.error());
    if (ran->empty()) return out;
    results = std::move(*ran);
    value = &results.front().value;
  }
  if (const auto* vertex = value->getIf<ValueKind::kVertex>()) {
    out.vertex = vertex->id;
    return out;
  }
  if (const auto* map = value->getIf<ValueKind::kMap>()) {
    out.map = *map;
    return out;
  }
  if (value->is(ValueKind::kNullVal)) return out;
  setErrorDetail("option(Merge.outV) and option(Merge.inV) take a map or a vertex");
  return fail(Error::InvalidType);
}

struct MergeOptions {
  std::optional<ValueMap> onCreate;
  std::optional<ValueMap> onMatch;
  // An onMatch given by a traversal runs for each matched element (it may write to it
  // through sideEffect(property(...))); its map is read then.
  const gremlin::CompiledStep* onMatchStep = nullptr;
  // option(onMatch, map, single): the cardinality of the values written plainly.
  Cardinality onMatchCardinality = Cardinality::kSingle;
  EndOption outV;
  EndOption inV;
  // How many option() steps follow the merge step (it consumes them).
  std::uint32_t count = 0;
};

Error refuseLabel(const GremlinValue& label, Error error) {
  setErrorDetail(
      strCat("the label of a merge takes a text, not a ", values::valueTypeName(label.kind())));
  return error;
}

Error tooManyMatches(const Frame& frame) {
  setErrorDetail(strCat("a merge matched more than ", frame.options.maxPendingStates, " elements"));
  return Error::QueryResultTooLarge;
}

Error refuseOption() {
  setErrorDetail(
      "option() of mergeV() and mergeE() takes Merge.onCreate, Merge.onMatch, Merge.outV or "
      "Merge.inV and a map (or a traversal that gives one), and after onMatch a cardinality");
  return Error::UnsupportedGremlinArgument;
}

Result<MergeOptions> mergeOptions(const StepCall& call) {
  MergeOptions options;
  for (std::uint64_t i = call.index + 1; i < call.traversal.size(); ++i) {
    const gremlin::CompiledStep& option = call.traversal[i];
    const values::Step& step = *option.step;
    if (option.id != gremlin::StepId::kOption) break;
    ++options.count;
    if (step.args.size() < 2) return fail(refuseOption());
    EndOption* end = nullptr;
    if (isToken(step.args[0], "outV")) end = &options.outV;
    if (isToken(step.args[0], "inV")) end = &options.inV;
    if (end != nullptr) {
      auto given =
          endArgument(call.frame, call.popped.traverser, step.args[1], option.argumentTraversal(1));
      if (!given) return fail(given.error());
      *end = std::move(*given);
      continue;
    }
    std::optional<ValueMap>* slot = nullptr;
    if (isToken(step.args[0], "onCreate")) slot = &options.onCreate;
    if (isToken(step.args[0], "onMatch")) slot = &options.onMatch;
    if (slot == nullptr) return fail(refuseOption());
    if (step.args.size() > 2) {
      auto cardinality = cardinalityWord(step.args[2]);
      if (step.args.size() > 3 || !cardinality) return fail(refuseOption());
      if (slot == &options.onMatch) options.onMatchCardinality = *cardinality;
    }
    if (slot == &options.onMatch && option.argumentTraversal(1) != nullptr &&
        !step.args[1].is(ValueKind::kMap)) {
      options.onMatchStep = &option;
      continue;
    }
    auto map =
        mapArgument(call.frame, call.popped.traverser, step.args[1], option.argumentTraversal(1));
    if (!map) return fail(map.error());
    *slot = std::move(*map);
  }
  return options;
}

// The map to merge: the argument's, or the incoming value when there is none.
Result<ValueMap> searchMap(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) {
    if (const auto* map = call.popped.traverser.value.getIf<ValueKind::kMap>()) return *map;
    setErrorDetail("mergeV() and mergeE() without a map read it from the incoming value");
    return fail(Error::InvalidType);
  }
  auto map =
      mapArgument(call.frame, call.popped.traverser, args[0], call.compiled.argumentTraversal(0));
  if (!map) return fail(map.error());
  return map->value_or(ValueMap());
}

bool isEnd(std::string_view key) { return key == "from" || key == "to"; }
bool isIdentity(std::string_view key) { return key == "id" || key == "label"; }

// A reserved key in Gremlin's own words: Direction.OUT is OUT, T.label is label.
std::string_view keyWord(std::string_view key) {
  if (key == "from") return "OUT";
  if (key == "to") return "IN";
  return key;
}

Result<void> refuseKey(std::string_view key, std::string_view where) {
  if (where == "onMatch") {
    setErrorDetail(
        strCat("option(onMatch) expects keys in Map to be of String - check: ", keyWord(key)));
  } else {
    setErrorDetail(strCat(where,
                          "() and option(onCreate) args expect keys in Map to be either String "
                          "or [id, label] - check: ",
                          keyWord(key)));
  }
  return fail(Error::InvalidMergeKey);
}

// Keys and labels that begin with "~" are hidden in Gremlin (~id, ~label): no map of a
// merge may name or write one.
Result<void> refuseHidden(const std::optional<ValueMap>& map) {
  if (!map) return {};
  for (const auto& [key, value] : *map) {
    if (key.starts_with('~')) {
      setErrorDetail(strCat("Property key can not be a hidden key: ", key));
      return fail(Error::InvalidMergeKey);
    }
    if (key == "label" && value.is(ValueKind::kString) && value.asString().starts_with('~')) {
      setErrorDetail(strCat("Label can not be a hidden key: ", value.asString()));
      return fail(Error::InvalidMergeKey);
    }
  }
  return {};
}

// The property values of a map: every entry but the reserved ones, each one that can
// be stored (InvalidType for one that cannot).
Result<std::vector<std::pair<std::string, storage::PropertyValue>>> propertiesOf(
    const ValueMap& map) {
  std::vector<std::pair<std::string, storage::PropertyValue>> out;
  for (const auto& [key, written] : map) {
    // A fresh element has no value yet, so every cardinality writes the one given.
    const GremlinValue& value = *cardinalValueOf(written).value;
    if (isIdentity(key) || isEnd(key) || value.is(ValueKind::kNullVal)) continue;
    auto encoded = encodePropertyValue(value);
    if (!encoded) return fail(encoded.error());
    out.emplace_back(key, std::move(*encoded));
  }
  return out;
}

// The values a created element gets: the wanted ones and those of onCreate. onCreate
// may repeat a wanted value but not change it, as in Gremlin: the element created
// must be one the same merge would find. A null value writes nothing.
Result<ValueMap> createdValues(const ValueMap& wanted, const std::optional<ValueMap>& onCreate) {
  ValueMap out;
  for (const auto& [key, value] : wanted) out.insert(key, value);
  if (onCreate) {
    for (const auto& [key, value] : *onCreate) {
      const GremlinValue* searched = wanted.find(key);
      if (searched != nullptr &&
          !optionKeyEquals(*cardinalValueOf(*searched).value, *cardinalValueOf(value).value)) {
        setErrorDetail(strCat("option(onCreate) cannot override values from merge() argument: (",
                              keyWord(key), ", ", valueToKeyText(value), ")"));
        return fail(Error::InvalidMergeKey);
      }
      out.insert(key, value);
    }
  }
  return out;
}

Result<void> checkOnMatch(const std::optional<ValueMap>& onMatch);

// Writes the onMatch values on a matched element; a null value removes the property.
// An onMatch traversal runs with the element as its traverser.
Result<void> applyOnMatch(Frame& frame, const Traverser& incoming, const MergeOptions& options,
                          GremlinValue element) {
  const bool vertex = element.is(ValueKind::kVertex);
  const std::uint64_t id =
      vertex ? element.get<ValueKind::kVertex>().id : element.get<ValueKind::kEdge>().id;
  std::optional<ValueMap> computed;
  const std::optional<ValueMap>* onMatch = &options.onMatch;
  if (options.onMatchStep != nullptr) {
    const gremlin::CompiledStep& step = *options.onMatchStep;
    auto map = mapArgument(frame, frame.derive(incoming, std::move(element)), step.step->args[1],
                           step.argumentTraversal(1));
    if (!map) return fail(map.error());
    computed = std::move(*map);
    KORVANE_TRY_VOID(checkOnMatch(computed));
    onMatch = &computed;
  }
  if (!*onMatch) return {};
  storage::GraphStore& graph = frame.graph();
  for (const auto& [key, written] : **onMatch) {
    const CardinalValue given = cardinalValueOf(written);
    const GremlinValue& value = *given.value;
    const Cardinality cardinality = given.cardinality.value_or(options.onMatchCardinality);
    if (value.is(ValueKind::kNullVal)) {
      auto removed = vertex ? graph.removeVertexProperty(frame.txn, id, key)
                            : graph.removeEdgeProperty(frame.txn, id, key);
      if (!removed) return fail(removed.error());
      continue;
    }
    if (vertex) {
      KORVANE_TRY_VOID(writeVertexProperty(graph, frame.txn, id, key, cardinality, value));
      continue;
    }
    // Edges hold one value per key, as in Gremlin.
    if (cardinality != Cardinality::kSingle) {
      setErrorDetail("an edge holds one value per key: only Cardinality.single applies to it");
      return fail(Error::UnsupportedCardinality);
    }
    auto encoded = encodePropertyValue(value);
    if (!encoded) return fail(encoded.error());
    auto wrote = graph.setEdgeProperty(frame.txn, id, key, *encoded);
    if (!wrote) return fail(wrote.error());
  }
  return {};
}

Result<void> checkOnMatch(const std::optional<ValueMap>& onMatch) {
  if (!onMatch) return {};
  for (const auto& [key, value] : *onMatch) {
    if (isIdentity(key) || isEnd(key)) return refuseKey(key, "onMatch");
  }
  return {};
}

// A vertex id named by a map value: a number or a vertex.
Result<std::uint64_t> vertexIdOf(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt:
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(value.asInt()));
    case ValueKind::kLong: return static_cast<std::uint64_t>(value.asLong());
    case ValueKind::kDouble: {
      auto id = graphIdFromDouble(value.asDouble());
      if (!id) return fail(id.error());
      return static_cast<std::uint64_t>(*id);
    }
    case ValueKind::kVertex: return value.get<ValueKind::kVertex>().id;
    case ValueKind::kString:
      if (auto id = idOfText(value.asString())) return *id;
      return fail(Error::InvalidMergeEdge);
    default: return fail(Error::InvalidMergeEdge);
  }
}

// Whether vertex `id` has the wanted label (when one is wanted) and every wanted
// property.
Result<bool> vertexMatches(Frame& frame, std::uint64_t id, const std::string* label,
                           const ValueMap& wanted) {
  storage::GraphStore& graph = frame.graph();
  if (label != nullptr) {
    auto stored = graph.getVertex(frame.txn, id);
    if (!stored) {
      if (stored.error() == Error::NotFound) return false;
      return fail(stored.error());
    }
    if (values::skipTextMarker(stored->label) != *label) return false;
  }
  for (const auto& [key, value] : wanted) {
    if (isIdentity(key)) continue;
    auto stored = graph.getVertexProperty(frame.txn, id, key);
    if (!stored) return fail(stored.error());
    if (!stored->has_value() || !propertyEqualsValue(**stored, value)) return false;
  }
  return true;
}

// Every vertex that matches, in the order the store names them: the one the map's id
// names, or those the first wanted property's index (or, without one, the wanted
// label or every vertex) selects.
Result<std::vector<std::uint64_t>> matchingVertices(Frame& frame, const ValueMap& wanted) {
  storage::GraphStore& graph = frame.graph();
  const std::string* label = nullptr;
  if (const GremlinValue* given = wanted.find("label")) {
    if (!given->is(ValueKind::kString)) return fail(refuseLabel(*given, Error::InvalidType));
    label = &given->asString();
  }
  auto properties = propertiesOf(wanted);
  if (!properties) return fail(properties.error());
  std::vector<std::uint64_t> found;
  if (const GremlinValue* id = wanted.find("id")) {
    auto named = vertexIdOf(*id);
    if (!named) return std::vector<std::uint64_t>{};
    auto exists = graph.vertexExists(frame.txn, *named);
    if (!exists) return fail(exists.error());
    if (!*exists) return found;
    auto matches = vertexMatches(frame, *named, label, wanted);
    if (!matches) return fail(matches.error());
    if (*matches) found.push_back(*named);
    return found;
  }
  storage::StoreIteratorPtr<std::uint64_t> candidates;
  if (!properties->empty()) {
    storage::IndexProbeQuery query;
    query.key = properties->front().first;
    query.value = &properties->front().second;
    auto indexed = storage::probePropertyIndex(graph, frame.txn, query);
    if (!indexed) return fail(indexed.error());
    if (*indexed) candidates = std::move((*indexed)->ids);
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
    if (!next->has_value()) break;
    auto matches = vertexMatches(frame, **next, label, wanted);
    if (!matches) return fail(matches.error());
    if (!*matches) continue;
    if (found.size() >= frame.options.maxPendingStates) return fail(tooManyMatches(frame));
    found.push_back(**next);
  }
  return found;
}

Result<values::Vertex> vertexValue(Frame& frame, std::uint64_t id) {
  auto stored = frame.graph().getVertex(frame.txn, id);
  if (!stored) return fail(stored.error());
  values::Vertex vertex;
  vertex.id = id;
  vertex.label = std::string(values::skipTextMarker(stored->label));
  return vertex;
}

Result<void> pushAll(StepCall& call, std::vector<GremlinValue> elements, std::uint64_t next) {
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    KORVANE_TRY_VOID(
        call.frame.push(call.frame.derive(call.popped.traverser, std::move(*it)), next));
  }
  return {};
}

// One end of a mergeE that `map` names under `key` ("from" or "to"): an id, a vertex,
// or the token Merge.outV / Merge.inV for the vertex option(Merge.outV / inV) gives or
// finds. None when the map names no such end: the incoming vertex is never one, as in
// Gremlin.
Result<std::optional<std::uint64_t>> edgeEnd(StepCall& call, const ValueMap& map,
                                             std::string_view key, std::string_view token,
                                             const EndOption& option) {
  const GremlinValue* given = map.find(key);
  if (given == nullptr || given->is(ValueKind::kNullVal)) {
    return std::optional<std::uint64_t>();
  }
  if (isToken(*given, token)) {
    if (option.vertex) {
      auto exists = call.frame.graph().vertexExists(call.frame.txn, *option.vertex);
      if (!exists) return fail(exists.error());
      if (*exists) return option.vertex;
    }
    if (!option.map) {
      setErrorDetail(strCat("no vertex for Merge.", token));
      return fail(Error::InvalidMergeEdge);
    }
    auto found = matchingVertices(call.frame, *option.map);
    if (!found) return fail(found.error());
    if (found->empty()) {
      setErrorDetail(strCat("no vertex for Merge.", token));
      return fail(Error::InvalidMergeEdge);
    }
    return std::optional<std::uint64_t>(found->front());
  }
  auto id = vertexIdOf(*given);
  if (!id) {
    if (id.error() == Error::InvalidMergeEdge) {
      setErrorDetail(
          strCat("Vertex id could not be resolved from mergeE: ",
                 given->is(ValueKind::kString) ? given->asString() : valueToKeyText(*given)));
    }
    return fail(id.error());
  }
  return std::optional<std::uint64_t>(*id);
}

}  // namespace

Result<void> mergeVStep(StepCall& call) {
  Frame& frame = call.frame;
  KORVANE_TRY_VOID(frame.requireGraph());
  storage::GraphStore& graph = frame.graph();
  auto options = mergeOptions(call);
  if (!options) return fail(options.error());
  const std::uint64_t next = call.index + 1 + options->count;
  auto wanted = searchMap(call);
  if (!wanted) return fail(wanted.error());
  KORVANE_TRY_VOID(refuseHidden(*wanted));
  KORVANE_TRY_VOID(refuseHidden(options->onCreate));
  KORVANE_TRY_VOID(refuseHidden(options->onMatch));
  for (const auto* map : {&*wanted, options->onCreate ? &*options->onCreate : nullptr}) {
    if (map == nullptr) continue;
    for (const auto& [key, value] : *map) {
      if (isEnd(key)) return refuseKey(key, "mergeV");
    }
  }
  KORVANE_TRY_VOID(checkOnMatch(options->onMatch));

  // An empty map matches every vertex.
  auto matched = matchingVertices(frame, *wanted);
  if (!matched) return fail(matched.error());
  if (!matched->empty()) {
    std::vector<GremlinValue> vertices;
    for (std::uint64_t id : *matched) {
      auto vertex = vertexValue(frame, id);
      if (!vertex) return fail(vertex.error());
      GremlinValue element(std::move(*vertex));
      KORVANE_TRY_VOID(applyOnMatch(frame, call.popped.traverser, *options, element));
      vertices.push_back(std::move(element));
    }
    return pushAll(call, std::move(vertices), next);
  }

  auto createdMap = createdValues(*wanted, options->onCreate);
  if (!createdMap) return fail(createdMap.error());
  const ValueMap& created = *createdMap;
  if (created.find("id") != nullptr) {
    setErrorDetail("Vertex does not support user supplied identifiers");
    return fail(Error::ElementIdNotSettable);
  }
  std::string label = "vertex";
  if (const GremlinValue* given = created.find("label")) {
    if (!given->is(ValueKind::kString)) return fail(refuseLabel(*given, Error::InvalidType));
    label = given->asString();
  }
  auto properties = propertiesOf(created);
  if (!properties) return fail(properties.error());
  auto id = graph.addVertex(frame.txn, label);
  if (!id) return fail(id.error());
  for (const auto& [key, value] : *properties) {
    auto wrote = graph.setProperty(frame.txn, *id, key, value);
    if (!wrote) return fail(wrote.error());
  }
  values::Vertex vertex;
  vertex.id = *id;
  vertex.label = std::move(label);
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(vertex))), next);
}

Result<void> mergeEStep(StepCall& call) {
  Frame& frame = call.frame;
  KORVANE_TRY_VOID(frame.requireGraph());
  storage::GraphStore& graph = frame.graph();
  auto options = mergeOptions(call);
  if (!options) return fail(options.error());
  const std::uint64_t next = call.index + 1 + options->count;
  if (call.step.args.empty() && !call.popped.traverser.value.is(ValueKind::kMap)) {
    setErrorDetail("mergeV() and mergeE() without a map read it from the incoming value");
    return fail(Error::InvalidMergeEdge);
  }
  auto searched = searchMap(call);
  if (!searched) return fail(searched.error());
  const ValueMap& map = *searched;
  KORVANE_TRY_VOID(refuseHidden(map));
  KORVANE_TRY_VOID(refuseHidden(options->onCreate));
  KORVANE_TRY_VOID(refuseHidden(options->onMatch));
  KORVANE_TRY_VOID(checkOnMatch(options->onMatch));
  // onCreate may not change what the merge searches for, whether or not an edge
  // matches, as in Gremlin.
  auto createdMap = createdValues(map, options->onCreate);
  if (!createdMap) return fail(createdMap.error());
  const GremlinValue* label = map.find("label");
  if (label != nullptr && !label->is(ValueKind::kString)) {
    return fail(refuseLabel(*label, Error::InvalidMergeEdge));
  }
  auto from = edgeEnd(call, map, "from", "outV", options->outV);
  if (!from) return fail(from.error());
  auto to = edgeEnd(call, map, "to", "inV", options->inV);
  if (!to) return fail(to.error());
  std::optional<std::uint64_t> wantedId;
  if (const GremlinValue* id = map.find("id")) {
    auto named = vertexIdOf(*id);
    if (!named) return fail(named.error());
    wantedId = *named;
  }

  std::vector<std::pair<std::string, const GremlinValue*>> wanted;
  for (const auto& [key, value] : map) {
    if (isIdentity(key) || isEnd(key)) continue;
    // A value that can never be stored can never match either.
    auto encoded = encodePropertyValue(value);
    if (!encoded) return fail(encoded.error());
    wanted.emplace_back(key, &value);
  }

  auto makeEdge = [](std::uint64_t id, std::uint64_t out, std::uint64_t in, std::string edgeLabel,
                     double weight) {
    values::Edge edge;
    edge.id = id;
    edge.outVId = out;
    edge.inVId = in;
    edge.label = std::move(edgeLabel);
    edge.weight = weight;
    return GremlinValue(std::move(edge));
  };

  // The search reads the edges of a named end, else those of the label, else all: an
  // empty map matches every edge.
  const std::string_view labelFilter = label != nullptr ? std::string_view(label->asString()) : "";
  auto edges = *from                  ? graph.outEdges(frame.txn, **from, labelFilter, nullptr)
               : *to                  ? graph.inEdges(frame.txn, **to, labelFilter, nullptr)
               : !labelFilter.empty() ? graph.edgesByLabel(frame.txn, labelFilter, nullptr)
                                      : graph.edges(frame.txn, nullptr);
  if (!edges) return fail(edges.error());
  std::vector<GremlinValue> matched;
  for (std::uint32_t seen = 1;; ++seen) {
    if (seen % kLimitCheckInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto entry = (*edges)->next();
    if (!entry) return fail(entry.error());
    if (!entry->has_value()) break;
    const storage::EdgeEntry& record = **entry;
    if (!record.present) continue;
    if (*from && record.outVertexId != **from) continue;
    if (*to && record.inVertexId != **to) continue;
    if (label != nullptr && record.label != label->asString()) continue;
    if (wantedId && record.edgeId != *wantedId) continue;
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
    if (matched.size() >= frame.options.maxPendingStates) return fail(tooManyMatches(frame));
    matched.push_back(makeEdge(record.edgeId, record.outVertexId, record.inVertexId, record.label,
                               record.weight));
  }
  edges->reset();
  if (!matched.empty()) {
    for (const auto& edge : matched) {
      KORVANE_TRY_VOID(applyOnMatch(frame, call.popped.traverser, *options, edge));
    }
    return pushAll(call, std::move(matched), next);
  }

  // Nothing matched: the edge made takes its ends from the map or, where the map
  // names none, from onCreate.
  const ValueMap& created = *createdMap;
  if (created.find("id") != nullptr) {
    setErrorDetail("Edge does not support user supplied identifiers");
    return fail(Error::ElementIdNotSettable);
  }
  auto out = *from ? *from : std::optional<std::uint64_t>();
  auto in = *to ? *to : std::optional<std::uint64_t>();
  if (!out) {
    auto named = edgeEnd(call, created, "from", "outV", options->outV);
    if (!named) return fail(named.error());
    out = *named;
  }
  if (!in) {
    auto named = edgeEnd(call, created, "to", "inV", options->inV);
    if (!named) return fail(named.error());
    in = *named;
  }
  if (!out || !in) {
    setErrorDetail(!out ? "Out Vertex not specified" : "In Vertex not specified");
    return fail(Error::InvalidMergeEdge);
  }
  for (std::uint64_t end : {*out, *in}) {
    auto exists = graph.vertexExists(frame.txn, end);
    if (!exists) return fail(exists.error());
    if (!*exists) {
      setErrorDetail(strCat("Vertex id could not be resolved from mergeE: ", end));
      return fail(Error::EndpointNotFound);
    }
  }
  // An edge without a label takes Gremlin's default one.
  std::string createdLabel = "edge";
  if (const GremlinValue* given = created.find("label")) {
    if (!given->is(ValueKind::kString)) return fail(refuseLabel(*given, Error::InvalidMergeEdge));
    createdLabel = given->asString();
  }
  auto properties = propertiesOf(created);
  if (!properties) return fail(properties.error());
  auto id = graph.addEdge(frame.txn, *out, *in, createdLabel, {});
  if (!id) return fail(id.error());
  for (const auto& [key, value] : *properties) {
    auto wrote = graph.setEdgeProperty(frame.txn, *id, key, value);
    if (!wrote) return fail(wrote.error());
  }
  return frame.push(frame.derive(call.popped.traverser, makeEdge(*id, *out, *in, createdLabel, 0)),
                    next);
}

}  // namespace korvane::exec::steps
