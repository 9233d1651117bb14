// Repeat loops: repeat with its times, until and emit modulators (before or after
// it), and loops(). A loop runs inline on the working list: a traverser entering the
// body is pushed into the body's scope and comes back to the repeat step when it runs
// off the end of the body.
//
// The traverser's loop counter for a repeat step holds the number of iterations it
// has completed while it is inside that loop (what loops() reads); the counter is
// removed when it leaves, so a loop nested in another starts afresh each time.
// repeat('name', body) names its loop, and loops('name') reads that loop's counter
// from anywhere inside it, nested loops and conditions included.
//
// Traversers wait for the body at the loop, where equal ones merge into one with the
// sum of their bulks: a walk that reaches one vertex by many paths goes on as one
// traverser. Traversers arriving from before the loop gather there (up to a batch)
// before the body runs, so traversers of one pass from many starts merge too. A loop
// of a fixed number of passes whose traversers carry their paths (which never merge)
// walks depth first instead, one walk at a time (walksDepthFirst).

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/id_adjacency.h"
#include "engine/exec/passes/unroll_repeat_count.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/loop_settings.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/reducers.h"
#include "engine/exec/value_match.h"
#include "engine/gremlin/step_id.h"

namespace korvane::exec::steps {

using exec::Traverser;
using gremlin::CompiledStep;
using gremlin::StepId;
using values::GremlinValue;
using values::ValueKind;

namespace {

// A condition of until or emit: a traversal that yields, a predicate on the current
// value, or (until('name','x')) a vertex property equal to a text.
Result<bool> conditionHolds(Frame& frame, const CompiledStep& step, const Traverser& traverser) {
  const auto& args = step.step->args;
  if (args.empty()) {
    // emit() alone emits everything; until() alone names no condition.
    if (step.id == StepId::kEmit) return true;
    setErrorDetail("until() takes a traversal or a predicate");
    return fail(Error::UnsupportedGremlinArgument);
  }
  if (auto predicate = valuePredicate(args[0])) return valueMatches(traverser.value, *predicate);
  const gremlin::CompiledTraversal* child =
      step.until ? step.until.get() : step.argumentTraversal(0);
  if (child != nullptr) return runChildTraversal(frame, traverser, *child);
  if (args.size() >= 2 && args[0].is(ValueKind::kString) && args[1].is(ValueKind::kString)) {
    if (!traverser.value.is(ValueKind::kVertex)) return false;
    KORVANE_TRY_VOID(frame.requireGraph());
    auto value = readElementProperty(frame.graph(), frame.txn, traverser.value, args[0].asString());
    if (!value) return fail(value.error());
    return value->has_value() && optionKeyEquals(**value, args[1]);
  }
  if (args[0].is(ValueKind::kPredicate)) {
    // A call that names neither a step nor a predicate.
    setErrorDetail(args[0].get<ValueKind::kPredicate>().name);
    return fail(Error::UnrecognizedGremlinStep);
  }
  setErrorDetail(strCat(step.step->name, "() takes a traversal or a predicate, not a ",
                        values::valueTypeName(args[0].kind())));
  return fail(Error::UnsupportedGremlinArgument);
}

std::vector<exec::LoopCounter>::iterator findCounter(exec::TraverserState& state, const void* key) {
  return std::find_if(state.loopCounters.begin(), state.loopCounters.end(),
                      [&](const exec::LoopCounter& c) { return c.step == key; });
}

// Takes the traverser out of the loop: its counter goes.
void leaveLoop(Traverser& traverser, const void* key) {
  if (!traverser.hasState()) return;
  const auto& counters = traverser.state().loopCounters;
  if (std::none_of(counters.begin(), counters.end(),
                   [&](const exec::LoopCounter& c) { return c.step == key; })) {
    return;
  }
  const exec::TraverserState& shared = traverser.state();
  const exec::PendingEdge& edge = shared.pendingEdge;
  if (counters.size() == 1 && shared.labelled.empty() && shared.recordedLabels.empty() &&
      !shared.sack && !edge.label && !edge.fromSet && !edge.toSet && edge.properties.empty()) {
    // The counter is all the state holds: drop the state rather than copy it.
    exec::Traverser bare(std::move(traverser.value));
    bare.setPath(traverser.path());
    bare.bulk = traverser.bulk;
    traverser = std::move(bare);
    return;
  }
  auto& state = traverser.mutableState();
  state.loopCounters.erase(findCounter(state, key));
}

// The traversers waiting for their next pass through one body (in one enclosing
// scope), handed into the body one at a time by a stream entry below them on the
// working list. So a loop runs pass by pass: every traverser of a pass goes through
// the body before any starts the next one, as a dedup() or aggregate in the body
// expects, and reachability "within k passes" does not depend on the visiting order.
// A traverser equal to one already waiting (mergeable) is merged into it.
struct Frontier {
  struct Waiting {
    Traverser traverser;
    // Its value, charged to the query's budget while it waits.
    values::HeldBytes held;
  };
  std::deque<Waiting> waiting;
  // A stream entry is on the working list handing them out.
  bool draining = false;
  // How many have been handed out: the sequence number of waiting.front().
  std::uint64_t taken = 0;
  // mergeHash -> sequence number of a waiting traverser (stale once handed out).
  std::unordered_multimap<std::size_t, std::uint64_t> index;

  Result<void> add(Frame& frame, Traverser traverser) {
    const std::size_t hash = exec::mergeHash(traverser);
    auto [it, end] = index.equal_range(hash);
    while (it != end) {
      if (it->second < taken) {
        it = index.erase(it);
        continue;
      }
      Traverser& same = waiting[it->second - taken].traverser;
      if (exec::mergeable(same, traverser)) {
        auto sum = checkedAdd<std::uint64_t>(same.bulk, traverser.bulk);
        if (!sum) return fail(sum.error());
        same.bulk = *sum;
        return {};
      }
      ++it;
    }
    values::HeldBytes held;
    KORVANE_TRY_VOID(frame.hold(held, traverser.value));
    if (index.size() > 2 * waiting.size() + 1024) rebuildIndex();
    index.emplace(hash, taken + waiting.size());
    waiting.push_back(Waiting{std::move(traverser), std::move(held)});
    return {};
  }

  std::optional<Traverser> take() {
    if (waiting.empty()) return std::nullopt;
    Traverser out = std::move(waiting.front().traverser);
    waiting.pop_front();
    ++taken;
    return out;
  }

 private:
  void rebuildIndex() {
    index.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      index.emplace(exec::mergeHash(waiting[i].traverser), taken + i);
    }
  }
};

class FrontierStream final : public OutputStream {
 public:
  explicit FrontierStream(std::shared_ptr<Frontier> frontier) : frontier_(std::move(frontier)) {}
  Result<std::optional<Traverser>> next(Frame&) override {
    auto out = frontier_->take();
    if (!out) frontier_->draining = false;
    return out;
  }

 private:
  std::shared_ptr<Frontier> frontier_;
};

// How many traversers arriving from before a loop gather at it before its body runs
// (the rest of the working list runs dry first when fewer arrive).
constexpr std::size_t kLoopBatch = 2500;

// A loop of a fixed number of passes through adjacency steps whose traversers are
// only counted afterwards (g.V(x).repeat(out('knows')).times(2).dedup().count()) is
// the chain out('knows').out('knows').dedup() unrolled: it is answered by an
// identifier walk (engine/exec/id_adjacency.h) over all the loop's starts at once,
// with no traverser built.
struct UnrolledLoop {
  // The body `times` over, then the enclosing list's steps up to its count step.
  std::span<const IdChainLink> chain;
  // The count step's position in the enclosing list.
  std::uint64_t countIndex = 0;
  std::vector<std::unordered_set<std::uint64_t>> seen;
  bool checkExistence = false;
  // The starts gathered so far: vertex id -> the bulk it starts with.
  std::unordered_map<std::uint64_t, std::uint64_t> starts;
};

// What one repeat step keeps for the run: its body's scope and frontier for each
// scope the step runs in. It is released at a flush while traversers wait at it and
// no stream is handing them out.
struct LoopState final : ParkedInput {
  struct Body {
    ScopeRef scope;
    std::shared_ptr<Frontier> frontier;
  };
  std::unordered_map<const Scope*, Body> bodies;
  // The unrolled form the pass unroll_repeat_count found, once a start reached it.
  std::optional<UnrolledLoop> unrolled;
  // The repeat step (its position, the list it stands in).
  const gremlin::CompiledTraversal* list = nullptr;
  std::uint64_t index = 0;
  // The record the last traverser back from the body came with and the counted copy
  // it left with: the traversers an adjacency step made from one parent share their
  // parent's record and come back one after another, so they share one copy too.
  std::shared_ptr<exec::TraverserState> countedFrom;
  std::shared_ptr<exec::TraverserState> countedTo;
  // Whether the loop walks depth first (see walksDepthFirst); decided once.
  std::optional<bool> depthFirst;

  bool hasInput() const override {
    if (unrolled && !unrolled->starts.empty()) return true;
    for (const auto& [outer, body] : bodies) {
      if (!body.frontier->draining && !body.frontier->waiting.empty()) return true;
    }
    return false;
  }
  std::uint64_t stepIndex() const override { return index; }
  Result<void> release(Frame& frame) override {
    if (unrolled && !unrolled->starts.empty()) KORVANE_TRY_VOID(countUnrolled(frame));
    for (auto& [outer, body] : bodies) {
      if (body.frontier->draining || body.frontier->waiting.empty()) continue;
      KORVANE_TRY_VOID(drain(frame, body));
    }
    return {};
  }

  // Starts a stream handing the body's waiting traversers into it.
  static Result<void> drain(Frame& frame, Body& body) {
    WorkingTraverser stream;
    stream.stream = std::make_unique<FrontierStream>(body.frontier);
    stream.stepIndex = 0;
    stream.scope = body.scope;
    KORVANE_TRY_VOID(frame.pushEntry(std::move(stream)));
    body.frontier->draining = true;
    return {};
  }

  // Counts the walks of every gathered start through the unrolled chain into the
  // count step after the loop.
  Result<void> countUnrolled(Frame& frame) {
    UnrolledLoop& loop = *unrolled;
    IdWalk walk{frame, loop.chain, loop.seen};
    walk.checkExistence = loop.checkExistence;
    auto counted = countIdAdjacency(walk, loop.starts);
    if (!counted) return fail(counted.error());
    loop.starts.clear();
    auto& reducer = frame.parkedAcrossLoops<CountReducer>((*list)[loop.countIndex]);
    reducer.mark(loop.countIndex);
    return reducer.add(*counted);
  }
};

LoopState& loopStateOf(StepCall& call) {
  auto& state = call.frame.parkedAcrossLoops<LoopState>(call.compiled);
  state.list = &call.traversal;
  state.index = call.index;
  return state;
}

LoopState::Body& bodyFor(StepCall& call) {
  const ScopeRef outer = call.frame.currentScope();
  auto& state = loopStateOf(call);
  auto& body = state.bodies[outer.get()];
  if (!body.scope) {
    body.scope = std::make_shared<const Scope>(
        Scope{call.compiled.body.get(), static_cast<std::uint32_t>(call.index), outer});
    body.frontier = std::make_shared<Frontier>();
  }
  return body;
}

// Steps each of whose traversers goes on by itself, sharing nothing with the others
// of its pass: a body of them gives the same walks in the same order whether the loop
// runs pass by pass or one walk at a time. In a child traversal (where(), not()) the
// steps that reduce or cut are the child run's own, so they count as well.
bool walksAlone(const gremlin::CompiledTraversal& list, bool child) {
  for (const CompiledStep& step : list.compiled) {
    switch (step.id) {
      case StepId::kOut:
      case StepId::kIn:
      case StepId::kBoth:
      case StepId::kOutE:
      case StepId::kInE:
      case StepId::kBothE:
      case StepId::kOutV:
      case StepId::kInV:
      case StepId::kBothV:
      case StepId::kOtherV:
      case StepId::kHas:
      case StepId::kHasLabel:
      case StepId::kHasId:
      case StepId::kHasKey:
      case StepId::kHasNot:
      case StepId::kHasValue:
      case StepId::kIs:
      case StepId::kWhere:
      case StepId::kFilter:
      case StepId::kNot:
      case StepId::kAnd:
      case StepId::kOr:
      case StepId::kSimplePath:
      case StepId::kCyclicPath:
      case StepId::kBy:
      case StepId::kAs:
      case StepId::kIdentity:
      case StepId::kAnonymous:
      case StepId::kValues:
      case StepId::kLabel:
      case StepId::kId:
      case StepId::kConstant: break;
      case StepId::kCount:
      case StepId::kSum:
      case StepId::kMax:
      case StepId::kMin:
      case StepId::kFold:
      case StepId::kLimit:
      case StepId::kRange:
      case StepId::kDedup:
        if (!child) return false;
        break;
      default: return false;
    }
    if (step.body || step.until || step.aux) return false;
    for (const auto& argument : step.argumentTraversals) {
      if (argument && !walksAlone(*argument, true)) return false;
    }
  }
  return true;
}

// Whether the loop runs one walk at a time, each traverser going on into its next
// pass at once, rather than pass by pass. So it does when its traversers carry their
// paths (which keeps them apart: nothing waiting at the loop would merge), it ends
// after a fixed number of passes (every result leaves at the same depth, so walking
// depth first gives the results in the very order a pass-by-pass run gives them) and
// its body walks each traverser alone. Then a limit after the loop ends it once it
// has what it takes, and the loop holds one walk's traversers instead of a whole pass.
bool walksDepthFirst(StepCall& call, const LoopSettings& settings) {
  auto& state = loopStateOf(call);
  if (!state.depthFirst) {
    state.depthFirst = call.frame.trackPath && settings.times && !settings.until &&
                       !settings.emit && walksAlone(*call.compiled.body, false);
  }
  return *state.depthFirst;
}

// Sends the traverser into the body: it waits at the loop (merged with an equal
// waiting one) until a stream hands it in. A stream starts once a batch has gathered,
// or at the next flush. A loop that walks depth first sends it in at once.
Result<void> enterBody(StepCall& call, const LoopSettings& settings, Traverser traverser) {
  Frame& frame = call.frame;
  LoopState::Body& body = bodyFor(call);
  if (walksDepthFirst(call, settings)) {
    WorkingTraverser entry;
    entry.traverser = std::move(traverser);
    entry.scope = body.scope;
    return frame.pushEntry(std::move(entry));
  }
  Frontier& frontier = *body.frontier;
  if (frontier.waiting.size() + frame.workList.size() >= frame.options.maxPendingStates) {
    return fail(frame.pendingTooLarge());
  }
  KORVANE_TRY_VOID(frontier.add(frame, std::move(traverser)));
  if (!frontier.draining && frontier.waiting.size() >= kLoopBatch) {
    return LoopState::drain(frame, body);
  }
  return {};
}

// Whether a before-modulator leads to a repeat step (through other modulators).
bool leadsToRepeat(const StepCall& call) {
  for (std::uint64_t i = call.index + 1; i < call.traversal.size(); ++i) {
    const StepId id = call.traversal[i].id;
    if (id == StepId::kRepeat) return true;
    if (!isLoopModulator(id)) return false;
  }
  return false;
}

// Gathers the traverser as a start of the unrolled loop, whose walks are counted into
// the count step after it at the next flush; false when the loop has no unrolled form
// here and runs as a loop.
Result<bool> tryUnrolledCount(StepCall& call) {
  Frame& frame = call.frame;
  // Only the top-level list, unprofiled and unpaged, ends in the count step.
  if (call.popped.scope != nullptr || frame.state.profileEnabled || frame.pageResumable ||
      !frame.hasGraph()) {
    return false;
  }
  const auto* vertex = call.popped.traverser.value.getIf<ValueKind::kVertex>();
  if (vertex == nullptr) return false;
  const auto* marked = call.compiled.rewriteAs<passes::UnrolledRepeatCount>();
  if (marked == nullptr) return false;
  auto& state = loopStateOf(call);
  if (!state.unrolled) {
    state.unrolled.emplace();
    state.unrolled->chain = marked->chain;
    state.unrolled->countIndex = marked->countIndex;
    state.unrolled->seen.resize(marked->chain.size());
    state.unrolled->checkExistence = !frame.graph()
                                          .capabilities()
                                          .value_or(storage::kDefaultCapabilities)
                                          .neighboursAlwaysExist();
  }
  UnrolledLoop& loop = *state.unrolled;
  std::uint64_t& bulk = loop.starts[vertex->id];
  auto sum = checkedAdd<std::uint64_t>(bulk, call.popped.traverser.bulk);
  if (!sum) return fail(sum.error());
  bulk = *sum;
  // The reducer is pending from now on, so nothing completes it before the walk.
  auto& reducer = frame.parkedAcrossLoops<CountReducer>(call.traversal[loop.countIndex]);
  reducer.mark(loop.countIndex);
  if (loop.starts.size() >= frame.options.maxPendingStates) {
    KORVANE_TRY_VOID(state.countUnrolled(frame));
  }
  return true;
}

// Sets the traverser's counter of the loop `key` to `done` passes. The counted copy
// depends only on the record it was made from, so a traverser that comes back with
// that record takes the copy already made.
void countPass(LoopState& loop, Traverser& traverser, const void* key, std::uint64_t done) {
  if (loop.countedFrom && loop.countedFrom == traverser.stateRef()) {
    traverser.shareState(loop.countedTo);
    return;
  }
  std::shared_ptr<exec::TraverserState> from = traverser.stateRef();
  findCounter(traverser.mutableState(), key)->count = static_cast<std::uint32_t>(done);
  // Changed in place: nobody else held the record, so no other traverser brings it.
  if (from == traverser.stateRef()) return;
  loop.countedFrom = std::move(from);
  loop.countedTo = traverser.stateRef();
}

// The name repeat('name', body) gives its loop; empty for repeat(body).
std::string_view loopName(const values::Step& step) {
  if (step.args.size() < 2 || !step.args[0].is(ValueKind::kString)) return {};
  return step.args[0].asString();
}

}  // namespace

Result<void> repeatStep(StepCall& call) {
  if (!call.compiled.body) {
    setErrorDetail("repeat() takes a traversal");
    return fail(Error::UnsupportedGremlinArgument);
  }
  auto settings = loopSettings(call.traversal, call.index);
  if (!settings) return fail(settings.error());
  Frame& frame = call.frame;
  Traverser& traverser = call.popped.traverser;
  const void* key = &call.compiled;

  // Coming back from the body: one more iteration done.
  std::uint64_t done = 0;
  if (traverser.hasState()) {
    for (const auto& counter : traverser.state().loopCounters) {
      if (counter.step == key) done = std::uint64_t{counter.count} + 1;
    }
  }
  if (done > kMaxIterations) {
    setErrorDetail(strCat("A loop runs at most ", kMaxIterations, " passes"));
    return fail(Error::Overflow);
  }
  if (done == 0) {
    auto counted = tryUnrolledCount(call);
    if (!counted) return fail(counted.error());
    if (*counted) return {};
  }
  if (done > 0) {
    countPass(loopStateOf(call), traverser, key, done);
  } else {
    // Entering: the loop's counter exists from here on, so a condition tested before
    // the first pass already sees this loop (loops() is 0, loops('name') finds it).
    traverser.mutableState().loopCounters.push_back(exec::LoopCounter{key, 0, loopName(call.step)});
  }

  // times() after repeat lets every traverser through the body once (do-while).
  bool leave = settings->times && done >= *settings->times && (done > 0 || settings->timesFirst);
  if (!leave && settings->until && (done > 0 || settings->untilFirst)) {
    auto holds = conditionHolds(frame, *settings->until, traverser);
    if (!holds) return fail(holds.error());
    leave = *holds;
  }
  // Neither times nor until: the loop goes on while traversers come back from the
  // body, as in Gremlin; only emit lets results out. A cycle ends at the time limit,
  // the pending-state bound or the iteration bound.
  if (leave) {
    leaveLoop(traverser, key);
    return frame.push(std::move(traverser), settings->exit);
  }

  std::optional<Traverser> emitted;
  if (settings->emit && (settings->emitFirst || done > 0)) {
    auto holds = conditionHolds(frame, *settings->emit, traverser);
    if (!holds) return fail(holds.error());
    if (*holds) {
      emitted = traverser;
      leaveLoop(*emitted, key);
    }
  }

  KORVANE_TRY_VOID(enterBody(call, *settings, std::move(traverser)));
  // Pushed last so that it continues first: shallower results come out earlier.
  if (emitted) KORVANE_TRY_VOID(frame.push(std::move(*emitted), settings->exit));
  return {};
}

Result<void> loopModulatorStep(StepCall& call) {
  if (!leadsToRepeat(call)) {
    setErrorDetail("The repeat()-traversal was not defined");
    return fail(Error::UnsupportedGremlinArgument);
  }
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

// loops(): the count of the innermost loop the traverser is in, 0 outside any.
// loops('name'): the count of the innermost enclosing loop of that name; a name no
// enclosing loop has is an error, as in Gremlin.
Result<void> loopsStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.size() > 1 || (!args.empty() && !args[0].is(ValueKind::kString))) {
    setErrorDetail("loops() takes nothing or a loop's name");
    return fail(Error::UnsupportedGremlinArgument);
  }
  Traverser& traverser = call.popped.traverser;
  const exec::LoopCounter* counter = nullptr;
  if (traverser.hasState()) {
    const auto& counters = traverser.state().loopCounters;
    if (args.empty()) {
      if (!counters.empty()) counter = &counters.back();
    } else {
      const std::string& name = args[0].asString();
      auto found = std::find_if(counters.rbegin(), counters.rend(),
                                [&](const exec::LoopCounter& c) { return c.name == name; });
      if (found != counters.rend()) counter = &*found;
    }
  }
  if (counter == nullptr && !args.empty()) {
    setErrorDetail(strCat("Loop name not defined: ", args[0].asString()));
    return fail(Error::UndefinedLoopName);
  }
  const std::uint32_t count = counter != nullptr ? counter->count : 0;
  const auto value = static_cast<std::int32_t>(
      std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
  return call.frame.push(call.frame.derive(traverser, GremlinValue::ofInt(value)), call.index + 1);
}

}  // namespace korvane::exec::steps
