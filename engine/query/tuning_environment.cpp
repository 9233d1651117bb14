/*
 * Reads the tuning variables from an environment source and writes them over the run options.
 * applyTuningEnvironment first settles which meaning the page size text has, then applyVariable
 * looks up, parses and stores each number. parseTuningNumber handles blanks and the sign and
 * leaves the digits and the limit to parseDigits, which the storage page size test uses too.
 */
#include "engine/query/tuning_environment.h"

#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/ascii_digit.h"
#include "base/log.h"
#include "engine/exec/run_options.h"

namespace korvane::query {

namespace {

class ProcessEnvironment final : public EnvironmentSource {
 public:
  std::optional<std::string> lookup(std::string_view name) const override {
    // The view need not end in a NUL, which getenv requires, hence the temporary string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Digits with underscores only between digits; the value, or none when the text is
// not of that shape or exceeds `max`.
std::optional<std::uint64_t> parseDigits(std::string_view text, std::uint64_t max) {
  // Testing both ends keeps underscores inside: "1_000" gives 1000, while "_1" and "1_" give none.
  if (text.empty() || !isAsciiDigit(text.front()) || !isAsciiDigit(text.back()))
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (!isAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before the multiplication could overflow. With max 65536 and value 6553, digit 6
    // passes (65530 / 10 = 6553) and digit 7 fails (65529 / 10 = 6552). Needs a max of at least 9,
    // or max - digit could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <class Field>
void applyVariable(const EnvironmentSource& env, std::string_view name, Field& field,
                   bool logInForce) {
  const auto raw = env.lookup(name);
  if (!raw) return;
  const auto parsed = parseTuningNumber(
      *raw, name == kPageSizeVariable ? kMaxResultPageSize : std::numeric_limits<Field>::max());
  if (parsed) {
    field = static_cast<Field>(*parsed);
  } else {
    // The field has not been touched, so the value logged is the one the options came with.
    log::warn("interpreter", "invalid ", name, " '", *raw, "', using default ", field);
  }
  if (logInForce) log::debug("interpreter", name, "=", field);
}

}  // namespace

const EnvironmentSource& processEnvironment() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> MapEnvironment::lookup(std::string_view name) const {
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint64_t> parseTuningNumber(std::string_view text, std::uint64_t max) {
  text = trimBlanks(text);
  if (!text.empty() && text.front() == '-') {
    const auto rest = parseDigits(text.substr(1), max);
    // "-0" and "-0_0" give 0; "-5" and a lone "-" give none.
    if (rest && *rest == 0) return 0;
    return std::nullopt;
  }
  // Drops one sign only: in "++5" the second plus fails as a non-digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parseDigits(text, max);
}

bool isResultPageSizeText(std::string_view text) {
  return parseTuningNumber(text, kMaxResultPageSize).has_value();
}

bool isStoragePageSizeText(std::string_view text) {
  text = trimBlanks(text);
  std::size_t digits = 0;
  while (digits < text.size() && isAsciiDigit(text[digits])) ++digits;
  if (digits == 0) return false;
  std::string unit(text.substr(digits));
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (unit.empty()) {
    // A count too large for the result page size, however large.
    return !parseDigits(text, kMaxResultPageSize).has_value();
  }
  // A blank before the unit stays part of it, so "16KB" matches and "16 KB" does not.
  return unit == "k" || unit == "kb" || unit == "m" || unit == "mb" || unit == "g" || unit == "gb";
}

void applyTuningEnvironment(InterpretOptions& options) {
  const EnvironmentSource& env = options.environment ? *options.environment : processEnvironment();
  const auto pageSizeText = env.lookup(kPageSizeVariable);
  // Tested first, since applyVariable would warn about a text such as "16K".
  if (pageSizeText && isStoragePageSizeText(*pageSizeText)) {
    // The LMDB page size of new files, not a number of results.
    log::debug("interpreter", kPageSizeVariable, "=", options.pageSize, " ('", *pageSizeText,
               "' is the LMDB page size of new files)");
  } else {
    applyVariable(env, kPageSizeVariable, options.pageSize, true);
  }
  applyVariable(env, kTraversalTimeoutVariable, options.timeoutMs, false);
  applyVariable(env, kMaxPendingStatesVariable, options.maxPendingStates, true);
  applyVariable(env, kResultBudgetVariable, options.resultByteBudget, false);
  // Read on every run, so a changed variable holds from the next request on.
  const auto mode = env.lookup(kPlannerModeVariable);
  // An unset variable equals neither name and gives kAuto. Unlike the numbers, this text is not
  // trimmed.
  options.environmentPlannerMode = mode == "old"       ? PlannerMode::kLegacy
                                   : mode == "planner" ? PlannerMode::kForcePlanner
                                                       : PlannerMode::kAuto;
  options.traceProjection = env.lookup(kTraceProjectionVariable).has_value();
}

}  // namespace korvane::query
