#pragma once
// The process-environment variables that tune every traversal: results per page,
// the time limit, the cap on pending traverser states and the byte budget of results
// held in memory (0: no budget). They are read again for
// every traversal, through an EnvironmentSource so tests need not touch the real
// environment.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/exec/run_options.h"

namespace korvane::query {

// The run options are the executor's.
using exec::InterpretOptions;
using exec::PagingBookmark;
using exec::PlannerMode;

class EnvironmentSource {
 public:
  virtual ~EnvironmentSource() = default;
  // The variable's value; empty when it is not set (a set, empty variable gives "").
  virtual std::optional<std::string> lookup(std::string_view name) const = 0;
};

// The process environment.
const EnvironmentSource& processEnvironment();

// A fixed set of variables.
class MapEnvironment final : public EnvironmentSource {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> values)
      : values(std::move(values)) {}
  std::optional<std::string> lookup(std::string_view name) const override;
  std::map<std::string, std::string, std::less<>> values;
};

inline constexpr std::string_view kPageSizeVariable = "KORVANEDB_PAGE_SIZE";
inline constexpr std::string_view kTraversalTimeoutVariable = "KORVANEDB_TRAVERSAL_TIMEOUT_MS";
inline constexpr std::string_view kMaxPendingStatesVariable = "KORVANEDB_MAX_PENDING_STATES";
inline constexpr std::string_view kResultBudgetVariable = "KORVANEDB_RESULT_BUDGET_BYTES";
// Exactly "old" sends every traversal to the interpreter, exactly "planner" forces
// the planner; any other value is the default choice (planner_dispatch.h).
inline constexpr std::string_view kPlannerModeVariable = "KORVANEDB_PLANNER_MODE";
// Set (to any value): every engine choice is logged.
inline constexpr std::string_view kTraceProjectionVariable = "KORVANEDB_TRACE_PROJECTION";

// KORVANEDB_PAGE_SIZE has two readers. A plain count up to kMaxResultPageSize is the
// number of results per page, and the server never checks it as an LMDB page size; a
// value with a unit (K, KB, M, MB, G, GB in any case) or a count above the limit is
// the LMDB page size of new database files, and is never read as a result page size.
inline constexpr std::uint64_t kMaxResultPageSize = 65536;
// Whether the text is a result page size (the tuning number syntax, at most the limit).
bool isResultPageSizeText(std::string_view text);
// Whether the text is an LMDB page size: digits with a unit, or above the limit.
bool isStoragePageSizeText(std::string_view text);

// The number a tuning variable holds, or none when the text is bad. Blanks (space,
// tab, CR, LF) around it are ignored; then an optional "+" and decimal digits, with
// underscores allowed between digits. "-" is accepted only before a run of zeros
// (giving 0). Values above `max` are bad.
std::optional<std::uint64_t> parseTuningNumber(std::string_view text, std::uint64_t max);

// Overrides pageSize, timeoutMs, maxPendingStates and resultByteBudget from the
// variables above
// (options.environment, else the process environment). A bad value is logged and
// leaves the field as it was; a KORVANEDB_PAGE_SIZE that names the LMDB page size
// leaves the page size as it was without a warning. The planner mode and the
// projection trace are set from their variables on every call. Never fails.
void applyTuningEnvironment(InterpretOptions& options);

}  // namespace korvane::query
