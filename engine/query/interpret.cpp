#include "engine/query/interpret.h"

#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/traversal_state.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/step_classifiers.h"
#include "engine/query/aggregate_shortcuts.h"
#include "engine/query/profile_output.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/service.h"
#include "engine/values/bytecode_format.h"
#include "wire/result_chunk_writer.h"

namespace korvane::query {

namespace {

constexpr std::string_view kScope = "interpreter";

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

std::string describeSteps(const StepList& steps) {
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ", ";
    std::string args;
    for (std::size_t a = 0; a < steps[i].args.size(); ++a) {
      if (a > 0) args += ", ";
      args += formatBytecode(steps[i].args[a]);
    }
    out += formatStepCall(steps[i].name, args);
  }
  out += "]";
  return out;
}

// A page cut is resumable only when the executor wrote where it stopped: text that
// differs from what the bookmark held before the run (a new page always ends further on).
bool hasNewResumePoint(const PagingBookmark& before, const PagingBookmark& after) {
  if (after.length == 0 || after.length > PagingBookmark::kCapacity) return false;
  return before.length != after.length ||
         std::string_view(before.text, before.length) != std::string_view(after.text, after.length);
}

struct RunOutcome {
  std::vector<GremlinValue> results;
  // A single aggregate or profile value rather than a list.
  bool scalar = false;
  // The executor stopped a page early and left resume text in the bookmark.
  bool paged = false;
};

Result<void> runExecutor(InterpretOptions& options, const StepList& steps,
                         std::vector<Traverser>& traversers, std::int64_t startMillis,
                         storage::Transaction txn, TraversalState& state, bool profile) {
  traversers.clear();
  initTraversalState(state);
  state.profileEnabled = profile;
  return exec::InterpretInternal(options, steps, traversers, startMillis, txn, state);
}

// Runs the executor on an open transaction. Paging is left to the executor only for
// plain reads: an aggregate or profile value is one result, and a writing traversal
// cut at a page would commit only part of its writes.
Result<RunOutcome> runSteps(InterpretOptions& options, const StepList& steps,
                            std::int64_t startMillis, storage::Transaction txn, bool aggregate,
                            bool profile, bool writes) {
  RunOutcome outcome;
  std::vector<Traverser> traversers;
  TraversalState state;
  PagingBookmark* bookmark = options.pagingBookmark;
  if (aggregate || profile || writes || bookmark == nullptr) {
    HiddenBookmark hidden(options);
    KORVANE_TRY_VOID(runExecutor(options, steps, traversers, startMillis, txn, state, profile));
  } else {
    // Only this run's own page cut may leave the flag set.
    bookmark->paused = false;
    const PagingBookmark before = *bookmark;
    KORVANE_TRY_VOID(runExecutor(options, steps, traversers, startMillis, txn, state, profile));
    if (bookmark->paused && !hasNewResumePoint(before, *bookmark)) {
      // A page without its own resume text could never be continued: the rest of the
      // result would be lost. Run again in the same snapshot from the same starting
      // point, without a page limit.
      log::debug(kScope, "page stopped without a resume point; sending the rest whole");
      *bookmark = before;
      const std::uint32_t pageSize = options.pageSize;
      options.pageSize = std::numeric_limits<std::uint32_t>::max();
      auto rerun = runExecutor(options, steps, traversers, startMillis, txn, state, profile);
      options.pageSize = pageSize;
      KORVANE_TRY_VOID(rerun);
    }
    outcome.paged = bookmark->paused;
    if (!outcome.paged) bookmark->length = 0;  // finished: nothing left to resume
  }
  if (profile) {
    outcome.results.push_back(buildProfileOutput(steps, state));
    outcome.scalar = true;
    return outcome;
  }
  outcome.scalar = aggregate;
  outcome.results.reserve(traversers.size());
  for (auto& traverser : traversers) outcome.results.push_back(std::move(traverser.value));
  return outcome;
}

Result<GremlinValue> deliver(InterpretOptions& options, RunOutcome outcome) {
  if (options.writer != nullptr) {
    log::debug(kScope, "Sending chunks for ", outcome.results.size(), " states");
    for (const auto& value : outcome.results) {
      if (log::enabled(log::Level::kDebug)) {
        log::debug(kScope, "Sending chunk: ", formatBytecode(value));
      }
      KORVANE_TRY_VOID(wire::writeResultChunk(*options.writer, value));
    }
    KORVANE_TRY_VOID(wire::flushResultChunks(*options.writer));
    return GremlinValue::null();
  }
  GremlinValue value;
  if (outcome.scalar && outcome.results.size() == 1) {
    value = std::move(outcome.results.front());
    options.scalarResult = true;
  } else {
    value = GremlinValue::ofList(std::move(outcome.results));
  }
  if (outcome.paged) {
    const PagingBookmark& bookmark = *options.pagingBookmark;
    const std::size_t length = std::min<std::size_t>(bookmark.length, PagingBookmark::kCapacity);
    ValueMap page;
    page.insert("data", std::move(value));
    page.insert("pagingState", GremlinValue::ofString(std::string(bookmark.text, length)));
    value = GremlinValue(std::move(page));
  }
  return value;
}

Result<GremlinValue> interpretSteps(InterpretOptions& options, const Bytecode& bytecode) {
  options.scalarResult = false;
  if (options.writer != nullptr && options.registry == nullptr) {
    log::error(kScope, "CRITICAL: Interpreter started with null registry in streaming mode");
    return fail(Error::RegistryMissing);
  }
  applyTuningEnvironment(options);
  log::debug(kScope, "In interpret...");
  if (log::enabled(log::Level::kDebug)) {
    log::debug(kScope, "Bytecode to process: ", describeBytecode(bytecode));
  }
  // The explain output comes from the planner, which is not part of this engine yet.
  if (!bytecode.steps.empty() && bytecode.steps.back().name == "explain") {
    return fail(Error::NotImplemented);
  }
  if (options.service == nullptr) return fail(Error::NoDatabaseSelected);
  storage::Service& service = *options.service;

  auto normalized = normalizeSteps(bytecode.steps, true);
  if (!normalized) return fail(normalized.error());
  const StepList& steps = *normalized;
  const std::int64_t startMillis = monotonicMillis();
  const bool aggregate = isTerminalAggregate(steps);
  const bool profile = isProfileRun(steps);

  const bool writes = hasMutationStep(steps);
  if (writes) {
    if (options.readOnlySession) return fail(Error::ReadOnlySession);
    if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
    if (service.writeExclusive() && options.restrictedOrigin) return fail(Error::PolicyReadOnly);
  }

  // Reads take no lock of the database; waiting for a reader slot or for the writer
  // ahead counts against the run's time limit.
  storage::GraphStore& graph = service.graph();
  const storage::Deadline deadline = storage::deadlineAfter(startMillis, options.timeoutMs);
  auto txn = writes ? service.beginWriteAccess(deadline) : service.beginReadAccess(deadline);
  if (!txn) return fail(txn.error());
  log::debug(kScope, "Transaction started");

  std::optional<RunOutcome> outcome;
  if (aggregate) {
    log::debug(kScope, "Terminal step detected: ", steps.back().name);
    auto shortcut = tryAggregateShortcut(graph, txn->txn(), steps);
    if (!shortcut) return fail(shortcut.error());
    if (*shortcut) {
      outcome.emplace();
      outcome->results = std::move((*shortcut)->results);
      outcome->scalar = true;
      // A shortcut runs no executor, so nothing clears a paused flag of an earlier
      // request; this result is whole.
      if (options.pagingBookmark) options.pagingBookmark->paused = false;
    }
  }
  if (!outcome) {
    auto ran = runSteps(options, steps, startMillis, txn->txn(), aggregate, profile, writes);
    if (!ran) return fail(ran.error());
    outcome = std::move(*ran);
  }

  const std::int64_t commitStart = monotonicNanos();
  KORVANE_TRY_VOID(txn->commit());
  if (writes) {
    log::debug(kScope, "LMDB commit: ", (monotonicNanos() - commitStart) / 1000, "\xC2\xB5s");
  }
  return deliver(options, std::move(*outcome));
}

}  // namespace

std::string describeBytecode(const Bytecode& bytecode) {
  return strCat("steps=", describeSteps(bytecode.steps),
                " sources=", describeSteps(bytecode.sources));
}

InterpretResult interpret(InterpretOptions& options, const Bytecode& bytecode) {
  InterpretResult result;
  try {
    auto value = interpretSteps(options, bytecode);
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

}  // namespace korvane::query
