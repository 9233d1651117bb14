// asDate, dateAdd and dateDiff, the date text they read, and dates as values of their
// own kind: compared, ordered, grouped, shown and stored.

#include <gtest/gtest.h>

#include "base/error_detail.h"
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
      {"2024-01-01T10:00", 1704103200000},
      {"2024-01-01T10:00:00+02:00", 1704096000000},
  };
  for (const auto& c : cases) {
    auto parsed = parseDateText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.millis) << c.text;
  }
}

TEST(DateText, RefusedForms) {
  for (const char* text :
       {"2024-02-31", "2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-01T10",
        "2024-01-01T10:00:00+02:00:00", "2024-01-01X10:00:00", "2024-01-01T24:00:00", "24-01-01",
        "2024/01/01", "2024-1-01", "2024-01-01T10:60:00", ""}) {
    auto parsed = parseDateText(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), Error::InvalidDateFormat) << text;
  }
}

using DateSteps = ModernFixture;

TEST_F(DateSteps, AsDate) {
  const struct {
    const char* script;
    const char* dates;
  } cases[] = {
      {"g.inject('2024-01-01').asDate()", "dt[2024-01-01T00:00Z]"},
      {"g.inject('2023-08-02T00:00:00Z').asDate()", "dt[2023-08-02T00:00Z]"},
      {"g.inject('2023-08-02T00:00:00-07:00').asDate()", "dt[2023-08-02T07:00Z]"},
      {"g.inject('1970-01-01T00:00Z').asDate()", "dt[1970-01-01T00:00Z]"},
      // A number is milliseconds since the epoch; a double's fraction is cut off.
      {"g.inject(1694017707000).asDate()", "dt[2023-09-06T16:28:27Z]"},
      {"g.inject(5, 6000000000, 1704067200000.9).asDate()",
       "dt[1970-01-01T00:00:00.005Z] | dt[1970-03-11T10:40Z] | dt[2024-01-01T00:00Z]"},
      // A date stays the date it is.
      {"g.inject(datetime('2023-08-02T00:00:20Z')).asDate()", "dt[2023-08-02T00:00:20Z]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.script), c.dates) << c.script;

  const struct {
    const char* script;
    Error error;
  } refused[] = {
      {"g.inject('2024-02-31').asDate()", Error::InvalidDateFormat},
      {"g.inject('This String is not an ISO 8601 Date').asDate()", Error::InvalidDateFormat},
      {"g.inject(true).asDate()", Error::AsDateUnsupportedInput},
      {"g.inject(null).asDate()", Error::AsDateUnsupportedInput},
      {"g.inject([1, 2]).asDate()", Error::AsDateUnsupportedInput},
      {"g.inject(100000000000000000000.0).asDate()", Error::Overflow},
  };
  for (const auto& c : refused) {
    clearErrorDetail();
    EXPECT_EQ(runError(c.script), c.error) << c.script;
    if (c.error == Error::Overflow) continue;
    // Gremlin's words, which clients look for.
    EXPECT_TRUE(takeErrorDetail().starts_with("Can't parse")) << c.script;
  }
}

TEST_F(DateSteps, DateAdd) {
  const struct {
    const char* script;
    const char* dates;
  } cases[] = {
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(DT.hour, 2)", "dt[2023-08-02T02:00Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(hour, -1)", "dt[2023-08-01T23:00Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(minute, 10)", "dt[2023-08-02T00:10Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(second, 20)",
       "dt[2023-08-02T00:00:20Z]"},
      {"g.inject(DateTime('2023-09-06T00:00:00Z')).dateAdd(day, 11)", "dt[2023-09-17T00:00Z]"},
      // A long in a date's place (what a stored date reads back as) is milliseconds.
      {"g.inject(0).dateAdd('day', 2)", "dt[1970-01-03T00:00Z]"},
      {"g.inject(0).dateAdd('second', 1).dateAdd('minute', 1)", "dt[1970-01-01T00:01:01Z]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.script), c.dates) << c.script;
  EXPECT_EQ(runError("g.inject(0).dateAdd('week', 1)"), Error::UnsupportedDateUnit);
  EXPECT_EQ(runError("g.inject(0).dateAdd('Day', 1)"), Error::UnsupportedDateUnit);
  EXPECT_EQ(text("g.inject(0).dateAdd('day', 1.5)"), "");
  EXPECT_EQ(text("g.inject(0).dateAdd('day')"), "");
  EXPECT_EQ(text("g.inject('x').dateAdd('week', 1)"), "");
  EXPECT_EQ(runError("g.inject(9223372036854775807).dateAdd('second', 1)"), Error::Overflow);
  EXPECT_EQ(runError("g.inject(datetime('2023-08-02')).dateAdd('day', 9223372036854775807)"),
            Error::Overflow);
}

TEST_F(DateSteps, DateDiffAnswersMilliseconds) {
  const struct {
    const char* script;
    const char* millis;
  } cases[] = {
      {"g.inject(5000).dateDiff(1000)", "4000L"},
      {"g.inject(5000).dateDiff(__.constant(1000))", "4000L"},
      {"g.inject(5000).dateDiff(constant(1000))", "4000L"},
      {"g.inject(datetime('2023-08-02T00:00:00Z'), DateTime('2023-08-02T00:00:00Z'))"
       ".dateDiff(datetime('2023-08-09T00:00:00Z'))",
       "-604800000L | -604800000L"},
      {"g.inject(datetime('2023-08-08T00:00:00Z')).dateDiff(constant(datetime('2023-08-02T00:00:"
       "00Z')))",
       "518400000L"},
      {"g.inject(datetime('2023-08-08T00:00:00Z')).dateDiff(inject(datetime('2023-10-11T00:00:"
       "00Z')))",
       "0L"},
      // A null date counts as the epoch.
      {"g.inject(datetime('2020-08-02T00:00:00Z')).dateDiff(__.constant(null))", "1596326400000L"},
      {"g.inject(1596326400000).asDate().dateDiff(datetime('1970-01-01T00:00Z'))",
       "1596326400000L"},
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

// A date is a kind of its own: never equal to the long of its milliseconds nor to its
// text, ordered by instant after every number and before every text, and shown as its
// ISO-8601 text.
TEST_F(DateSteps, DatesAreValuesOfTheirOwnKind) {
  const struct {
    const char* script;
    const char* answer;
  } cases[] = {
      {"g.inject(datetime('2023-08-02T00:00:00Z'), DateTime('2023-08-02T00:00:00Z')).count()",
       "2L"},
      {"g.inject(datetime('2023-08-02'), DateTime('2023-08-02T00:00:00Z'), "
       "datetime('2023-08-02T02:00:00+02:00')).dedup()",
       "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('1970-01-01T00:00:01Z'), 1000, 1000L, '1970-01-01T00:00:01Z').dedup()"
       ".count()",
       "3L"},
      {"g.inject('a', datetime('2023-08-09'), 5, datetime('2023-08-02'), true).order()",
       "true | 5 | dt[2023-08-02T00:00Z] | dt[2023-08-09T00:00Z] | 'a'"},
      {"g.inject(datetime('2023-08-09'), datetime('2023-08-02')).order().by(desc)",
       "dt[2023-08-09T00:00Z] | dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-02')).groupCount()",
       "{2023-08-02T00:00Z: 2L}"},
      {"g.inject(datetime('2023-08-02T00:00:00.500Z')).asString()", "'2023-08-02T00:00:00.500Z'"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09'))"
       ".is(gt(datetime('2023-08-05T00:00:00Z')))",
       "dt[2023-08-09T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09')).is(datetime('2023-08-02'))",
       "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09'))"
       ".where(is(between(datetime('2023-08-01'), datetime('2023-08-03'))))",
       "dt[2023-08-02T00:00Z]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.script), c.answer) << c.script;
}

// Stored as a property, a date keeps the stored form it has always had, milliseconds
// since the epoch, and reads back as a long; a date compares with what was stored.
TEST_F(DateSteps, AStoredDateReadsBackAsItsMilliseconds) {
  run("g.addV('event').property('name', 'launch')"
      ".property('at', datetime('2023-08-02T00:00:00Z'))");
  run("g.addV('event').property('name', 'landing')"
      ".property('at', datetime('2023-08-09T00:00:00-07:00'))");
  EXPECT_EQ(text("g.V().hasLabel('event').order().by('at').values('at')"),
            "1690934400000L | 1691564400000L");
  EXPECT_EQ(text("g.V().has('at', gt(datetime('2023-08-05'))).values('name')"), "'landing'");
  EXPECT_EQ(text("g.V().has('at', datetime('2023-08-02T00:00Z')).values('name')"), "'launch'");
  EXPECT_EQ(text("g.V().has('name', 'launch').values('at').asDate()"), "dt[2023-08-02T00:00Z]");
  EXPECT_EQ(text("g.V().has('name', 'landing').values('at').dateDiff(datetime('2023-08-09'))"),
            "25200000L");
}

}  // namespace
}  // namespace korvane::exec::testing
