#include "base/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

std::string escaped(std::string_view text, EscapeMode mode) {
  std::string out;
  appendEscapedText(out, text, mode);
  EXPECT_EQ(needsEscaping(text, mode), out != text) << out;
  return out;
}

TEST(TextEscapeTest, ControlsAndBrokenUtf8BecomeVisibleEscapes) {
  struct Case {
    std::string in;
    std::string terminal;
    std::string oneLine;
  };
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\nb\tc", "a\nb\tc", "a\\x0ab\\x09c"},
      {"\r\x1b[2J\x07", "\\x0d\\x1b[2J\\x07", "\\x0d\\x1b[2J\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // C1 controls are valid UTF-8 but steer terminals all the same.
      {"\xc2\x9b"
       "31m",
       "\\u009b31m", "\\u009b31m"},
      {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
      // Stray continuation, overlong, surrogate, above U+10FFFF, cut short.
      {"\x80", "\\x80", "\\x80"},
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
      {"ab\xe2\x82", "ab\\xe2\\x82", "ab\\xe2\\x82"},
      // A backslash stays as it is.
      {"\\x0a", "\\x0a", "\\x0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escaped(c.in, EscapeMode::kTerminal), c.terminal);
    EXPECT_EQ(escaped(c.in, EscapeMode::kOneLine), c.oneLine);
  }
}

TEST(TextEscapeTest, APrefixNeverCutsACharacterInHalf) {
  const std::string text =
      "ab\xe2\x82\xac"
      "cd";  // a b EURO c d
  EXPECT_EQ(utf8Prefix(text, 100), text);
  EXPECT_EQ(utf8Prefix(text, 2), "ab");
  EXPECT_EQ(utf8Prefix(text, 3), "ab");
  EXPECT_EQ(utf8Prefix(text, 4), "ab");
  EXPECT_EQ(utf8Prefix(text, 5), "ab\xe2\x82\xac");
  EXPECT_EQ(utf8Prefix(text, 0), "");
  // Bytes that are not UTF-8 are cut where asked; the escaper shows them.
  EXPECT_EQ(utf8Prefix("\x80\x80\x80\x80\x80", 3), "\x80\x80\x80");
}

}  // namespace
}  // namespace korvane
