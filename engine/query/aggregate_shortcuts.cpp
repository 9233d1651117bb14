/*
 * Answers a few aggregate traversals straight from the graph store, without making traversers.
 * recogniseShortcut matches the compiled steps against fixed shapes and gives a Shortcut whose
 * label and key point into that traversal, so the traversal must outlive the run. runShortcut then
 * picks a pass by kind: some ask the store for ready counts, the others pull ids from a scan until
 * it ends and build their result as they go. A storage error stops a pass at once and is returned
 * with no partial answer. The vertex scans share one RowGuard per run, which applies the time
 * limit.
 */
#include "engine/query/aggregate_shortcuts.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/exec/number_reducer.h"
#include "engine/exec/passes/group_count_pass.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/value_keys.h"
#include "engine/gremlin/step_registry.h"
#include "engine/values/bytecode_format.h"
#include "engine/values/query_budget.h"

namespace korvane::query {

namespace {

using storage::GraphStore;
using storage::PropertyKind;
using storage::PropertyValue;
using storage::Transaction;

using gremlin::StepId;

using exec::isBareStep;
using exec::isByLabel;
using exec::isCountBy;
using exec::isGlobalCount;
using exec::numberReductionOf;
using exec::singleTextLabel;
using exec::singleValuesKey;

// groupCount(by(label)) in one step.
bool isGroupCountByLabelArgument(const gremlin::CompiledStep& step) {
  if (step.id != StepId::kGroupCount || step.step->args.size() != 1) return false;
  // by(label) written inside the step: a call until it is compiled.
  const auto* call = step.step->args[0].getIf<values::ValueKind::kPredicate>();
  // The step is looked at twice: as written, to see that the call has the label as its one
  // argument, and as compiled, to see that the call is a single by. Both pointers are tested for
  // null before they are used.
  const gremlin::CompiledTraversal* by = step.argumentTraversal(0);
  return call != nullptr && by != nullptr && by->size() == 1 && (*by)[0].id == StepId::kBy &&
         call->args.size() == 1 && values::isLabelArgument(call->args[0]);
}

bool isSourceOfElements(const gremlin::CompiledStep& step) {
  return isBareStep(step, StepId::kV) || isBareStep(step, StepId::kE);
}

using IdIterator = storage::StoreIteratorPtr<std::uint64_t>;

// The run's time limit, looked at once every 1024 rows a pass reads: the clock is
// read a thousand times less often than rows go by.
class RowGuard {
 public:
  explicit RowGuard(const ShortcutLimits& limits) : limits_(limits) {}
  Result<void> row() {
    // Rows 1 to 1023 return here without reading the clock; row 1024 is the first that checks the
    // deadline, row 2048 the next.
    if (++rows_ % 1024 != 0) return {};
    return values::checkRunDeadline(limits_.startMillis, limits_.timeoutMs, limits_.shutdown);
  }

 private:
  // Held by reference: the limits must outlive the guard, as they do in runShortcut, where both
  // last for the one call.
  const ShortcutLimits& limits_;
  std::uint64_t rows_ = 0;
};

Result<std::unique_ptr<storage::VertexPropertyReader>> openReader(GraphStore& graph,
                                                                  Transaction txn,
                                                                  const std::string& key) {
  // A null reader is a success, not an error. It tells the caller to read the key with
  // getVertexProperty for each vertex instead, so callers must test the pointer before using it.
  if (!graph.hasVertexPropertyReader()) return std::unique_ptr<storage::VertexPropertyReader>();
  return graph.vertexPropertyReader(txn, key);
}

// A null label means every vertex. The passes that take an optional label hand it on unchanged, so
// this is the one place where they choose their scan.
Result<IdIterator> vertexScan(GraphStore& graph, Transaction txn, const std::string* label) {
  if (label) return graph.verticesByLabel(txn, *label, nullptr);
  return graph.vertices(txn, nullptr);
}

// The stored values reduce exactly as the executor reduces the values it reads back
// from them: one reducer for both roads.
Result<ShortcutAnswer> reduceProperty(GraphStore& graph, Transaction txn, const std::string* label,
                                      const std::string& key, exec::NumberReduction reduction,
                                      RowGuard& guard) {
  auto ids = vertexScan(graph, txn, label);
  if (!ids) return fail(ids.error());
  auto made = openReader(graph, txn, key);
  if (!made) return fail(made.error());
  std::unique_ptr<storage::VertexPropertyReader> reader = std::move(*made);
  exec::NumberReducer reducer(reduction);
  for (;;) {
    // next() has three outcomes: an error, an empty optional at the end of the scan, or an id. The
    // error must be tested first, since the optional exists only in a successful result.
    auto id = (*ids)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    // Counted before the property is read, so vertices without the key also move the guard towards
    // its next look at the clock.
    KORVANE_TRY_VOID(guard.row());
    auto value = reader ? reader->read(**id) : graph.getVertexProperty(txn, **id, key);
    if (!value) return fail(value.error());
    // A vertex without the key adds nothing to the reduction; it is not taken as zero, which would
    // pull a mean or a minimum down.
    if (!*value) continue;
    KORVANE_TRY_VOID(reducer.addStored(**value));
  }
  ShortcutAnswer answer;
  // When the reducer has no result, the list stays empty instead of holding a null value.
  if (auto result = reducer.result()) answer.results.push_back(std::move(*result));
  return answer;
}

Result<ShortcutAnswer> foldVertices(GraphStore& graph, Transaction txn, const std::string* label,
                                    RowGuard& guard) {
  auto ids = vertexScan(graph, txn, label);
  if (!ids) return fail(ids.error());
  std::vector<values::GremlinValue> vertices;
  for (;;) {
    auto id = (*ids)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    KORVANE_TRY_VOID(guard.row());
    auto record = graph.getVertex(txn, **id);
    if (!record) return fail(record.error());
    values::Vertex vertex;
    vertex.id = record->id;
    // The label goes through skipTextMarker and is copied into a string of the vertex's own, so
    // the result does not depend on the record, which goes away at the end of this turn.
    vertex.label = std::string(values::skipTextMarker(record->label));
    vertices.emplace_back(std::move(vertex));
  }
  // The fold is one result whatever the scan finds: no vertices give one empty list, not an empty
  // answer.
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
    // Only the steps of the iterator are counted; what it yields is not looked up. A scan that
    // ends at once still gives one result, 0.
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

// groupCount().by(key) as the executor's group table keeps it: keys in order of
// first appearance, told apart by their identity text, vertices without the key left
// out. The key is read in the scan's own pass; no traverser is made.
Result<ShortcutAnswer> countByKey(GraphStore& graph, Transaction txn, const std::string* label,
                                  const std::string& key, RowGuard& guard) {
  auto ids = vertexScan(graph, txn, label);
  if (!ids) return fail(ids.error());
  auto made = openReader(graph, txn, key);
  if (!made) return fail(made.error());
  std::unique_ptr<storage::VertexPropertyReader> reader = std::move(*made);
  struct Group {
    values::GremlinValue key;
    std::uint64_t count = 0;
  };
  // Groups stay in order of first appearance. The tables below keep positions in this vector, not
  // pointers, because push_back may move the groups to new memory.
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> indexOf;
  // A stored integer of one kind always reads back as the same value, and so do the
  // same stored text bytes: once its group is known, it is counted without building
  // the value or its identity text again. One table per stored kind, so kinds that
  // read back apart stay apart.
  std::unordered_map<std::int64_t, std::size_t> integerGroups[2];
  std::unordered_map<std::string, std::size_t> textGroups;
  for (;;) {
    auto id = (*ids)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    KORVANE_TRY_VOID(guard.row());
    auto stored = reader ? reader->read(**id) : graph.getVertexProperty(txn, **id, key);
    if (!stored) return fail(stored.error());
    if (!*stored) continue;
    const bool integral = (*stored)->isIntegral();
    const bool text = (*stored)->isText();
    // Slot 1 is for kLong, slot 0 for the other kinds. A value that is not integral also gets slot
    // 0 here, but the table is read and written only under the integral test.
    auto& integerGroup = integerGroups[(*stored)->kind() == PropertyKind::kLong ? 1 : 0];
    if (integral) {
      if (auto known = integerGroup.find((*stored)->asInt()); known != integerGroup.end()) {
        ++groups[known->second].count;
        continue;
      }
    } else if (text) {
      if (auto known = textGroups.find((*stored)->bytes()); known != textGroups.end()) {
        ++groups[known->second].count;
        continue;
      }
    }
    // Reached for the first sight of an integer or text, and each time for values of other kinds,
    // which have no table of their own and are told apart by the identity text alone.
    auto value = exec::steps::storedToValue(graph, txn, **stored);
    if (!value) return fail(value.error());
    if (!*value) continue;
    // groups.size() is the position the new group will take, so this must come before the
    // push_back. If the identity text is known, try_emplace changes nothing and gives the old
    // position. For the stored texts a, b, a: a gets position 0, b gets 1, and the second a is
    // found in textGroups before this point, leaving counts 2 and 1.
    auto [at, added] = indexOf.try_emplace(values::distinctKeyText(**value), groups.size());
    // The group starts at 0 because the next line counts this vertex for new and known groups
    // alike. The key may be moved from here, since its identity text has already been made.
    if (added) groups.push_back(Group{std::move(**value), 0});
    ++groups[at->second].count;
    // Remembered even when the group was not new: if two stored kinds share one identity text,
    // each kind's table then leads to the same group.
    if (integral) integerGroup.emplace((*stored)->asInt(), at->second);
    if (text) textGroups.emplace((*stored)->bytes(), at->second);
  }
  values::ValueMap map;
  // The map is filled from the vector, not from the hash tables, whose iteration order is
  // unspecified and would lose the order of first appearance.
  for (Group& group : groups) {
    exec::insertValueKey(map, std::move(group.key),
                         values::GremlinValue::ofLong(static_cast<std::int64_t>(group.count)));
  }
  return ShortcutAnswer{{values::GremlinValue(std::move(map))}};
}

// V().hasLabel(l) grouped by label: one key, the size of the label's scan; no key
// at all when the label has no vertex.
Result<ShortcutAnswer> countOneLabel(GraphStore& graph, Transaction txn, const std::string& label,
                                     RowGuard& guard) {
  auto ids = vertexScan(graph, txn, &label);
  if (!ids) return fail(ids.error());
  std::uint64_t count = 0;
  for (;;) {
    auto id = (*ids)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    KORVANE_TRY_VOID(guard.row());
    ++count;
  }
  values::ValueMap map;
  // The key is the label as the traversal gives it. Three vertices of label person give one map
  // with person at 3; none give one empty map, which is still a result.
  if (count > 0) map.insert(label, values::GremlinValue::ofLong(static_cast<std::int64_t>(count)));
  return ShortcutAnswer{{values::GremlinValue(std::move(map))}};
}

// Takes the store's result whole, error included, so the dispatch can pass a counter call straight
// in.
Result<ShortcutAnswer> countOf(Result<std::uint64_t> count) {
  if (!count) return fail(count.error());
  return ShortcutAnswer{{values::GremlinValue::ofLong(static_cast<std::int64_t>(*count))}};
}

// What the steps after a vertex source count by, when it is the label:
// groupCount().by(label), or group().by(label).by(count()). `at` is the position of
// groupCount or group; the list must end with its modulators.
bool countsByLabel(const gremlin::CompiledTraversal& s, std::size_t at) {
  // The length is compared exactly and before any step is indexed. With at = 2, groupCount needs 4
  // steps and group needs 5; one step more or less is no match, so a trailing step is never
  // dropped unnoticed.
  const std::size_t n = s.size();
  if (n == at + 2 && isBareStep(s[at], StepId::kGroupCount)) return isByLabel(s[at + 1]);
  return n == at + 3 && isBareStep(s[at], StepId::kGroup) && isByLabel(s[at + 1]) &&
         isCountBy(s[at + 2]);
}

}  // namespace

// Each shape written out here fixes the number of steps, so a traversal with one more step does
// not match, and the length test also keeps the indexing in range. A step of the right kind whose
// arguments do not fit makes the test fail and the search goes on with the next shape.
std::optional<Shortcut> recogniseShortcut(const gremlin::CompiledTraversal& s) {
  const std::size_t n = s.size();
  using K = ShortcutKind;
  // count alone; V, count; E, count; E, hasLabel(l), count.
  if (n == 1 && isBareStep(s[0], StepId::kCount)) return Shortcut{K::kVertexCount};
  if (n == 2 && isBareStep(s[0], StepId::kV) && isGlobalCount(s[1]))
    return Shortcut{K::kVertexCount};
  if (n == 2 && isBareStep(s[0], StepId::kE) && isGlobalCount(s[1])) return Shortcut{K::kEdgeCount};
  if (n == 3 && isBareStep(s[0], StepId::kE) && isGlobalCount(s[2])) {
    if (const auto* label = singleTextLabel(s[1])) return Shortcut{K::kEdgeLabelCount, label};
  }
  // V or E, groupCount(by(label)) or groupCount().by(label).
  if (n == 2 && isSourceOfElements(s[0]) && isGroupCountByLabelArgument(s[1])) {
    // Label and key are null and the reduction is not read for this kind; edges alone tells
    // whether the counts of edge or vertex labels are wanted.
    return Shortcut{K::kLabelCounts, nullptr, nullptr, {}, s[0].id == StepId::kE};
  }
  if (n == 3 && isSourceOfElements(s[0]) && isBareStep(s[1], StepId::kGroupCount) &&
      isByLabel(s[2])) {
    return Shortcut{K::kLabelCounts, nullptr, nullptr, {}, s[0].id == StepId::kE};
  }
  // V, [hasLabel(l),] groupCount().by(k) or group().by(k).by(count()), k a stored
  // key: the pass group_count_pass marked the traversal.
  if (const auto* grouped = dynamic_cast<const exec::passes::GroupCountByKey*>(s.rewrite.get())) {
    // The address is that of the string inside the pass's own optional, not of a copy, so it stays
    // valid only as long as the traversal's rewrite object does.
    return Shortcut{K::kGroupCountByKey, grouped->label ? &*grouped->label : nullptr,
                    &grouped->key};
  }
  if (n >= 3 && isBareStep(s[0], StepId::kV)) {
    // The same by the label.
    const std::string* label = singleTextLabel(s[1]);
    // The grouping step sits at 2 behind a hasLabel and at 1 without one. V, hasLabel, groupCount,
    // by has 4 steps and matches with at = 2. Without a label, V, groupCount, by was already taken
    // above, so only the group form with its two modulators gets this far.
    if (countsByLabel(s, label ? 2 : 1)) {
      return Shortcut{label ? K::kLabelGroupCount : K::kLabelCounts, label};
    }
  }
  // V, [hasLabel(l),] values(k), sum|mean|max|min.
  if (n == 4 && isBareStep(s[0], StepId::kV)) {
    const auto* label = singleTextLabel(s[1]);
    const auto* key = singleValuesKey(s[2]);
    const auto reducer = numberReductionOf(s[3]);
    // All three must hold, as the label, the key and the reducer are each read through a pointer
    // or optional that is empty when its step does not fit.
    if (label && key && reducer) return Shortcut{K::kReduce, label, key, *reducer};
  }
  if (n == 3 && isBareStep(s[0], StepId::kV)) {
    const auto* key = singleValuesKey(s[1]);
    const auto reducer = numberReductionOf(s[2]);
    if (key && reducer) return Shortcut{K::kReduce, nullptr, key, *reducer};
  }
  // V, [hasLabel(l),] fold.
  if (n == 3 && isBareStep(s[0], StepId::kV) && isBareStep(s[2], StepId::kFold)) {
    if (const auto* label = singleTextLabel(s[1])) return Shortcut{K::kFold, label};
  }
  if (n == 2 && isBareStep(s[0], StepId::kV) && isBareStep(s[1], StepId::kFold))
    return Shortcut{K::kFold};
  return std::nullopt;
}

namespace {

// The label is dereferenced for kEdgeLabelCount and kLabelGroupCount, and the key for kReduce and
// kGroupCountByKey; recogniseShortcut sets them for those kinds. Elsewhere the label is passed on
// as a pointer, since null has a meaning there. A new kind needs a case here and in shortcutLine.
Result<ShortcutAnswer> answer(GraphStore& graph, Transaction txn, const Shortcut& shortcut,
                              RowGuard& guard) {
  switch (shortcut.kind) {
    case ShortcutKind::kVertexCount: return countOf(graph.vertexCount(txn));
    case ShortcutKind::kEdgeCount: return countOf(graph.edgeCount(txn));
    case ShortcutKind::kEdgeLabelCount: return countEdgesWithLabel(graph, txn, *shortcut.label);
    case ShortcutKind::kLabelCounts: return countByLabel(graph, txn, shortcut.edges);
    case ShortcutKind::kReduce:
      return reduceProperty(graph, txn, shortcut.label, *shortcut.key, shortcut.reduction, guard);
    case ShortcutKind::kFold: return foldVertices(graph, txn, shortcut.label, guard);
    case ShortcutKind::kGroupCountByKey:
      return countByKey(graph, txn, shortcut.label, *shortcut.key, guard);
    case ShortcutKind::kLabelGroupCount: return countOneLabel(graph, txn, *shortcut.label, guard);
  }
  // Each named kind returns above, so this is reached only by a value outside the enum.
  return fail(Error::Unexpected);
}

}  // namespace

// Walks back from the last step, passing over by and as, and lets the first other step decide. For
// V().groupCount().by('age') the by is skipped and groupCount answers. A step without info gives
// false, and so does a list that is empty or holds nothing but by and as.
bool isTerminalAggregate(const gremlin::CompiledTraversal& traversal) {
  for (auto it = traversal.compiled.rbegin(); it != traversal.compiled.rend(); ++it) {
    const gremlin::StepInfo* info = it->info;
    if (info == nullptr) return false;
    if (info->id == StepId::kBy || info->id == StepId::kAs) continue;
    if (!info->facts.aggregate) return false;
    // Count is the one aggregate with a second test: its local form works within each value and so
    // does not end the run in a single result.
    return info->id != StepId::kCount || isGlobalCount(*it);
  }
  return false;
}

bool isProfileRun(const gremlin::CompiledTraversal& traversal) {
  // The size is tested first because back() on an empty list is undefined.
  return traversal.size() > 0 && traversal.compiled.back().id == StepId::kProfile;
}

// The guard is made anew for each run, so its row count starts at 0. The transaction is neither
// committed nor aborted here; that stays with the caller on success and on error.
Result<ShortcutAnswer> runShortcut(GraphStore& graph, Transaction txn, const Shortcut& shortcut,
                                   const ShortcutLimits& limits) {
  RowGuard guard(limits);
  return answer(graph, txn, shortcut, guard);
}

std::string shortcutLine(const Shortcut& shortcut) {
  auto quoted = [](const std::string& text) {
    return values::formatBytecode(values::GremlinValue::ofString(text));
  };
  // Made before the switch for the kinds that name their scan; the others ignore it. A fold
  // without a label reads "shortcut: fold of every vertex".
  const std::string over = shortcut.label ? "label " + quoted(*shortcut.label) : "every vertex";
  switch (shortcut.kind) {
    case ShortcutKind::kVertexCount: return "shortcut: vertex count";
    case ShortcutKind::kEdgeCount: return "shortcut: edge count";
    case ShortcutKind::kEdgeLabelCount:
      return "shortcut: edge count of label " + quoted(*shortcut.label);
    case ShortcutKind::kLabelCounts: return "shortcut: label counts";
    case ShortcutKind::kReduce:
      return "shortcut: reduce " + quoted(*shortcut.key) + " in one pass over " + over;
    case ShortcutKind::kFold: return "shortcut: fold of " + over;
    case ShortcutKind::kGroupCountByKey:
      return "shortcut: group_count_by_key, " + quoted(*shortcut.key) +
             " read in one cursor pass over " + over;
    case ShortcutKind::kLabelGroupCount: return "shortcut: group count of " + over;
  }
  return {};
}

}  // namespace korvane::query
