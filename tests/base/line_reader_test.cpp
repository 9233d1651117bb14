// The line rules every reader shares.

#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace korvane {
namespace {

using LastLine = LineReader::LastLine;

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> tooLong;  // line numbers
  std::vector<bool> newlines;          // of each line
};

Seen readAll(const std::string& contents, std::uint64_t bufferSize,
             LastLine lastLine = LastLine::kMayFillBuffer) {
  korvane::testing::TempDir dir;
  const std::string path = (dir / "in.txt").string();
  std::ofstream(path, std::ios::binary) << contents;
  auto reader = LineReader::open(path, bufferSize, {}, lastLine);
  EXPECT_TRUE(reader);
  Seen seen;
  for (;;) {
    auto next = reader->next();
    EXPECT_TRUE(next);
    if (!next || next->event == LineReader::Event::kEnd) break;
    if (next->event == LineReader::Event::kTooLong) {
      seen.tooLong.push_back(next->number);
    } else {
      seen.lines.emplace_back(next->line);
      seen.newlines.push_back(next->newline);
    }
  }
  EXPECT_EQ(reader->bytesConsumed(), contents.size());
  return seen;
}

TEST(LineReaderTest, SplitsAtNewlinesWithALastLineWithoutOne) {
  using V = std::vector<std::string>;
  EXPECT_EQ(readAll("a\nbb\nccc", 4).lines, (V{"a", "bb", "ccc"}));
  EXPECT_EQ(readAll("a\nbb\n", 4).lines, (V{"a", "bb"}));
  EXPECT_EQ(readAll("", 4).lines, V{});
  EXPECT_EQ(readAll("\n\n", 4).lines, (V{"", ""}));
  EXPECT_EQ(readAll("a\r\n\r\nb\r\n", 8).lines, (V{"a\r", "\r", "b\r"}));
}

TEST(LineReaderTest, OverLongLinesAreSkippedAndCountedOnce) {
  // A line must fit with its newline: 4 bytes and a newline need 5.
  Seen seen = readAll("ab\n1234\ncd\n123456789\nef", 4);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"ab", "cd", "ef"}));
  EXPECT_EQ(seen.tooLong, (std::vector<std::uint64_t>{2, 4}));
}

TEST(LineReaderTest, ALastLineFillingTheBufferExactlyIsRead) {
  Seen seen = readAll("ab\nwxyz", 4);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"ab", "wxyz"}));
  EXPECT_TRUE(seen.tooLong.empty());
  Seen longer = readAll("ab\nvwxyz", 4);
  EXPECT_EQ(longer.lines, std::vector<std::string>{"ab"});
  EXPECT_EQ(longer.tooLong, std::vector<std::uint64_t>{2});
}

TEST(LineReaderTest, TheLastLineRuleDecidesOnlyALastLineThatFillsTheBuffer) {
  using V = std::vector<std::string>;
  using N = std::vector<std::uint64_t>;
  struct Case {
    std::string contents;
    LastLine rule;
    V lines;
    N tooLong;
  };
  const Case cases[] = {
      {"ab\nwxyz", LastLine::kMayFillBuffer, {"ab", "wxyz"}, {}},
      {"ab\nwxyz", LastLine::kNeedsRoomForNewline, {"ab"}, {2}},
      {"wxyz", LastLine::kNeedsRoomForNewline, {}, {1}},
      {"ab\nwxy", LastLine::kNeedsRoomForNewline, {"ab", "wxy"}, {}},
      {"wxyz\nab", LastLine::kMayFillBuffer, {"ab"}, {1}},
      {"wxyz\nab", LastLine::kNeedsRoomForNewline, {"ab"}, {1}},
      {"ab\nvwxyz", LastLine::kMayFillBuffer, {"ab"}, {2}},
      {"ab\nvwxyz\ncd", LastLine::kNeedsRoomForNewline, {"ab", "cd"}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    Seen seen = readAll(c.contents, 4, c.rule);
    EXPECT_EQ(seen.lines, c.lines);
    EXPECT_EQ(seen.tooLong, c.tooLong);
  }
}

TEST(LineReaderTest, OnlyALastLineComesWithoutItsNewline) {
  EXPECT_EQ(readAll("a\nb\nc", 4).newlines, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(readAll("a\nb\n", 4).newlines, (std::vector<bool>{true, true}));
}

TEST(LineReaderTest, OpenFailuresAreNamed) {
  korvane::testing::TempDir dir;
  auto missing = LineReader::open((dir / "none").string(), 16);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::FileNotFound);
  auto folder = LineReader::open(dir.str(), 16);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), Error::IsDir);
}

}  // namespace
}  // namespace korvane
