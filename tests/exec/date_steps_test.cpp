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
  expectCases({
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
  });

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
  expectCases({
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(DT.hour, 2)", "dt[2023-08-02T02:00Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(hour, -1)", "dt[2023-08-01T23:00Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(minute, 10)", "dt[2023-08-02T00:10Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(second, 20)",
       "dt[2023-08-02T00:00:20Z]"},
      {"g.inject(DateTime('2023-09-06T00:00:00Z')).dateAdd(day, 11)", "dt[2023-09-17T00:00Z]"},
      // A long in a date's place (what a stored date reads back as) is milliseconds.
      {"g.inject(0).dateAdd('day', 2)", "dt[1970-01-03T00:00Z]"},
      {"g.inject(0).dateAdd('second', 1).dateAdd('minute', 1)", "dt[1970-01-01T00:01:01Z]"},
  });
  const struct {
    const char* script;
    Error error;
  } refused[] = {
      {"g.inject(0).dateAdd('week', 1)", Error::UnsupportedDateUnit},
      {"g.inject(0).dateAdd('Day', 1)", Error::UnsupportedDateUnit},
      // An amount that is no whole number, or none, is refused, never a dropped value.
      {"g.inject(0).dateAdd('day', 1.5)", Error::UnsupportedGremlinArgument},
      {"g.inject(0).dateAdd('day')", Error::UnsupportedGremlinArgument},
      // A value that is no date is refused as Gremlin refuses it, whatever follows.
      {"g.inject('x').dateAdd(DT.day, 1)", Error::InvalidType},
      {"g.inject('2023-08-02').dateAdd(DT.day, 1)", Error::InvalidType},
      {"g.inject(true).dateAdd(DT.day, 1)", Error::InvalidType},
      {"g.inject(null).dateAdd(DT.day, 1)", Error::InvalidType},
      {"g.inject(1.5).dateAdd(DT.day, 1)", Error::InvalidType},
      {"g.V().dateAdd(DT.day, 1)", Error::InvalidType},
      {"g.inject(datetime('2023-08-02'), 'x').dateAdd(DT.day, 1).count()", Error::InvalidType},
  };
  for (const auto& c : refused) {
    clearErrorDetail();
    EXPECT_EQ(runError(c.script), c.error) << c.script;
    if (c.error == Error::InvalidType) {
      EXPECT_EQ(takeErrorDetail(), "dateAdd() accept only OffsetDateTime or Date (deprecated).")
          << c.script;
    }
  }
  EXPECT_EQ(runError("g.inject(9223372036854775807).dateAdd('second', 1)"), Error::Overflow);
  EXPECT_EQ(runError("g.inject(datetime('2023-08-02')).dateAdd('day', 9223372036854775807)"),
            Error::Overflow);
}

TEST_F(DateSteps, DateDiffAnswersMilliseconds) {
  expectCases({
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
  });
  // A traversal that gives no date leaves no difference to answer.
  EXPECT_EQ(text("g.inject(5000).dateDiff(__.V().has('name', 'nobody'))"), "");

  // A value or an argument that is no date is refused in Gremlin's words.
  const struct {
    const char* script;
    const char* encountered;
  } refused[] = {
      {"g.inject('x').dateDiff(1000)", "class java.lang.String"},
      {"g.inject(null).dateDiff(1000)", "null"},
      {"g.inject(datetime('2020-01-01T00:00:00Z'), 'a').dateDiff(datetime('2020-01-01'))",
       "class java.lang.String"},
      {"g.inject([1]).dateDiff(1000)", "class java.util.ArrayList"},
      {"g.inject(5000).dateDiff(__.constant('x'))", "class java.lang.String"},
      {"g.inject(5000).dateDiff('x')", "class java.lang.String"},
      {"g.inject(5000).dateDiff(true)", "class java.lang.Boolean"},
      {"g.inject(datetime('2023-08-02')).dateDiff(__.constant(2.5))", "class java.lang.Double"},
  };
  for (const auto& c : refused) {
    clearErrorDetail();
    EXPECT_EQ(runError(c.script), Error::InvalidType) << c.script;
    EXPECT_EQ(takeErrorDetail(),
              std::string("DateDiff can only take OffsetDateTime or Date (deprecated) as "
                          "argument, encountered ") +
                  c.encountered)
        << c.script;
  }
  EXPECT_EQ(runError("g.inject(-9223372036854775807).dateDiff(2)"), Error::Overflow);
}

// A date is a kind of its own: never equal to the long of its milliseconds nor to its
// text, ordered by instant after every number and before every text, and shown as its
// ISO-8601 text.
TEST_F(DateSteps, DatesAreValuesOfTheirOwnKind) {
  expectCases({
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
       "{dt[2023-08-02T00:00Z]: 2L}"},
      {"g.inject(datetime('2023-08-02T00:00:00.500Z')).asString()", "'2023-08-02T00:00:00.500Z'"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09'))"
       ".is(gt(datetime('2023-08-05T00:00:00Z')))",
       "dt[2023-08-09T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09')).is(datetime('2023-08-02'))",
       "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09'))"
       ".where(is(between(datetime('2023-08-01'), datetime('2023-08-03'))))",
       "dt[2023-08-02T00:00Z]"},
  });
}

// max and min compare dates by instant, as Gremlin compares any two of a kind; a date
// beside a number or a text cannot be compared and is refused, never skipped.
TEST_F(DateSteps, MaxAndMinCompareDates) {
  expectCases({
      {"g.inject(datetime('2023-08-09'), datetime('2023-08-02'), datetime('2023-08-05')).max()",
       "dt[2023-08-09T00:00Z]"},
      {"g.inject(datetime('2023-08-09'), datetime('2023-08-02'), datetime('2023-08-05')).min()",
       "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('1969-12-31'), datetime('1970-01-01')).min()", "dt[1969-12-31T00:00Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00-07:00'), datetime('2023-08-02T05:00:00Z')).max()",
       "dt[2023-08-02T07:00Z]"},
      {"g.inject(datetime('2023-08-09'), datetime('2023-08-02')).fold().max(local)",
       "dt[2023-08-09T00:00Z]"},
      {"g.inject(datetime('2023-08-09'), datetime('2023-08-02')).fold().min(local)",
       "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-09')).max(local)", "dt[2023-08-09T00:00Z]"},
      // Nulls are passed over, as beside numbers.
      {"g.inject(null, datetime('2023-08-02'), null).max()", "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09')).fold(datetime('2023-08-05'), "
       "max)",
       "dt[2023-08-09T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09')).fold(datetime('2023-08-05'), "
       "min)",
       "dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09')).group().by(constant('k'))"
       ".by(max())",
       "{k: dt[2023-08-09T00:00Z]}"},
      // A date turned into its milliseconds is a number like any other.
      {"g.inject(datetime('2023-08-02'), datetime('2023-08-09')).asNumber().max()",
       "1691539200000L"},
  });

  const struct {
    const char* script;
    const char* words;
  } refused[] = {
      {"g.inject(datetime('2023-08-02'), 5).max()",
       "class java.lang.Integer cannot be cast to class java.time.OffsetDateTime"},
      {"g.inject(5, datetime('2023-08-02')).min()",
       "class java.time.OffsetDateTime cannot be cast to class java.lang.Integer"},
      {"g.inject('a', datetime('2023-08-02')).max()",
       "class java.time.OffsetDateTime cannot be cast to class java.lang.String"},
      {"g.inject([datetime('2023-08-02'), 5L]).max(local)",
       "class java.lang.Long cannot be cast to class java.time.OffsetDateTime"},
      {"g.inject(1, 'a').max()",
       "class java.lang.String cannot be cast to class java.lang.Integer"},
  };
  for (const auto& c : refused) {
    clearErrorDetail();
    EXPECT_EQ(runError(c.script), Error::InvalidType) << c.script;
    EXPECT_EQ(takeErrorDetail(), c.words) << c.script;
  }
  EXPECT_EQ(runError("g.inject(datetime('2023-08-02'), 5).fold(0, max)"), Error::InvalidType);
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
