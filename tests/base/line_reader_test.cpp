// The line rules every reader shares.

#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "support/temp_dir.h"

namespace korvane {
namespace {

using LastLine = LineReader::LastLine;

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> tooLong;  // line numbers
  std::vector<bool> newlines;          // of each line
};

// Gives its text in reads of at most `piece` bytes, as a pipe might.
class TextSource final : public ByteSource {
 public:
  TextSource(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override {
    ++reads;
    if (failAt && at_ >= *failAt) return fail(Error::InputOutput);
    const std::size_t n = std::min({max, piece_, text_.size() - at_});
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  std::size_t reads = 0;
  // Reads from this offset on fail.
  std::optional<std::size_t> failAt;

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

Seen readLines(LineReader& reader, std::size_t size) {
  Seen seen;
  for (;;) {
    auto next = reader.next();
    EXPECT_TRUE(next);
    if (!next || next->event == LineReader::Event::kEnd) break;
    if (next->event == LineReader::Event::kTooLong) {
      seen.tooLong.push_back(next->number);
    } else {
      seen.lines.emplace_back(next->line);
      seen.newlines.push_back(next->newline);
    }
  }
  EXPECT_EQ(reader.bytesConsumed(), size);
  return seen;
}

// The lines of `contents` read from a file, and (checked to agree) from a source in
// small pieces into a buffer that starts at one byte and grows.
Seen readAll(const std::string& contents, std::uint64_t bufferSize,
             LastLine lastLine = LastLine::kMayFillBuffer) {
  korvane::testing::TempDir dir;
  const std::string path = (dir / "in.txt").string();
  std::ofstream(path, std::ios::binary) << contents;
  auto reader = LineReader::open(path, bufferSize, {}, lastLine);
  EXPECT_TRUE(reader);
  Seen seen = readLines(*reader, contents.size());
  TextSource source(contents, 3);
  auto growing = LineReader::over(source, bufferSize, lastLine, {.firstSize = 1});
  EXPECT_TRUE(growing);
  Seen grown = readLines(*growing, contents.size());
  EXPECT_EQ(grown.lines, seen.lines) << "a growing buffer reads other lines";
  EXPECT_EQ(grown.tooLong, seen.tooLong);
  EXPECT_EQ(grown.newlines, seen.newlines);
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

TEST(LineReaderTest, AnOverLongLineKeepsItsFirstBytesForItsReport) {
  // 12 bytes a line at most; the long lines end at a newline, at the end, and at a
  // newline read just after the buffer filled.
  TextSource source("{\"id\":7,\"x\":\"long line\"}\nok\n{\"id\":8,\"y\"1234\n123456789012", 5);
  auto reader = LineReader::over(source, 12, LastLine::kNeedsRoomForNewline,
                                 {.firstSize = 4, .headBytes = 6});
  ASSERT_TRUE(reader);
  struct Expected {
    LineReader::Event event;
    std::string line;
  };
  const Expected expected[] = {{LineReader::Event::kTooLong, R"({"id":)"},
                               {LineReader::Event::kLine, "ok"},
                               {LineReader::Event::kTooLong, R"({"id":)"},
                               {LineReader::Event::kTooLong, "123456"},
                               {LineReader::Event::kEnd, ""}};
  for (const Expected& e : expected) {
    auto next = reader->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->event, e.event);
    EXPECT_EQ(next->line, e.line);
  }
}

TEST(LineReaderTest, ALineAlreadyReadIsHandedOutBeforeTheNextRead) {
  // A pipe's writer waits for the answer to its line before it sends the next, so a
  // read after a whole line would wait forever; here it would fail.
  TextSource source("a\nb\n", 16);
  source.failAt = 4;
  auto reader = LineReader::over(source, 64, LastLine::kNeedsRoomForNewline, {.firstSize = 16});
  ASSERT_TRUE(reader);
  for (const char* line : {"a", "b"}) {
    auto next = reader->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->line, line);
  }
  EXPECT_EQ(source.reads, 1u);
  auto failed = reader->next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::InputOutput);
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
