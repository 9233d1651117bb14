#pragma once
// Traverser: the executor's unit of work, one current value with its path and its
// per-traverser state. It carries no bulk count (the `traverser` value kind does,
// for results). Copying a traverser copies everything it holds.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/values/gremlin_value.h"

namespace korvane::query {

// The edge an addE step is building; created once the label and both ends are set.
struct PendingEdge {
  std::optional<std::string> label;
  std::uint64_t fromId = 0;
  bool fromSet = false;
  std::uint64_t toId = 0;
  bool toSet = false;
  // property() steps met while the edge is pending; written on the edge it becomes.
  ValueMap properties;
};

struct Traverser {
  GremlinValue value;
  std::vector<GremlinValue> pathObjects;
  // One label set per path object while `pathLabelsOn` is set.
  std::vector<LabelSet> pathLabels;
  bool pathLabelsOn = false;
  ValueMap labelled;
  // Labels in the order `as` recorded them; the executor gives them their meaning.
  std::vector<std::string> recordedLabels;
  PendingEdge pendingEdge;
  // Iteration count per position of an enclosing repeat step.
  std::unordered_map<std::uint32_t, std::uint32_t> loopCounters;
  // The sack; absent until a step sets it.
  std::optional<GremlinValue> sack;
};

// A fresh traverser around `value` (taken over). A vertex or edge also starts the
// path: a copy of it with an empty label set.
Traverser newTraverser(GremlinValue value);

}  // namespace korvane::query
