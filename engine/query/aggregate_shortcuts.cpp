#include "engine/query/aggregate_shortcuts.h"

#include <memory>
#include <string_view>

#include "engine/exec/number_reducer.h"
#include "engine/exec/step_shapes.h"
#include "engine/gremlin/step_registry.h"

namespace korvane::query {

namespace {

using storage::GraphStore;
using storage::PropertyKind;
using storage::PropertyValue;
using storage::Transaction;

using exec::isBareStep;
using exec::isGlobalCount;
using exec::numberReductionOf;
using exec::singleTextLabel;
using exec::singleValuesKey;

// groupCount(by(label)) in one step.
bool isGroupCountByLabelArgument(const values::Step& step) {
  if (step.name != "groupCount" || step.args.size() != 1) return false;
  const auto* by = step.args[0].getIf<values::ValueKind::kPredicate>();
  return by != nullptr && by->name == "by" && by->args.size() == 1 &&
         values::isLabelArgument(by->args[0]);
}

bool isByLabel(const values::Step& step) {
  return step.name == "by" && step.args.size() == 1 && values::isLabelArgument(step.args[0]);
}

bool isSourceOfElements(const values::Step& step) {
  return isBareStep(step, "V") || isBareStep(step, "E");
}

using IdIterator = storage::StoreIteratorPtr<std::uint64_t>;

Result<IdIterator> vertexScan(GraphStore& graph, Transaction txn, const std::string* label) {
  if (label) return graph.verticesByLabel(txn, *label, nullptr);
  return graph.vertices(txn, nullptr);
}

// The stored values reduce exactly as the executor reduces the values it reads back
// from them: one reducer for both roads.
Result<ShortcutAnswer> reduceProperty(GraphStore& graph, Transaction txn, const std::string* label,
                                      const std::string& key, exec::NumberReduction reduction) {
  auto ids = vertexScan(graph, txn, label);
  if (!ids) return fail(ids.error());
  std::unique_ptr<storage::VertexPropertyReader> reader;
  if (graph.hasVertexPropertyReader()) {
    auto made = graph.vertexPropertyReader(txn, key);
    if (!made) return fail(made.error());
    reader = std::move(*made);
  }
  exec::NumberReducer reducer(reduction);
  for (;;) {
    auto id = (*ids)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    auto value = reader ? reader->read(**id) : graph.getVertexProperty(txn, **id, key);
    if (!value) return fail(value.error());
    if (!*value) continue;
    KORVANE_TRY_VOID(reducer.addStored(**value));
  }
  ShortcutAnswer answer;
  if (auto result = reducer.result()) answer.results.push_back(std::move(*result));
  return answer;
}

Result<ShortcutAnswer> foldVertices(GraphStore& graph, Transaction txn, const std::string* label) {
  auto ids = vertexScan(graph, txn, label);
  if (!ids) return fail(ids.error());
  std::vector<values::GremlinValue> vertices;
  for (;;) {
    auto id = (*ids)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    auto record = graph.getVertex(txn, **id);
    if (!record) return fail(record.error());
    values::Vertex vertex;
    vertex.id = record->id;
    vertex.label = std::string(values::skipTextMarker(record->label));
    vertices.emplace_back(std::move(vertex));
  }
  return ShortcutAnswer{{values::GremlinValue::ofList(std::move(vertices))}};
}

Result<ShortcutAnswer> countEdgesWithLabel(GraphStore& graph, Transaction txn,
                                           const std::string& label) {
  auto edges = graph.edgesByLabel(txn, label, nullptr);
  if (!edges) return fail(edges.error());
  std::int64_t count = 0;
  for (;;) {
    auto edge = (*edges)->next();
    if (!edge) return fail(edge.error());
    if (!*edge) break;
    ++count;
  }
  return ShortcutAnswer{{values::GremlinValue::ofLong(count)}};
}

Result<ShortcutAnswer> countByLabel(GraphStore& graph, Transaction txn, bool edges) {
  auto counts =
      graph.labelCounts(txn, edges ? storage::ElementKind::kEdge : storage::ElementKind::kVertex);
  if (!counts) return fail(counts.error());
  values::ValueMap map;
  for (const auto& entry : *counts) {
    // groupCount only has keys for labels it saw.
    if (entry.count == 0) continue;
    map.insert(std::string(values::skipTextMarker(entry.label)),
               values::GremlinValue::ofLong(static_cast<std::int64_t>(entry.count)));
  }
  return ShortcutAnswer{{values::GremlinValue(std::move(map))}};
}

Result<ShortcutAnswer> countOf(Result<std::uint64_t> count) {
  if (!count) return fail(count.error());
  return ShortcutAnswer{{values::GremlinValue::ofLong(static_cast<std::int64_t>(*count))}};
}

std::optional<Result<ShortcutAnswer>> matchShortcut(GraphStore& graph, Transaction txn,
                                                    const values::StepList& s) {
  const std::size_t n = s.size();
  // count alone; V, count; E, count; E, hasLabel(l), count.
  if (n == 1 && isBareStep(s[0], "count")) return countOf(graph.vertexCount(txn));
  if (n == 2 && isBareStep(s[0], "V") && isGlobalCount(s[1])) {
    return countOf(graph.vertexCount(txn));
  }
  if (n == 2 && isBareStep(s[0], "E") && isGlobalCount(s[1])) {
    return countOf(graph.edgeCount(txn));
  }
  if (n == 3 && isBareStep(s[0], "E") && isGlobalCount(s[2])) {
    if (const auto* label = singleTextLabel(s[1])) return countEdgesWithLabel(graph, txn, *label);
  }
  // V or E, groupCount(by(label)) or groupCount().by(label).
  if (n == 2 && isSourceOfElements(s[0]) && isGroupCountByLabelArgument(s[1])) {
    return countByLabel(graph, txn, s[0].name == "E");
  }
  if (n == 3 && isSourceOfElements(s[0]) && isBareStep(s[1], "groupCount") && isByLabel(s[2])) {
    return countByLabel(graph, txn, s[0].name == "E");
  }
  // V, [hasLabel(l),] values(k), sum|mean|max|min.
  if (n == 4 && isBareStep(s[0], "V")) {
    const auto* label = singleTextLabel(s[1]);
    const auto* key = singleValuesKey(s[2]);
    const auto reducer = numberReductionOf(s[3]);
    if (label && key && reducer) return reduceProperty(graph, txn, label, *key, *reducer);
  }
  if (n == 3 && isBareStep(s[0], "V")) {
    const auto* key = singleValuesKey(s[1]);
    const auto reducer = numberReductionOf(s[2]);
    if (key && reducer) return reduceProperty(graph, txn, nullptr, *key, *reducer);
  }
  // V, [hasLabel(l),] fold.
  if (n == 3 && isBareStep(s[0], "V") && isBareStep(s[2], "fold")) {
    if (const auto* label = singleTextLabel(s[1])) return foldVertices(graph, txn, label);
  }
  if (n == 2 && isBareStep(s[0], "V") && isBareStep(s[1], "fold")) {
    return foldVertices(graph, txn, nullptr);
  }
  return std::nullopt;
}

}  // namespace

bool isTerminalAggregate(const values::StepList& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->name == "by" || it->name == "as") continue;
    const gremlin::StepInfo* info = gremlin::findStep(it->name);
    if (info == nullptr || !info->facts.aggregate) return false;
    return it->name != "count" || isGlobalCount(*it);
  }
  return false;
}

bool isProfileRun(const values::StepList& steps) {
  return !steps.empty() && steps.back().name == "profile";
}

Result<std::optional<ShortcutAnswer>> tryAggregateShortcut(GraphStore& graph, Transaction txn,
                                                           const values::StepList& steps) {
  auto matched = matchShortcut(graph, txn, steps);
  if (!matched) return std::optional<ShortcutAnswer>();
  if (!*matched) return fail(matched->error());
  return std::optional<ShortcutAnswer>(std::move(**matched));
}

}  // namespace korvane::query
