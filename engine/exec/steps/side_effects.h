#pragma once
// The named side effects of one query and the by() modulators of the steps that fill
// them.
//
// Side effects belong to the query, not to one run: aggregate, store, a named tree
// and subgraph write into the store every frame of the query shares (RunShared), so
// a collection filled inside a child traversal (sideEffect(__.aggregate('x'))) is
// the one cap('x') and select('x') read later.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/labels.h"
#include "engine/exec/steps/tree_builder.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The vertices and edges a subgraph step recorded, each once, in recording order.
struct SubgraphRecord {
  std::vector<values::GremlinValue> vertices;
  std::vector<values::GremlinValue> edges;
  std::unordered_set<std::uint64_t> vertexIds;
  std::unordered_set<std::uint64_t> edgeIds;
};

namespace steps {
class GroupTable;
}

struct SideEffectStore {
  SideEffectStore();
  ~SideEffectStore();
  // aggregate and store: every value seen, in arrival order.
  std::unordered_map<std::string, std::vector<values::GremlinValue>> collections;
  std::unordered_map<std::string, SubgraphRecord> subgraphs;
  std::unordered_map<std::string, steps::TreeBuilder> trees;
  // group('a') and groupCount('a').
  std::unordered_map<std::string, std::unique_ptr<steps::GroupTable>> groups;
  // The step of the query that declares each name asked about (null: none), found
  // once per name rather than once per traverser that asks.
  std::unordered_map<std::string, const gremlin::CompiledStep*> declarations;
  // What the collections and subgraphs keep, charged to the query's budget for as
  // long as the query runs (the trees and group tables charge their own).
  values::HeldBytes held;
};

// The query's side effects, made on first use.
SideEffectStore& sideEffects(Frame& frame);

// The value cap(), select() and where() read for one side-effect name: a copy of the
// collection as a list, the subgraph as {"vertices": [...], "edges": [...]}, the
// tree, or the map of a named group or groupCount. A name that a step of the query
// declares but that nothing has reached yet gives that step's empty value (an empty
// list for aggregate and store, an empty map for group, groupCount and tree, an empty
// subgraph), as Gremlin registers side effects before the traversal runs. None when
// no step has that name.
Result<std::optional<values::GremlinValue>> sideEffectValue(Frame& frame, std::string_view name);

// The value `key` names where select() and where() read one, in Gremlin's order: the
// entry of that key when the traverser's value is a map, else the side effect of that
// name (sideEffectValue), else the value recorded under that label as `pop` says. None
// when none of them has it.
struct ScopedValue {
  values::GremlinValue value;
  bool sideEffect = false;
};
Result<std::optional<ScopedValue>> scopedValue(Frame& frame, const exec::Traverser& traverser,
                                               std::string_view key, Pop pop = Pop::kLast);
// The same without saying where the value came from.
Result<std::optional<values::GremlinValue>> scopeValue(Frame& frame,
                                                       const exec::Traverser& traverser,
                                                       std::string_view key, Pop pop = Pop::kLast);

namespace steps {

// The number of by() steps directly after the step at `index` of `traversal`.
std::uint32_t followingByCount(const gremlin::CompiledTraversal& traversal, std::uint64_t index);

// The value a by() step gives for `value` (run for `traverser`): no argument, the
// value itself; a traversal (written with or without __.), the value of its first
// result; the label token, an element's label; keys and values, that column of a map,
// map entry or path (map_columns.h); a text, that stored property of a
// vertex or an edge. None when there is no such value: the traversal yields
// nothing, the property is absent, or the value is no element.
Result<std::optional<values::GremlinValue>> byValue(Frame& frame, const gremlin::CompiledStep& by,
                                                    const exec::Traverser& traverser,
                                                    const values::GremlinValue& value);

}  // namespace steps
}  // namespace korvane::exec
