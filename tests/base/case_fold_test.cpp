// foldCase maps letters to their simple lowercase in the scripts it covers and keeps
// every other byte, well-formed or not.

#include "base/case_fold.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(CaseFold, FoldsTheCoveredScriptsAndKeepsTheRest) {
  struct Case {
    std::string_view text;
    std::string_view folded;
  };
  const Case cases[] = {
      {"Ada LOVELACE 42!", "ada lovelace 42!"},
      {"ÀÉÎÕÜÝÞ", "àéîõüýþ"},
      {"×÷ßÿ", "×÷ßÿ"},  // signs and letters without a capital stay
      {"ĀĂĲĹĽŁŃŊŒŸŹŽ", "āăĳĺľłńŋœÿźž"},
      {"ſ", "ſ"},
      {"İ", "i"},
      {"ΆΈΊΌΎΏ ΣΩΚΡΑΤΗΣ ς", "άέίόύώ σωκρατησ σ"},
      {"ЀЏАЯ ЖӁӐ", "ѐџая жӂӑ"},
      {"ԱՖ", "աֆ"},
      {"ẠẾỲ", "ạếỳ"},
      {"ＡＺ", "ａｚ"},
      {"日本語 🙂", "日本語 🙂"},
      // Bytes that start no well-formed sequence are kept, and the text after them folds.
      {"\xff\x41\xc3",
       "\xff"
       "a\xc3"},
      {"\xc3\x80\x80Q", "\xc3\xa0\x80q"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldCase(c.text), c.folded) << c.text;
  }
  EXPECT_TRUE(foldedContains("Ada Lovelace", "lovelace"));
  EXPECT_TRUE(foldedContains("Ada", ""));
  EXPECT_FALSE(foldedContains("Ada", "LOVE"));  // the part must come folded
}

}  // namespace
}  // namespace korvane
