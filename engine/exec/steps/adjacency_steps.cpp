// Adjacency steps: `out`, `in` and `both` move a traverser on a vertex to the
// vertices at the other end of its edges; `outE`, `inE` and `bothE` to the edges
// themselves. Each edge gives one traverser, so a neighbour reached twice comes
// twice, and a self-loop walked by a both-step comes once per direction.

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/exec/child_traversal.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using korvane::exec::AdjacencyDirection;
using query::ValueKind;

namespace {

// A vertex with a very long edge list gives the time limit and the shutdown flag a
// look this often.
constexpr std::uint64_t kGuardInterval = 1024;

AdjacencyDirection directionOf(std::string_view name) {
  if (name == "out" || name == "outE") return AdjacencyDirection::kOut;
  if (name == "in" || name == "inE") return AdjacencyDirection::kIn;
  return AdjacencyDirection::kBoth;
}

// The edge labels to follow: every text argument, each once, in argument order.
// None when no argument is a text: every label is followed. A label can never be
// empty, so an empty text matches no edge (the store would read it as "any").
std::optional<std::vector<std::string_view>> labelFilter(const query::Step& step) {
  std::optional<std::vector<std::string_view>> labels;
  for (const auto& arg : step.args) {
    if (!arg.is(ValueKind::kString)) continue;
    if (!labels) labels.emplace();
    std::string_view label = arg.asString();
    if (label.empty() || std::find(labels->begin(), labels->end(), label) != labels->end()) {
      continue;
    }
    labels->push_back(label);
  }
  return labels;
}

Result<void> walk(StepCall& call, bool toVertices) {
  Frame& frame = call.frame;
  if (!call.popped.traverser.value.is(ValueKind::kVertex)) return {};
  if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);

  const auto labels = labelFilter(call.step);
  const AdjacencyDirection direction = directionOf(call.step.name);
  std::vector<AdjacencyDirection> passes;
  if (direction == AdjacencyDirection::kBoth) {
    // Every leaving edge comes before any entering one, whatever the labels.
    passes = {AdjacencyDirection::kOut, AdjacencyDirection::kIn};
  } else {
    passes = {direction};
  }

  const std::size_t mark = frame.workList.size();
  std::uint64_t walked = 0;
  auto drain = [&](AdjacencyDirection pass, std::optional<std::string_view> label) -> Result<void> {
    auto stream = korvane::exec::adjacentVertices(frame.graph(), frame.txn, call.popped.traverser,
                                                  pass, label, toVertices);
    if (!stream) return fail(stream.error());
    for (;;) {
      auto next = stream->next();
      if (!next) return fail(next.error());
      if (!next->has_value()) return {};
      if (++walked % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
      KORVANE_TRY_VOID(frame.push(std::move(**next), call.index + 1));
    }
  };
  for (AdjacencyDirection pass : passes) {
    if (!labels) {
      KORVANE_TRY_VOID(drain(pass, std::nullopt));
      continue;
    }
    for (std::string_view label : *labels) KORVANE_TRY_VOID(drain(pass, label));
  }
  // The working list runs its last entry first: turned round, the traversers
  // continue in the order the store gave the edges.
  std::reverse(frame.workList.begin() + static_cast<std::ptrdiff_t>(mark), frame.workList.end());
  return {};
}

}  // namespace

Result<void> adjacentVerticesStep(StepCall& call) { return walk(call, true); }

Result<void> adjacentEdgesStep(StepCall& call) { return walk(call, false); }

}  // namespace korvane::exec::steps
