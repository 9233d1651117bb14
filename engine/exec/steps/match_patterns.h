#pragma once
// The patterns of match() and how a traverser's bindings are solved against them.
//
// A pattern is a child traversal from a start label to an optional end label
// (__.as('a').out().as('b')); and() of patterns adds its children to the match;
// or() of patterns holds for every child that holds, each child giving its own
// solutions; not() of patterns holds where its patterns have no solution; where()
// is a filter over the bindings. A pattern waits until the labels it reads are
// bound: its start label, and the labels its filters compare that the match binds.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/labels.h"
#include "engine/exec/traverser.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::steps {

// The most patterns one list of a match takes: its progress is a 64-bit mask.
inline constexpr std::size_t kMaxMatchPatterns = 64;

struct MatchPattern {
  enum class Kind : std::uint8_t { kLeaf, kFilter, kNot, kOr };
  Kind kind = Kind::kLeaf;
  // kLeaf: the labels and the steps between them; kFilter: the where() traversal
  // whole, in `leaf.steps`.
  LabelledPattern leaf;
  // kNot: one list; kOr: one list per child.
  std::vector<std::vector<MatchPattern>> branches;
  // The labels bound before the pattern runs.
  std::vector<std::string> needs;
};

struct MatchPlan {
  std::vector<MatchPattern> patterns;
  // The labels the patterns bind, in the order first written: a solution's keys.
  std::vector<std::string> labels;
  // The label the current value is bound to when the match starts afresh.
  std::optional<std::string> root;
};

// The plan for match()'s argument traversals. Errors: UnsupportedGremlinArgument
// for an argument that is no traversal or a list of more than kMaxMatchPatterns
// patterns; those of compiling the patterns' steps.
Result<MatchPlan> compileMatchPlan(std::span<const gremlin::CompiledRef> traversals);

// The traversers that satisfy every pattern of `plan`, starting from `start`
// (whose bindings already made are kept), in the order the patterns yield them.
// Errors: UnsupportedGremlinArgument when no pattern left can run (a start label
// nothing binds), QueryResultTooLarge past the run's pending bound, and those of the
// patterns' steps.
Result<std::vector<Traverser>> solveMatch(Frame& frame, const MatchPlan& plan, Traverser start);

}  // namespace korvane::exec::steps
