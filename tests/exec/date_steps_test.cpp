// asDate, dateAdd and dateDiff, and the date text they read.

#include <gtest/gtest.h>

#include "engine/exec/date_values.h"
#include "exec/modern_fixture.h"

namespace korvane::exec::testing {
namespace {

TEST(DateText, AcceptedForms) {
  const struct {
    const char* text;
    std::int64_t millis;
  } cases[] = {
      {"2024-01-01", 1704067200000},
      {"2024-01-01T00:00:01.5Z", 1704067201500},
      {"2024-01-01 00:00:01", 1704067201000},
      {"2024-01-01T00:00:01.123456", 1704067201123},
      {"1969-12-31", -86400000},
      {"1970-01-01", 0},
      {"2024-02-29", 1709164800000},
      {"2024-01-01T23:59:60", 1704153600000},
      {"2000-03-01", 951868800000},
      {"2024-03-01", 1709251200000},
      {"2024-03-01T10:20:30.5Z", 1709251200000 + 37230500},
  };
  for (const auto& c : cases) {
    auto parsed = parseDateText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.millis) << c.text;
  }
}

TEST(DateText, RefusedForms) {
  for (const char* text :
       {"2024-02-31", "2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-01T10:00",
        "2024-01-01T10:00:00+02:00", "2024-01-01X10:00:00", "2024-01-01T24:00:00", "24-01-01",
        "2024/01/01", "2024-1-01", "2024-01-01T10:60:00", ""}) {
    auto parsed = parseDateText(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), Error::InvalidDateFormat) << text;
  }
}

using DateSteps = ModernFixture;

TEST_F(DateSteps, AsDate) {
  EXPECT_EQ(text("g.inject('2024-01-01').asDate()"), "1704067200000L");
  EXPECT_EQ(text("g.inject(5, 6000000000, 1704067200000.9).asDate()"),
            "5L | 6000000000L | 1704067200000L");
  EXPECT_EQ(runError("g.inject('2024-02-31').asDate()"), Error::InvalidDateFormat);
  EXPECT_EQ(runError("g.inject(true).asDate()"), Error::AsDateUnsupportedInput);
  EXPECT_EQ(runError("g.inject(100000000000000000000.0).asDate()"), Error::Overflow);
}

TEST_F(DateSteps, DateAdd) {
  EXPECT_EQ(text("g.inject(0).dateAdd('day', 2)"), "172800000L");
  EXPECT_EQ(text("g.inject(0).dateAdd(DT.hour, -1)"), "-3600000L");
  EXPECT_EQ(text("g.inject(0).dateAdd('second', 1).dateAdd('minute', 1)"), "61000L");
  EXPECT_EQ(runError("g.inject(0).dateAdd('week', 1)"), Error::UnsupportedDateUnit);
  EXPECT_EQ(runError("g.inject(0).dateAdd('Day', 1)"), Error::UnsupportedDateUnit);
  EXPECT_EQ(text("g.inject(0).dateAdd('day', 1.5)"), "");
  EXPECT_EQ(text("g.inject(0).dateAdd('day')"), "");
  EXPECT_EQ(text("g.inject('x').dateAdd('week', 1)"), "");
  EXPECT_EQ(runError("g.inject(9223372036854775807).dateAdd('second', 1)"), Error::Overflow);
  EXPECT_EQ(runError("g.inject(0).dateAdd('day', 9223372036854775807)"), Error::Overflow);
}

TEST_F(DateSteps, DateDiffAnswersMilliseconds) {
  const struct {
    const char* script;
    const char* millis;
  } cases[] = {
      {"g.inject(5000).dateDiff(1000)", "4000L"},
      {"g.inject(5000).dateDiff(__.constant(1000))", "4000L"},
      {"g.inject(5000).dateDiff(constant(1000))", "4000L"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateDiff(datetime('2023-08-09T00:00:00Z'))",
       "-604800000L"},
      {"g.inject(datetime('2023-08-08T00:00:00Z')).dateDiff(constant(datetime('2023-08-02T00:00:"
       "00Z')))",
       "518400000L"},
      // A fraction of a second is kept, never cut to whole seconds.
      {"g.inject(1999).dateDiff(0)", "1999L"},
      {"g.inject(0).dateDiff(1999)", "-1999L"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.script), c.millis) << c.script;
  EXPECT_EQ(text("g.inject('x').dateDiff(1000)"), "");
  EXPECT_EQ(text("g.inject(5000).dateDiff(__.constant('x'))"), "");
  EXPECT_EQ(text("g.inject(5000).dateDiff('x')"), "");
  EXPECT_EQ(runError("g.inject(-9223372036854775807).dateDiff(2)"), Error::Overflow);
}

}  // namespace
}  // namespace korvane::exec::testing
