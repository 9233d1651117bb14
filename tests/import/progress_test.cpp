// Progress on a terminal: the share done, the rate and the time left.

#include "import/progress.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace korvane::import {
namespace {

// Feeds a meter hand-picked counts and checks the log text or the number of lines printed, leaving
// the measured speed out of every assertion. A position of 250 in a total of 1000 reads as 25.0%.
// A total of 0 stands for an unknown size, which drops both the share and the time left.
TEST(ProgressMeterTest, ReportsShareRateAndTimeLeftWhenTheTotalIsKnown) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  ProgressMeter meter("loader", 0);
  meter.begin("people.csv", 1000);
  meter.update(10, 250);
  ASSERT_EQ(meter.linesPrinted(), 1u);
  const std::string line = logs.lines().back();
  EXPECT_TRUE(line.starts_with("[info] (loader):   people.csv: 25.0%, 10 records, ")) << line;
  EXPECT_NE(line.find(" rec/s, about "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" left")) << line;

  meter.begin("stream", 0);
  meter.update(7, 100);
  EXPECT_TRUE(logs.lines().back().starts_with("[info] (loader):   stream: 7 records, "))
      << logs.lines().back();
  EXPECT_EQ(logs.lines().back().find("left"), std::string::npos);
}

TEST(ProgressMeterTest, PrintsAtMostOnceAnInterval) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  ProgressMeter meter("loader", 3'600'000'000'000);
  meter.begin("big.csv", 100);
  // Not even the first update prints: the interval must pass before the first line too.
  for (int i = 0; i < 5000; ++i) meter.update(i, i / 50);
  EXPECT_EQ(meter.linesPrinted(), 0u);
}

TEST(ProgressMeterTest, DurationsReadShort) {
  EXPECT_EQ(formatDuration(42.4), "42s");
  // 187 is 3 * 60 + 7, with the seconds padded to two digits.
  EXPECT_EQ(formatDuration(187), "3m07s");
  EXPECT_EQ(formatDuration(7500), "2h05m");
  EXPECT_EQ(formatDuration(-1), "?");
}

}  // namespace
}  // namespace korvane::import
