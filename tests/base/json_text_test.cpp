// The JSON text every reader and writer shares: which bytes of a string are escaped
// and how, and how doubles are written.

#include "base/json_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {
namespace {

TEST(JsonTextTest, StringsEscapeOnlyWhatJsonNeeds) {
  const std::string text(
      "q\"b\\t\tn\nr\re\x1b"
      "z\x01\b\f\x7f\xc3\xa9\xff\x00",
      21);
  const std::pair<JsonEscapes, std::string_view> cases[] = {
      {JsonEscapes::kTabNewlineReturn,
       "\"q\\\"b\\\\t\\tn\\nr\\re\\u001bz\\u0001\\u0008\\u000c\x7f\xc3\xa9\xff\\u0000\""},
      {JsonEscapes::kAllShortForms,
       "\"q\\\"b\\\\t\\tn\\nr\\re\\u001bz\\u0001\\b\\f\x7f\xc3\xa9\xff\\u0000\""},
  };
  for (const auto& [escapes, expected] : cases) {
    std::string out = "<";
    appendJsonString(out, text, escapes);
    EXPECT_EQ(out, "<" + std::string(expected));
  }
}

TEST(JsonTextTest, ShortestDoublesKeepAFractionOrAnExponent) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1e21, "1e+21"}, {-2.5e-7, "-2.5e-07"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    appendShortestDouble(out, value);
    EXPECT_EQ(out, text);
  }
}

TEST(JsonTextTest, DoublesArePlainShortestDecimalsWithAFraction) {
  const std::pair<double, std::string_view> cases[] = {
      {3.0, "3.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    appendPlainDouble(out, value);
    EXPECT_EQ(out, text);
  }
  // Every finite double reads back as itself, the extremes included.
  for (double value : {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.0 / 3.0}) {
    std::string out;
    appendPlainDouble(out, value);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
    EXPECT_EQ(out.find('e'), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
