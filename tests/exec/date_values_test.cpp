// The date texts and units the date steps read.

#include "engine/exec/date_values.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::exec {
namespace {

TEST(DateText, ReadsTheAcceptedForms) {
  struct Case {
    std::string text;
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
  };
  for (const auto& c : cases) {
    auto parsed = parseDateText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.millis) << c.text;
  }
  for (const char* bad : {"2024-02-31", "2024-3-01", "2024-13-01", "2024-00-10", "2024-01-32",
                          "2024-01-01x", "2024-01-01T25:00:00", "2024-01-01T10:60:00",
                          "2024-01-01T10:00:00Q", "2024-01-01T10:00", "", "abcd-ef-gh"}) {
    auto parsed = parseDateText(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), Error::InvalidDateFormat) << bad;
  }
}

TEST(DateText, Units) {
  EXPECT_EQ(timeUnitMillis("day"), 86400000);
  EXPECT_EQ(timeUnitMillis("second"), 1000);
  for (const char* unit : {"Day", "days", "week", ""}) EXPECT_FALSE(timeUnitMillis(unit)) << unit;
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
}

}  // namespace
}  // namespace korvane::exec
