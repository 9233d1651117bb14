#include "engine/exec/date_text.h"

#include "engine/values/step.h"

namespace korvane::exec {

namespace {

// A signed decimal field of exactly `text.size()` bytes: digits, an optional leading
// sign, and '_' between digits.
std::optional<std::int64_t> readField(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    at = 1;
  }
  std::int64_t value = 0;
  bool digit = false;
  bool lastDigit = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      digit = lastDigit = true;
    } else if (c == '_' && lastDigit && at + 1 < text.size()) {
      lastDigit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digit || !lastDigit) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Result<std::int64_t> parseDateText(std::string_view text) {
  auto bad = [] { return fail(Error::InvalidDateFormat); };
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return bad();
  auto year = readField(text.substr(0, 4));
  auto month = readField(text.substr(5, 2));
  auto day = readField(text.substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return bad();
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t millis = 0;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 19 || text[13] != ':' ||
        text[16] != ':') {
      return bad();
    }
    auto h = readField(text.substr(11, 2));
    auto mi = readField(text.substr(14, 2));
    auto s = readField(text.substr(17, 2));
    if (!h || !mi || !s || *h >= 24 || *mi >= 60 || *s > 60) return bad();
    hours = *h;
    minutes = *mi;
    seconds = *s;
    if (text.size() > 19) {
      const char next = text[19];
      if (next == '.') {
        std::size_t at = 20;
        int digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          if (digits < 3) millis = millis * 10 + (text[at] - '0');
          ++digits;
          ++at;
        }
        for (int i = digits; i < 3; ++i) millis *= 10;
        if (at < text.size() && text[at] != 'Z' && text[at] != 'z') return bad();
      } else if (next != 'Z' && next != 'z') {
        return bad();
      }
    }
  }
  const std::int64_t days =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return ((days * 86400 + hours * 3600 + minutes * 60 + seconds) * 1000) + millis;
}

std::optional<std::int64_t> timeUnitMillis(std::string_view unit) {
  if (unit == "second") return 1000;
  if (unit == "minute") return 60000;
  if (unit == "hour") return 3600000;
  if (unit == "day") return 86400000;
  return std::nullopt;
}

std::optional<std::string_view> argumentKeyName(const query::GremlinValue& argument) {
  using query::ValueKind;
  if (argument.is(ValueKind::kString)) return std::string_view(argument.asString());
  if (argument.is(ValueKind::kBytecode)) {
    const auto& steps = argument.asBytecode().steps;
    if (!steps.empty()) return std::string_view(steps.back().name);
    return std::nullopt;
  }
  if (const auto* predicate = argument.getIf<ValueKind::kPredicate>();
      predicate && predicate->args.empty()) {
    return std::string_view(predicate->name);
  }
  return std::nullopt;
}

}  // namespace korvane::exec
