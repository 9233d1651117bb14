#include "engine/query/interpret.h"

#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/dassert.h"
#include "base/error_detail.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/exec/edge_properties.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/step_table.h"
#include "engine/exec/traversal_state.h"
#include "engine/gremlin/step_classifiers.h"
#include "engine/gremlin/step_id.h"
#include "engine/planner/planner_dispatch.h"
#include "engine/query/aggregate_shortcuts.h"
#include "engine/query/profile_output.h"
#include "engine/query/rewritten_lines.h"
#include "engine/query/roads.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/service.h"
#include "engine/values/bytecode_format.h"
#include "engine/values/memory_pool.h"
#include "engine/values/result_sink.h"

namespace korvane::query {

namespace {

// Hides the caller's bookmark from the executor for one run and puts it back.
class HiddenBookmark {
 public:
  explicit HiddenBookmark(InterpretOptions& options)
      : options_(options), saved_(options.pagingBookmark) {
    // A paused flag left from an earlier request must not turn this whole result
    // into a page.
    if (saved_) saved_->paused = false;
    options_.pagingBookmark = nullptr;
  }
  ~HiddenBookmark() { options_.pagingBookmark = saved_; }
  HiddenBookmark(const HiddenBookmark&) = delete;
  HiddenBookmark& operator=(const HiddenBookmark&) = delete;

 private:
  InterpretOptions& options_;
  PagingBookmark* saved_;
};

std::string describeSteps(const values::StepList& steps) {
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ", ";
    std::string args;
    for (std::size_t a = 0; a < steps[i].args.size(); ++a) {
      if (a > 0) args += ", ";
      args += values::formatBytecode(steps[i].args[a]);
    }
    out += values::formatStepCall(steps[i].name, args);
  }
  out += "]";
  return out;
}

// Logs every result at debug level on its way to the real sink.
class LoggingSink final : public values::ResultSink {
 public:
  explicit LoggingSink(values::ResultSink& inner) : inner_(inner) {}
  Result<void> write(values::GremlinValue value) override {
    log::debug(log_scope::kInterpreter, "Sending chunk: ", values::formatBytecode(value));
    ++sent_;
    return inner_.write(std::move(value));
  }
  Result<void> flush() override { return inner_.flush(); }
  std::uint64_t sent() const { return sent_; }

 private:
  values::ResultSink& inner_;
  std::uint64_t sent_ = 0;
};

struct RunOutcome {
  // Results held back for delivery after the commit (none when they streamed).
  std::vector<values::GremlinValue> results;
  // A single aggregate or profile value rather than a list.
  bool scalar = false;
  // The executor stopped a page early and left resume text in the bookmark.
  bool paged = false;
};

struct RunShape {
  bool aggregate = false;
  bool profile = false;
  bool writes = false;
};

Result<void> runExecutor(InterpretOptions& options, const gremlin::CompiledTraversal& traversal,
                         std::int64_t startMillis, storage::Transaction txn, bool profile,
                         values::ResultSink* sink, exec::TraversalState& state,
                         std::shared_ptr<values::QueryBudget> budget) {
  std::vector<exec::Traverser> none;
  exec::initTraversalState(state);
  state.profileEnabled = profile;
  return exec::InterpretInternal(options, traversal, none, startMillis, txn, state, sink,
                                 std::move(budget));
}

// A run that held at least this much hands what it freed back to the system when
// it ends: the allocator would keep it for the thread that ran the query.
constexpr std::uint64_t kReturnMemoryAfterBytes = 16u << 20;

// Hands the freed memory of a large run back when the run ends, on every path.
class ReturnFreedMemory {
 public:
  explicit ReturnFreedMemory(const values::QueryBudget& budget) : budget_(budget) {}
  ~ReturnFreedMemory() {
    if (budget_.peak() >= kReturnMemoryAfterBytes) values::returnFreedMemory();
  }
  ReturnFreedMemory(const ReturnFreedMemory&) = delete;
  ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;

 private:
  const values::QueryBudget& budget_;
};

// Runs the executor on an open transaction. Results stream straight to `stream`
// when it is given (a plain read run with a sink); otherwise they are held for
// delivery after the commit. Paging is left to the executor only for plain reads: an
// aggregate or profile value is one result, and a writing traversal cut at a page
// would commit only part of its writes.
Result<RunOutcome> runSteps(InterpretOptions& options, const gremlin::CompiledTraversal& traversal,
                            std::int64_t startMillis, storage::Transaction txn, RunShape shape,
                            values::ResultSink* stream) {
  RunOutcome outcome;
  exec::TraversalState state;
  // One budget per query: what the run holds while it works and the results a
  // writing run keeps for its commit count together.
  auto budget = std::make_shared<values::QueryBudget>(options.resultByteBudget, options.memoryPool);
  // Declared before what the run keeps, so it runs once all of that is freed.
  ReturnFreedMemory returnFreed(*budget);
  values::CollectingSink held(*budget);
  values::DiscardingSink dropped;
  values::ResultSink* target = stream;
  if (shape.profile) {
    target = &dropped;
  } else if (target == nullptr) {
    target = &held;
  }
  PagingBookmark* bookmark = options.pagingBookmark;
  if (shape.aggregate || shape.profile || shape.writes || bookmark == nullptr) {
    HiddenBookmark hidden(options);
    KORVANE_TRY_VOID(
        runExecutor(options, traversal, startMillis, txn, shape.profile, target, state, budget));
  } else {
    // Only this run's own page cut may leave the flag set.
    bookmark->paused = false;
    KORVANE_TRY_VOID(
        runExecutor(options, traversal, startMillis, txn, shape.profile, target, state, budget));
    outcome.paged = bookmark->paused;
    // A page stops only after a scanned element, whose bookmark it wrote.
    KORVANE_DASSERT(!outcome.paged || bookmark->length > 0);
    if (!outcome.paged) bookmark->length = 0;  // finished: nothing left to resume
  }
  if (shape.profile) {
    outcome.results.push_back(buildProfileOutput(*traversal.steps, state));
    outcome.scalar = true;
    return outcome;
  }
  outcome.scalar = shape.aggregate;
  outcome.results = std::move(held.values());
  return outcome;
}

// A paused page given as one value: {"data": <list>, "pagingState": <bookmark text>}.
values::GremlinValue pageValue(values::GremlinValue data, const PagingBookmark& bookmark) {
  const std::size_t length = std::min<std::size_t>(bookmark.length, PagingBookmark::kCapacity);
  values::ValueMap page;
  page.insert("data", std::move(data));
  page.insert("pagingState", values::GremlinValue::ofString(std::string(bookmark.text, length)));
  return values::GremlinValue(std::move(page));
}

// Hands the results to the sink, or gives them as one value. `edges` holds the
// stored properties of the edges among them, read before the transaction ended.
Result<values::GremlinValue> deliver(InterpretOptions& options, RunOutcome outcome,
                                     exec::HeldEdgeProperties* edges) {
  if (options.sink != nullptr) {
    log::debug(log_scope::kInterpreter, "Sending chunks for ", outcome.results.size(), " states");
    for (auto& value : outcome.results) {
      if (log::enabled(log::Level::kDebug)) {
        log::debug(log_scope::kInterpreter, "Sending chunk: ", values::formatBytecode(value));
      }
      KORVANE_TRY_VOID(options.sink->write(std::move(value)));
    }
    if (edges != nullptr) KORVANE_TRY_VOID(options.sink->readEdgeProperties(*edges));
    KORVANE_TRY_VOID(options.sink->flush());
    return values::GremlinValue::null();
  }
  values::GremlinValue value;
  if (outcome.scalar && outcome.results.size() == 1) {
    value = std::move(outcome.results.front());
    options.scalarResult = true;
  } else {
    value = values::GremlinValue::ofList(std::move(outcome.results));
  }
  if (outcome.paged) value = pageValue(std::move(value), *options.pagingBookmark);
  return value;
}

// A run that streams to a sink belongs to a server, which always has a registry.
Result<void> checkRegistry(const InterpretOptions& options) {
  if (options.sink != nullptr && options.registry == nullptr) {
    log::error(log_scope::kInterpreter,
               "CRITICAL: Interpreter started with null registry in streaming mode");
    return fail(Error::RegistryMissing);
  }
  return {};
}

// The explain output: nothing runs (a read transaction at most looks up the index
// registrations). The step lines show the steps as written (before normalisation)
// when the bytecode is at hand; the road is chosen on the normalised steps compiled
// without the final explain, as a run chooses it, the plan shown keeps the request's
// source instructions, and the rewritten list shows what the rewrite passes decided
// for that road.
Result<values::GremlinValue> explain(InterpretOptions& options,
                                     const gremlin::CompiledTraversal& traversal,
                                     const values::Bytecode* source) {
  const values::StepList& steps = *traversal.steps;
  values::StepList written = source != nullptr ? source->steps : steps;
  // The final explain ends the written list as it ends the normalised one.
  if (!written.empty() && written.back().name == gremlin::stepName(gremlin::StepId::kExplain)) {
    written.pop_back();
  }
  auto run = exec::compileTraversal(
      std::make_shared<const values::StepList>(steps.begin(), steps.end() - 1));
  if (!run) return fail(run.error());
  const RoadChoice choice = chooseRoad(options, **run, RunFacts{});
  const std::size_t sources = source ? source->sources.size() : 0;
  auto explained = planner::explainLines(
      options, written,
      sources == 0 ? choice.planner : planner::choosePlanner(options, **run, sources));
  if (!explained) return fail(explained.error());
  for (std::string& line : rewrittenLines(**run, choice.road)) {
    explained->push_back(std::move(line));
  }
  // Under a forced planner that refuses the run, the lines still name the shortcut
  // the interpreter would take beside the planner's fallback.
  std::optional<Shortcut> shortcut = choice.shortcut;
  if (choice.road == Road::kRefused) shortcut = recogniseShortcut(**run);
  if (shortcut) explained->push_back(shortcutLine(*shortcut));
  std::vector<values::GremlinValue> lines;
  for (std::string& line : *explained)
    lines.push_back(values::GremlinValue::ofString(std::move(line)));
  values::GremlinValue output = values::GremlinValue::ofList(std::move(lines));
  if (options.sink != nullptr) {
    KORVANE_TRY_VOID(options.sink->write(std::move(output)));
    KORVANE_TRY_VOID(options.sink->flush());
    return values::GremlinValue::null();
  }
  options.scalarResult = true;
  return output;
}

Result<values::GremlinValue> interpretTraversal(InterpretOptions& options,
                                                const gremlin::CompiledTraversal& traversal,
                                                const values::Bytecode* source) {
  options.scalarResult = false;
  KORVANE_TRY_VOID(checkRegistry(options));
  applyTuningEnvironment(options);
  log::debug(log_scope::kInterpreter, "In interpret...");
  if (source != nullptr && log::enabled(log::Level::kDebug)) {
    log::debug(log_scope::kInterpreter,
               "Bytecode to process: ", log::clip(describeBytecode(*source)));
  }
  const values::StepList& steps = *traversal.steps;
  const RoadChoice road = chooseRoad(options, traversal);
  if (road.road == Road::kExplain) return explain(options, traversal, source);
  if (auto planned = planner::plannerDispatch(options, road.planner)) {
    if (!*planned) return fail(planned->error());
    options.scalarResult = (*planned)->scalar;
    if ((*planned)->paged && options.sink == nullptr) {
      return pageValue(std::move((*planned)->value), *options.pagingBookmark);
    }
    return std::move((*planned)->value);
  }
  if (options.service == nullptr) return fail(Error::NoDatabaseSelected);
  storage::Service& service = *options.service;

  const std::int64_t startMillis = monotonicMillis();
  RunShape shape;
  shape.aggregate = isTerminalAggregate(traversal);
  shape.profile = isProfileRun(traversal);
  shape.writes = traversal.facts.writes;
  if (shape.writes) {
    if (options.readOnlySession) {
      setErrorDetail("the traversal writes, and this session may only read");
      return fail(Error::ReadOnlySession);
    }
    if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
    if (service.writeExclusive() && options.restrictedOrigin) return fail(Error::PolicyReadOnly);
  }

  // Reads take no lock of the database; waiting for a reader slot or for the writer
  // ahead counts against the run's time limit.
  storage::GraphStore& graph = service.graph();
  std::optional<storage::TransactionAccess> own;
  storage::TransactionAccess* txn = options.heldWrite;
  KORVANE_DASSERT(txn == nullptr || txn->writes());
  if (txn == nullptr) {
    const storage::Deadline deadline = storage::deadlineAfter(startMillis, options.timeoutMs);
    // A traversal's own write is short: it may share its durable commit.
    auto begun = shape.writes ? service.beginWriteAccess(deadline, storage::WriteCommit::kGrouped)
                              : service.beginReadAccess(deadline);
    if (!begun) return fail(begun.error());
    txn = &own.emplace(std::move(*begun));
    log::debug(log_scope::kInterpreter, "Transaction started");
  }

  // A plain read streams its results to the sink while it runs.
  std::optional<LoggingSink> logged;
  values::ResultSink* stream = nullptr;
  if (options.sink != nullptr && !shape.writes && !shape.profile) {
    stream = options.sink;
    if (log::enabled(log::Level::kDebug)) stream = &logged.emplace(*options.sink);
  }

  std::optional<RunOutcome> outcome;
  // group() is no aggregate here (its map is a list of one result, as the executor
  // gives it), but a group count by key is a shortcut's shape too.
  if (shape.aggregate) {
    log::debug(log_scope::kInterpreter, "Terminal step detected: ", steps.back().name);
  }
  if (road.shortcut) {
    const ShortcutLimits limits{startMillis, options.timeoutMs, options.shutdownFlag};
    auto shortcut = runShortcut(graph, txn->txn(), *road.shortcut, limits);
    if (!shortcut) return fail(shortcut.error());
    outcome.emplace();
    outcome->results = std::move(shortcut->results);
    outcome->scalar = shape.aggregate;
    // A shortcut runs no executor, so nothing clears a paused flag of an earlier
    // request; this result is whole.
    if (options.pagingBookmark) options.pagingBookmark->paused = false;
  }
  if (!outcome) {
    auto ran = runSteps(options, traversal, startMillis, txn->txn(), shape, stream);
    if (!ran) return fail(ran.error());
    outcome = std::move(*ran);
  }

  // A sink that carries the stored properties of edges reads them in this
  // transaction: those of the results it already has, and those of the results it
  // will be given once the transaction has ended.
  std::optional<exec::HeldEdgeProperties> heldEdges;
  if (options.sink != nullptr && options.sink->wantsEdgeProperties()) {
    exec::StoredEdgeProperties stored(graph, txn->txn());
    if (stream != nullptr) KORVANE_TRY_VOID(options.sink->readEdgeProperties(stored));
    if (!outcome->results.empty()) {
      heldEdges.emplace();
      KORVANE_TRY_VOID(heldEdges->readFor(outcome->results, stored));
    }
  }

  // Without a sink the answer is one value, made before the commit: a failed
  // allocation must end the run before its writes are kept, never after, or a client
  // told OutOfMemory would find them made.
  std::optional<values::GremlinValue> answer;
  if (options.sink == nullptr) {
    auto made = deliver(options, std::move(*outcome), nullptr);
    if (!made) return fail(made.error());
    answer = std::move(*made);
  }

  const std::int64_t commitStart = monotonicNanos();
  // A held transaction is the caller's to commit.
  if (own) KORVANE_TRY_VOID(own->commit());
  if (shape.writes && own) {
    log::debug(log_scope::kInterpreter, "LMDB commit: ", (monotonicNanos() - commitStart) / 1000,
               "\xC2\xB5s");
  }
  if (answer) return std::move(*answer);
  if (stream != nullptr && outcome->results.empty()) {
    if (logged) log::debug(log_scope::kInterpreter, "Sent chunks for ", logged->sent(), " states");
    KORVANE_TRY_VOID(options.sink->flush());
    return values::GremlinValue::null();
  }
  return deliver(options, std::move(*outcome), heldEdges ? &*heldEdges : nullptr);
}

InterpretResult guarded(const std::function<Result<values::GremlinValue>()>& run) {
  InterpretResult result;
  try {
    auto value = run();
    if (value) {
      result.value = std::move(*value);
    } else {
      result.error = value.error();
    }
  } catch (const std::bad_alloc&) {
    result.error = Error::OutOfMemory;
  }
  return result;
}

}  // namespace

std::string describeBytecode(const values::Bytecode& bytecode) {
  return strCat("steps=", describeSteps(bytecode.steps),
                " sources=", describeSteps(bytecode.sources));
}

InterpretResult interpret(InterpretOptions& options, const values::Bytecode& bytecode) {
  return guarded([&]() -> Result<values::GremlinValue> {
    KORVANE_TRY_VOID(checkRegistry(options));
    auto compiled = exec::compileTopLevel(bytecode.steps);
    if (!compiled) return fail(compiled.error());
    return interpretTraversal(options, **compiled, &bytecode);
  });
}

InterpretResult interpretCompiled(InterpretOptions& options,
                                  const gremlin::CompiledTraversal& traversal,
                                  const values::Bytecode* source) {
  return guarded([&]() -> Result<values::GremlinValue> {
    return interpretTraversal(options, traversal, source);
  });
}

}  // namespace korvane::query
