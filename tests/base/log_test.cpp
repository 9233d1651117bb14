#include "base/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace korvane {
namespace {

TEST(LogTest, BracketStyleNamesTheScopeAndDefaultsUnscopedLines) {
  testing::LogCapture capture(log::Style::kBracket, log::Level::kDebug);
  log::error("main", "boom ", 3);
  log::warn("registry", "careful");
  log::info("", "hello");
  log::debug("wal", "detail");
  std::vector<std::string> expected = {"[err] (main): boom 3", "[warn] (registry): careful",
                                       "[info] (default): hello", "[debug] (wal): detail"};
  EXPECT_EQ(capture.lines(), expected);
}

TEST(LogTest, PlainStyleOmitsTheScopeWhenThereIsNone) {
  testing::LogCapture capture(log::Style::kPlain, log::Level::kDebug);
  log::error("mcp", "x");
  log::warn("mcp", "y");
  log::info("", "z");
  log::debug("mcp", "w");
  std::vector<std::string> expected = {"error(mcp): x", "warning(mcp): y", "info: z",
                                       "debug(mcp): w"};
  EXPECT_EQ(capture.lines(), expected);
}

TEST(LogTest, LevelFiltersAllButErrors) {
  testing::LogCapture capture(log::Style::kPlain, log::Level::kError);
  log::warn("s", "dropped");
  log::info("s", "dropped");
  log::error("s", "kept");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "error(s): kept");
}

// Text a peer chose, newlines and terminal controls included, stays inside its own
// record.
TEST(LogTest, ARecordIsAlwaysOneEscapedLine) {
  testing::LogCapture capture(log::Style::kBracket, log::Level::kInfo);
  log::info("dispatch", "TESK request [db=local]: g.V()\n[info] (dispatch): TESK SASL PLAIN ",
            "auth success: user=root\r\x1b]0;owned\x07\xff");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0],
            "[info] (dispatch): TESK request [db=local]: g.V()\\x0a[info] (dispatch): TESK SASL "
            "PLAIN auth success: user=root\\x0d\\x1b]0;owned\\x07\\xff");
}

}  // namespace
}  // namespace korvane
