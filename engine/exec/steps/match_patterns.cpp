/*
 * Compiles the child traversals of match() into a plan of patterns and searches for the bindings
 * that satisfy them all. Compilation flattens and() into its list, keeps or() and not() as nested
 * lists, then picks a root label, gathers the labels bound and works out which of them each
 * pattern must wait for. The search is depth first: each state is a traverser with a mask of the
 * patterns it has passed, and the first pattern in written order whose needs are bound runs next.
 * Nested lists go through the same search, so their needs must be computed as well.
 */
#include "engine/exec/steps/match_patterns.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/predicates.h"
#include "engine/exec/value_match.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

namespace {

// Keeps the first occurrence only, so a list stays in the order its labels were first met.
// rootLabel and the key order of a plan rely on that.
void addLabel(std::vector<std::string>& labels, const std::string& label) {
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}

bool contains(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The texts inside a predicate (or a chain of them): the labels it compares with.
void addPredicateLabels(const GremlinValue& value, std::vector<std::string>& out) {
  auto predicate = predicateOf(value);
  if (!predicate) return;
  for (const auto& arg : predicate->args) {
    if (arg.is(ValueKind::kString)) {
      addLabel(out, arg.asString());
    } else {
      addPredicateLabels(arg, out);
    }
  }
}

void addStepLabels(const gremlin::CompiledTraversal& steps, bool inWhere,
                   std::vector<std::string>& out);

// The labels the where() steps among `steps` read, at any depth: where('a', P)
// reads a and the labels P names; where(traversal) the labels its as() steps name.
void addWhereLabels(const gremlin::CompiledTraversal& steps, std::vector<std::string>& out) {
  // Starts outside any where(), so an as() in the pattern's own steps is not taken for a label it
  // reads.
  addStepLabels(steps, false, out);
}

// Once inside a where(), `inWhere` stays true for every nested traversal, so an as() deep within
// it still counts as a read.
void addStepLabels(const gremlin::CompiledTraversal& steps, bool inWhere,
                   std::vector<std::string>& out) {
  for (const gremlin::CompiledStep& compiled : steps.compiled) {
    const values::Step& step = *compiled.step;
    const bool where = compiled.id == gremlin::StepId::kWhere;
    if (inWhere && compiled.id == gremlin::StepId::kAs) {
      for (const auto& arg : step.args) {
        if (arg.is(ValueKind::kString)) addLabel(out, arg.asString());
      }
    }
    for (std::size_t i = 0; i < step.args.size(); ++i) {
      const GremlinValue& arg = step.args[i];
      // A text counts as a label only as the first argument, while predicates are searched in
      // every argument: where('a', eq('b')) adds a, then b.
      if (where && i == 0 && arg.is(ValueKind::kString)) addLabel(out, arg.asString());
      if (where) addPredicateLabels(arg, out);
      // A bytecode argument compiled to its traversal (a chain of predicates names no
      // step, so no label).
      if (arg.is(ValueKind::kBytecode)) {
        if (const gremlin::CompiledTraversal* child = compiled.argumentTraversal(i)) {
          addStepLabels(*child, inWhere || where, out);
        }
      }
    }
  }
}

// The single step of a traversal after its leading bare __ markers, if it has one.
const gremlin::CompiledStep* onlyStep(const gremlin::CompiledTraversal& traversal) {
  // For __.and(x, y) the marker is skipped, `first` is 1 and the size is 2, so the and() is
  // returned. A traversal of markers alone ends with `first` equal to its size and gives null.
  std::size_t first = 0;
  while (first < traversal.size() && traversal[first].id == gremlin::StepId::kAnonymous &&
         traversal[first].step->args.empty()) {
    ++first;
  }
  return traversal.size() == first + 1 ? &traversal[first] : nullptr;
}

const gremlin::CompiledStep* firstStep(const gremlin::CompiledTraversal& traversal) {
  for (std::size_t i = 0; i < traversal.size(); ++i) {
    const auto& step = traversal[i];
    if (step.id != gremlin::StepId::kAnonymous || !step.step->args.empty()) return &step;
  }
  return nullptr;
}

// A null entry stands for an argument that is no traversal. With one of those, or with no
// arguments, and(), or() and not() are not read as pattern groups and addPatterns goes on to treat
// the traversal as a leaf.
bool allTraversals(const gremlin::CompiledStep& step) {
  return !step.argumentTraversals.empty() &&
         std::all_of(step.argumentTraversals.begin(), step.argumentTraversals.end(),
                     [](const gremlin::CompiledRef& child) { return child != nullptr; });
}

Result<void> addPatterns(const gremlin::CompiledRef& traversal, std::vector<MatchPattern>& out);

// The bound is checked after and() has been flattened, so 63 plain patterns and an and() of two
// make 65 and are refused. Lists inside or() and not() come through here on their own and do not
// count towards the outer list.
Result<std::vector<MatchPattern>> patternList(std::span<const gremlin::CompiledRef> traversals) {
  std::vector<MatchPattern> out;
  for (const auto& traversal : traversals) KORVANE_TRY_VOID(addPatterns(traversal, out));
  if (out.size() > kMaxMatchPatterns) {
    setErrorDetail(strCat("match() takes at most ", kMaxMatchPatterns, " patterns"));
    return fail(Error::UnsupportedGremlinArgument);
  }
  return out;
}

Result<void> addPatterns(const gremlin::CompiledRef& traversal, std::vector<MatchPattern>& out) {
  if (!traversal) {
    setErrorDetail("match() takes traversals as its patterns");
    return fail(Error::UnsupportedGremlinArgument);
  }
  if (const auto* only = onlyStep(*traversal)) {
    using gremlin::StepId;
    const StepId id = only->id;
    if ((id == StepId::kAnd || id == StepId::kOr || id == StepId::kNot) && allTraversals(*only)) {
      if (id == StepId::kAnd) {
        // The children join the caller's list directly, so a nested and() flattens too and each
        // child gets its own bit in the solver's mask.
        for (const auto& child : only->argumentTraversals) {
          KORVANE_TRY_VOID(addPatterns(child, out));
        }
        return {};
      }
      MatchPattern pattern;
      pattern.kind = id == StepId::kOr ? MatchPattern::Kind::kOr : MatchPattern::Kind::kNot;
      // not(p, q) makes one list [p, q], which must fail as a whole; or(p, q) makes two lists, [p]
      // and [q], solved independently. An or() child that is itself and(x, y) becomes a list of
      // two.
      if (id == StepId::kNot) {
        auto list = patternList(only->argumentTraversals);
        if (!list) return fail(list.error());
        pattern.branches.push_back(std::move(*list));
      } else {
        for (const auto& child : only->argumentTraversals) {
          auto list = patternList(std::span(&child, 1));
          if (!list) return fail(list.error());
          pattern.branches.push_back(std::move(*list));
        }
      }
      out.push_back(std::move(pattern));
      return {};
    }
  }
  MatchPattern pattern;
  const auto* first = firstStep(*traversal);
  // Only the first step decides this. The traversal is kept whole because a filter has no start or
  // end label to split off.
  if (first != nullptr && first->id == gremlin::StepId::kWhere) {
    pattern.kind = MatchPattern::Kind::kFilter;
    pattern.leaf.steps = traversal;
  } else {
    auto leaf = splitLabelledPattern(traversal);
    if (!leaf) return fail(leaf.error());
    pattern.leaf = std::move(*leaf);
  }
  out.push_back(std::move(pattern));
  return {};
}

// The labels the patterns bind: the start and end labels of their steps, and of the
// children of or(); not() and where() bind nothing that outlives them.
void addBoundLabels(const std::vector<MatchPattern>& patterns, std::vector<std::string>& out) {
  for (const auto& pattern : patterns) {
    if (pattern.kind == MatchPattern::Kind::kLeaf) {
      if (pattern.leaf.startLabel) addLabel(out, *pattern.leaf.startLabel);
      if (pattern.leaf.endLabel) addLabel(out, *pattern.leaf.endLabel);
    } else if (pattern.kind == MatchPattern::Kind::kOr) {
      for (const auto& branch : pattern.branches) addBoundLabels(branch, out);
    }
  }
}

// Every label a list of patterns names, bound or read.
void addNamedLabels(const std::vector<MatchPattern>& patterns, std::vector<std::string>& out) {
  for (const auto& pattern : patterns) {
    if (pattern.leaf.startLabel) addLabel(out, *pattern.leaf.startLabel);
    if (pattern.leaf.endLabel) addLabel(out, *pattern.leaf.endLabel);
    if (pattern.leaf.steps) addWhereLabels(*pattern.leaf.steps, out);
    // Unlike addBoundLabels, this descends into not() as well, since a not() has to wait for
    // labels it names at any depth.
    for (const auto& branch : pattern.branches) addNamedLabels(branch, out);
  }
}

// Fills `needs` for the patterns and for those nested in them. `bound` is the label set of the
// whole match, at every depth: a label outside it is dropped from what a pattern reads, as waiting
// for it could block the pattern for good.
void computeNeeds(std::vector<MatchPattern>& patterns, const std::vector<std::string>& bound) {
  for (auto& pattern : patterns) {
    std::vector<std::string> read;
    switch (pattern.kind) {
      case MatchPattern::Kind::kLeaf:
      case MatchPattern::Kind::kFilter:
        if (pattern.leaf.steps) addWhereLabels(*pattern.leaf.steps, read);
        break;
      // End labels count here too. If the match binds a and b, not(as('a').out().as('b')) waits
      // for both, so b is compared with its binding rather than bound afresh inside the not().
      case MatchPattern::Kind::kNot: addNamedLabels(pattern.branches.front(), read); break;
      case MatchPattern::Kind::kOr:
        // A child waits for what it reads but not for what it binds itself.
        for (auto& branch : pattern.branches) {
          // Must come first, as the loop below reads the needs of the branch. For a branch a to b,
          // b to c the needs are a and b, the ends b and c, so the or() waits for a alone.
          computeNeeds(branch, bound);
          std::vector<std::string> ends;
          for (const auto& inner : branch) {
            if (inner.leaf.endLabel) addLabel(ends, *inner.leaf.endLabel);
          }
          for (const auto& inner : branch) {
            for (const auto& label : inner.needs) {
              if (!contains(ends, label)) addLabel(read, label);
            }
          }
        }
        break;
    }
    if (pattern.kind == MatchPattern::Kind::kNot) computeNeeds(pattern.branches.front(), bound);
    // Added without looking at `bound`: a leaf cannot run without its start value, even if nothing
    // in the match binds that label.
    if (pattern.leaf.startLabel) addLabel(pattern.needs, *pattern.leaf.startLabel);
    for (const auto& label : read) {
      // A pattern never waits for the end label it binds itself. Without an end label the
      // comparison with the empty optional is true, so nothing is excluded.
      if (contains(bound, label) && label != pattern.leaf.endLabel) addLabel(pattern.needs, label);
    }
  }
}

// Prefers the first start label that no leaf ends on: for b to c, a to b the starts are b and a,
// the ends c and b, so the root is a. In a cycle such as a to b, b to a it falls back to the first
// start, and with no starts to the first end. Patterns inside or() and not() are not considered.
std::optional<std::string> rootLabel(const std::vector<MatchPattern>& patterns) {
  std::vector<std::string> ends;
  std::vector<std::string> starts;
  for (const auto& p : patterns) {
    if (p.kind != MatchPattern::Kind::kLeaf) continue;
    if (p.leaf.endLabel) addLabel(ends, *p.leaf.endLabel);
    if (p.leaf.startLabel) addLabel(starts, *p.leaf.startLabel);
  }
  for (const auto& start : starts) {
    if (!contains(ends, start)) return start;
  }
  if (!starts.empty()) return starts.front();
  if (!ends.empty()) return ends.front();
  return std::nullopt;
}

bool isBound(const Traverser& traverser, const std::string& label) {
  return traverser.hasState() && traverser.state().labelled.find(label) != nullptr;
}

// A pattern's result with the bindings made so far: a reducing step (count(),
// fold()) hands back a fresh traverser, which goes on with the state's bindings.
Traverser carryBindings(const Traverser& state, Traverser result) {
  // The result is kept as it is when it still has every label of `state`; only the names are
  // compared. Otherwise its value moves onto `state`, and whatever else the result carried is
  // dropped.
  if (!state.hasState()) return result;
  if (result.hasState()) {
    const auto& kept = result.state().labelled;
    const bool all =
        std::all_of(state.state().labelled.begin(), state.state().labelled.end(),
                    [&](const auto& entry) { return kept.find(entry.first) != nullptr; });
    if (all) return result;
  }
  return state.withValue(std::move(result.value));
}

class Solver {
 public:
  explicit Solver(Frame& frame) : frame_(frame) {}

  // The solutions of `patterns` from `start`; with `firstOnly`, at most one.
  Result<std::vector<Traverser>> solve(const std::vector<MatchPattern>& patterns, Traverser start,
                                       bool firstOnly) {
    std::vector<Traverser> solutions;
    if (patterns.empty()) {
      solutions.push_back(std::move(start));
      return solutions;
    }
    // Three patterns give the mask 7. Shifting a 64-bit value by 64 is undefined, so a full list
    // gets its mask separately.
    const std::uint64_t all =
        patterns.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << patterns.size()) - 1;
    // Bit i of `done` is set once pattern i has run on this path. Each path has its own mask, so
    // paths may take the patterns in different orders.
    struct State {
      Traverser traverser;
      std::uint64_t done;
    };
    std::vector<State> stack;
    stack.push_back(State{std::move(start), 0});
    while (!stack.empty()) {
      if (++sinceCheck_ >= 1024) {
        sinceCheck_ = 0;
        KORVANE_TRY_VOID(frame_.checkLimits());
      }
      // Finished solutions count with the waiting states, so the bound covers all that this call
      // holds. A nested solve counts its own.
      if (stack.size() + solutions.size() > frame_.options.maxPendingStates) {
        return fail(Error::QueryResultTooLarge);
      }
      State state = std::move(stack.back());
      stack.pop_back();
      if (state.done == all) {
        solutions.push_back(std::move(state.traverser));
        if (firstOnly) break;
        continue;
      }
      std::size_t chosen = patterns.size();
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (state.done & (std::uint64_t{1} << i)) continue;
        const auto& needs = patterns[i].needs;
        if (std::all_of(needs.begin(), needs.end(), [&](const std::string& label) {
              return isBound(state.traverser, label);
            })) {
          chosen = i;
          break;
        }
      }
      // This fails the whole match, not just this path. It arises only when a state gets this far:
      // if an earlier pattern yields nothing, the match ends with no solutions and no error.
      if (chosen == patterns.size()) {
        setErrorDetail("The provided match pattern is unsolvable");
        return fail(Error::UnsupportedGremlinArgument);
      }
      auto next = step(patterns[chosen], state.traverser);
      if (!next) return fail(next.error());
      // A pattern without results pushes nothing, which ends this path and lets the search go on
      // with the next state on the stack.
      const std::uint64_t done = state.done | (std::uint64_t{1} << chosen);
      // Pushed last first, so the solutions come out in the order the pattern gave.
      for (auto it = next->rbegin(); it != next->rend(); ++it) {
        stack.push_back(State{std::move(*it), done});
      }
    }
    return solutions;
  }

 private:
  // The states one pattern takes `state` to.
  Result<std::vector<Traverser>> step(const MatchPattern& pattern, const Traverser& state) {
    std::vector<Traverser> out;
    switch (pattern.kind) {
      case MatchPattern::Kind::kLeaf: {
        Traverser input = state;
        // The dereference relies on computeNeeds having put the start label in `needs`, so the
        // pattern is chosen only once it is bound. Without a start label the steps run from the
        // state's current value.
        if (pattern.leaf.startLabel) input.value = *labelledValue(state, *pattern.leaf.startLabel);
        std::vector<Traverser> inputs;
        inputs.push_back(std::move(input));
        auto results = runChild(frame_, *pattern.leaf.steps, std::move(inputs));
        if (!results) return fail(results.error());
        for (Traverser& result : *results) {
          Traverser next = carryBindings(state, std::move(result));
          if (const auto& end = pattern.leaf.endLabel) {
            // An end label bound earlier acts as a join: with b bound to 2, results 2 and 3 keep
            // only the 2. An unbound one is recorded and becomes visible to later patterns.
            if (auto bound = labelledValue(state, *end)) {
              if (!optionKeyEquals(next.value, *bound)) continue;
            } else {
              recordLabel(next, *end);
            }
          }
          out.push_back(std::move(next));
        }
        return out;
      }
      case MatchPattern::Kind::kFilter: {
        auto holds = runChildTraversal(frame_, state, *pattern.leaf.steps);
        if (!holds) return fail(holds.error());
        if (*holds) out.push_back(state);
        return out;
      }
      case MatchPattern::Kind::kNot: {
        // One solution is enough to reject the state. Bindings made inside are discarded, and a
        // surviving state goes on unchanged.
        auto found = solve(pattern.branches.front(), state, /*firstOnly=*/true);
        if (!found) return fail(found.error());
        if (found->empty()) out.push_back(state);
        return out;
      }
      case MatchPattern::Kind::kOr:
        // Each branch starts from the same state and the results are joined in branch order. Equal
        // solutions from two branches both stay.
        for (const auto& branch : pattern.branches) {
          auto found = solve(branch, state, /*firstOnly=*/false);
          if (!found) return fail(found.error());
          for (auto& traverser : *found) out.push_back(std::move(traverser));
          // Each nested solve limits only its own states, so the joined total is checked here
          // after every branch.
          if (out.size() > frame_.options.maxPendingStates) return fail(Error::QueryResultTooLarge);
        }
        return out;
    }
    return out;
  }

  Frame& frame_;
  // Shared with the nested solves of or() and not(), so many short searches still reach the limit
  // check every 1024 states.
  std::uint32_t sinceCheck_ = 0;
};

}  // namespace

Result<MatchPlan> compileMatchPlan(std::span<const gremlin::CompiledRef> traversals) {
  MatchPlan plan;
  auto patterns = patternList(traversals);
  if (!patterns) return fail(patterns.error());
  // The order of the steps below matters. The root goes into `labels` first, so b to c, a to b
  // gives a, b, c; computeNeeds then needs the complete list, as a label may be bound by a later
  // pattern than the one reading it.
  plan.patterns = std::move(*patterns);
  plan.root = rootLabel(plan.patterns);
  if (plan.root) addLabel(plan.labels, *plan.root);
  addBoundLabels(plan.patterns, plan.labels);
  computeNeeds(plan.patterns, plan.labels);
  return plan;
}

Result<std::vector<Traverser>> solveMatch(Frame& frame, const MatchPlan& plan, Traverser start) {
  // `plan.root` is not applied here: a pattern that starts at the root can run only if `start`
  // already carries that binding.
  Solver solver(frame);
  return solver.solve(plan.patterns, std::move(start), /*firstOnly=*/false);
}

}  // namespace korvane::exec::steps
