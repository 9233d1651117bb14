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

constexpr std::int64_t kMillisPerDay = 86400000;

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// A field of fixed width made of decimal digits only; none when the text ends first.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t width) {
  if (at > text.size() || text.size() - at < width) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// A numeric zone offset from `at` to the end of the text, in seconds east of UTC.
std::optional<std::int64_t> zoneOffsetSeconds(std::string_view text, std::size_t at) {
  const int sign = text[at] == '-' ? -1 : 1;
  auto hours = digits(text, at + 1, 2);
  if (!hours || *hours > 18) return std::nullopt;
  std::size_t next = at + 3;
  unsigned minutes = 0;
  if (next < text.size()) {
    if (text[next] == ':') ++next;
    auto read = digits(text, next, 2);
    if (!read || *read > 59 || next + 2 != text.size()) return std::nullopt;
    minutes = *read;
  }
  if (*hours == 18 && minutes != 0) return std::nullopt;
  return sign * static_cast<std::int64_t>(*hours * 3600 + minutes * 60);
}

// Division rounding toward negative infinity, so times before 1970 fall on the day
// they belong to.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void appendPadded(std::string& out, std::int64_t value, int width) {
  std::string digitsText = std::to_string(value);
  for (int i = static_cast<int>(digitsText.size()); i < width; ++i) out += '0';
  out += digitsText;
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
  if (text.size() == 10) return seconds * 1000;
  if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text.size() < 16 ||
      text[13] != ':') {
    return fail(Error::InvalidDateFormat);
  }
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return fail(Error::InvalidDateFormat);
  seconds += *hour * 3600 + *minute * 60;
  std::size_t at = 16;
  if (at < text.size() && text[at] == ':') {
    auto second = digits(text, at + 1, 2);
    if (!second || *second > 60) return fail(Error::InvalidDateFormat);
    seconds += *second;
    at += 3;
    if (at < text.size() && text[at] == '.') {
      ++at;
      const std::size_t fractionAt = at;
      int counted = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (counted < 3) {
          millis = millis * 10 + (text[at] - '0');
          ++counted;
        }
        ++at;
      }
      if (at == fractionAt) return fail(Error::InvalidDateFormat);
      for (; counted < 3; ++counted) millis *= 10;
    }
  }
  if (at < text.size()) {
    const char zone = text[at];
    if (zone == '+' || zone == '-') {
      auto offset = zoneOffsetSeconds(text, at);
      if (!offset) return fail(Error::InvalidDateFormat);
      seconds -= *offset;
    } else if (zone != 'Z' && zone != 'z') {
      // Whatever follows a "Z" is not looked at.
      return fail(Error::InvalidDateFormat);
    }
  }
  return seconds * 1000 + millis;
}

std::string formatDateText(std::int64_t millis) {
  const std::int64_t days = floorDiv(millis, kMillisPerDay);
  // The remainder, not millis - days * kMillisPerDay, which leaves the range at its ends.
  std::int64_t ofDay = millis % kMillisPerDay;
  if (ofDay < 0) ofDay += kMillisPerDay;
  // The civil date of a day count: the inverse of daysFromCivil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  std::string out;
  if (year > 9999) {
    out += '+';
    out += std::to_string(year);
  } else if (year < 0) {
    out += '-';
    appendPadded(out, -year, 4);
  } else {
    appendPadded(out, year, 4);
  }
  out += '-';
  appendPadded(out, month, 2);
  out += '-';
  appendPadded(out, day, 2);
  out += 'T';
  appendPadded(out, ofDay / 3600000, 2);
  out += ':';
  appendPadded(out, ofDay / 60000 % 60, 2);
  const std::int64_t second = ofDay / 1000 % 60;
  const std::int64_t milli = ofDay % 1000;
  if (second != 0 || milli != 0) {
    out += ':';
    appendPadded(out, second, 2);
  }
  if (milli != 0) {
    out += '.';
    appendPadded(out, milli, 3);
  }
  out += 'Z';
  return out;
}

}  // namespace korvane
