// The date texts and units the date steps read, and the text a date is shown by.

#include "engine/exec/date_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvane::exec {
namespace {

// Both tables go through parseDateText: the first must give an exact instant, the second must fail
// with InvalidDateFormat whichever part of the text is at fault.
TEST(DateText, ReadsTheAcceptedForms) {
  struct Case {
    std::string text;
    // Written as the UTC start of the day plus the time: 10:20:30.5 is 36000000 + 1200000 + 30500
    // = 37230500. Digits past the milliseconds are cut, so .123456 adds 123. An offset is taken
    // away, so midnight at -07:00 is seven hours later in UTC and midnight at +05:30 is 19800000
    // earlier.
    std::int64_t millis;
  } cases[] = {
      {"1970-01-01", 0},
      {"2024-03-01", 1709251200000},
      {"2024-03-01T10:20:30.5Z", 1709251200000 + 37230500},
      {"2024-03-01 10:20:30.123456", 1709251200000 + 37230123},
      {"2024-03-01 10:20:30.123", 1709251200000 + 37230123},
      {"2024-03-01T10:20:30Zjunk", 1709251200000 + 37230000},
      {"1969-12-31", -86400000},
      {"2000-01-01T00:00:60", 946684860000},
      // Without seconds, and with a numeric offset: the instant in UTC.
      {"1970-01-01T00:00Z", 0},
      {"2024-03-01T10:20", 1709251200000 + 37200000},
      {"2023-08-02T00:00:00-07:00", 1690934400000 + 7 * 3600000},
      {"2023-08-02T00:00+05:30", 1690934400000 - 19800000},
      {"2023-08-02T00:00:00.250+0100", 1690934400000 + 250 - 3600000},
      {"2023-08-02T00:00:00+01", 1690934400000 - 3600000},
      {"1970-01-01T00:00:00+18:00", -18 * 3600000},
  };
  for (const auto& c : cases) {
    auto parsed = parseDateText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.millis) << c.text;
  }
  // The day is checked against its month, not just against 31. Second 60 is accepted above, but
  // minute 60 is not, and an offset may reach +18:00 but not +19:00. A time needs at least hours
  // and two-digit minutes.
  for (const char* bad : {"2024-02-31",
                          "2024-3-01",
                          "2024-13-01",
                          "2024-00-10",
                          "2024-01-32",
                          "2024-01-01x",
                          "2024-01-01T25:00:00",
                          "2024-01-01T10:60:00",
                          "2024-01-01T10:00:00Q",
                          "2024-01-01T10",
                          "2024-01-01T10:0",
                          "2024-01-01T10:00:00.",
                          "2024-01-01T10:00:00+19:00",
                          "2024-01-01T10:00:00+01:60",
                          "2024-01-01T10:00:00+01:00x",
                          "2024-01-01T10:00:00+1",
                          "2024-01-01T10:00:00+",
                          "2024-01-01T10:00:",
                          "",
                          "abcd-ef-gh"}) {
    auto parsed = parseDateText(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), Error::InvalidDateFormat) << bad;
  }
}

// Seconds are left out when they and the milliseconds are zero, and a fraction is written with
// three digits. Instants before the epoch round down to their day, so -1 is the last millisecond
// of 1969-12-31.
TEST(DateText, WritesWhatGremlinShowsAndReadsItBack) {
  const struct {
    std::int64_t millis;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00Z"},
      {1690934400000, "2023-08-02T00:00Z"},
      {1690934420000, "2023-08-02T00:00:20Z"},
      {1690934400500, "2023-08-02T00:00:00.500Z"},
      {1690934400007, "2023-08-02T00:00:00.007Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86400000, "1969-12-31T00:00Z"},
      {951782400000, "2000-02-29T00:00Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "+10000-01-01T00:00Z"},
      {-62198755200000, "-0001-01-01T00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDateText(c.millis), c.text) << c.millis;
    // Years written with a sign are checked for writing only; the round trip covers plain
    // four-digit years.
    if (c.text[0] == '+' || c.text[0] == '-') continue;
    auto back = parseDateText(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.millis) << c.text;
  }
  // The ends of the range are written without overflowing.
  EXPECT_EQ(formatDateText(INT64_MAX).back(), 'Z');
  // INT64_MIN is not a whole number of days, so the start of its day lies below the range and
  // cannot be computed in 64 bits.
  EXPECT_EQ(formatDateText(INT64_MIN).front(), '-');
}

TEST(DateText, Units) {
  EXPECT_EQ(timeUnitMillis("day"), 86400000);
  EXPECT_EQ(timeUnitMillis("second"), 1000);
  for (const char* unit : {"Day", "days", "week", ""}) EXPECT_FALSE(timeUnitMillis(unit)) << unit;
  // 1 January 2000 is day 10957; 31 days of January and 29 of February make 11017, so this fails
  // if 2000 is not taken as a leap year.
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
}

}  // namespace
}  // namespace korvane::exec
