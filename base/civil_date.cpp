#include "base/civil_date.h"

#include <optional>

namespace korvane {

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years counted from March, so the leap day ends the year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

namespace {

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// A field of fixed width made of decimal digits only.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

Result<std::int64_t> parseDateText(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return fail(Error::InvalidDateFormat);
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      *day > daysInMonth(*year, *month)) {
    return fail(Error::InvalidDateFormat);
  }
  std::int64_t seconds = daysFromCivil(*year, *month, *day) * 86400;
  std::int64_t millis = 0;
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || text.size() < 19 || text[13] != ':' ||
        text[16] != ':') {
      return fail(Error::InvalidDateFormat);
    }
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
      return fail(Error::InvalidDateFormat);
    }
    seconds += *hour * 3600 + *minute * 60 + *second;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
      ++at;
      int counted = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (counted < 3) {
          millis = millis * 10 + (text[at] - '0');
          ++counted;
        }
        ++at;
      }
      for (; counted < 3; ++counted) millis *= 10;
    }
    // Whatever follows a "Z" is not looked at.
    if (at < text.size() && text[at] != 'Z' && text[at] != 'z') {
      return fail(Error::InvalidDateFormat);
    }
  }
  return seconds * 1000 + millis;
}

}  // namespace korvane
