// The text helpers of the memory tools: the quoting rule every caller text passes
// through on its way into Gremlin, the percent and URI encodings, the word
// normalisers, and the fixed reply texts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

#include "base/json_value.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::memory {
namespace {

using access::LiteralSyntax;

// Without escapes in the lexer, a text can only be kept whole by choosing a quote it does not
// hold: single by default, double when it holds a single one. The mark %% counts only at the
// start, so "50% %%" goes as it is while "%%" itself becomes %%%25%25.
TEST(QuotingTest, PicksTheQuoteTheTextDoesNotHold) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Ada", "'Ada'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"", "''"},
      {"back\\slash 50% \n", "'back\\slash 50% \n'"},
      {"x') .drop() //", "\"x') .drop() //\""},
      // Both quote characters: sent percent-encoded, never stripped (a'b"c must not be
      // abc), and a plain text that looks like such an encoding is encoded too.
      {"a'b\"c", "'%%a%27b%22c'"},
      {"O'Neil \"Jr\"", "'%%O%27Neil %22Jr%22'"},
      {"%%a%27b%22c", "'%%%25%25a%2527b%2522c'"},
      {"%%", "'%%%25%25'"},
      {"a%27b%22c", "'a%27b%22c'"},
      {"50% %%", "'50% %%'"},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(quoteGremlinString(text, LiteralSyntax::kNoEscapes), literal) << text;
  }
}

// The list holds texts together with the stored forms of other entries: a'b"c is stored as
// %%a%27b%22c, so that very text, given by a caller, has to be stored as something else, or two
// names would become one.
TEST(QuotingTest, StoredFormsNeverMeet) {
  // Distinct texts are stored as distinct texts, whichever form each is sent in.
  const std::string_view texts[] = {
      "abc", "a'b\"c",   "ab\"c'", "%%a%27b%22c", "%%%25%25a%2527b%2522c",
      "%%",  "%%%25%25", "'\"",    "%%%27%22",    "a%27b%22c"};
  for (const auto a : texts) {
    for (const auto b : texts) {
      if (a != b) {
        EXPECT_NE(storedText(a), storedText(b)) << a << " / " << b;
      }
    }
  }
}

// Here the literal stays in single quotes, and the backslash is doubled as well as the quote
// escaped. Were it not doubled, the backslash in x\') would pair with the one added before the
// quote, and the quote would end the literal.
TEST(QuotingTest, ALexerWithEscapesGetsEscapedSingleQuotes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Ada", "'Ada'"},
      {"it's", "'it\\'s'"},
      {"a\\", "'a\\\\'"},
      {"x\\') .drop() //", "'x\\\\\\') .drop() //'"},
      {"a'b\"c", "'%%a%27b%22c'"},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(quoteGremlinString(text, LiteralSyntax::kBackslashEscapes), literal) << text;
  }
}

TEST(PercentCodesTest, EncodeDecodeAndUri) {
  EXPECT_EQ(percentEncode("50% 'off'"), "50%25 %27off%27");
  EXPECT_EQ(percentDecode("50%25 %27off%27"), "50% 'off'");
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // Bytes above ASCII pass through here, whereas uriEncode below turns them into %C3%A9.
  EXPECT_EQ(percentEncode(std::string("\"\\\x7f\x1f\x00\xc3\xa9", 7)), "%22%5C%7F%1F%00\xc3\xa9");
  // A percent sign without two hex digits after it is kept as written, so decoding plain text such
  // as "100%" loses nothing.
  for (const char* unchanged : {"%4", "%zz1", "100%", "a%2", "%g0"}) {
    EXPECT_EQ(percentDecode(unchanged), unchanged);
  }
  EXPECT_EQ(percentDecode("%2f%2F"), "//");
  // Encodes even a lone single quote, where quoteGremlinString would switch to double quotes.
  EXPECT_EQ(percentQuote("it's"), "'it%27s'");
  EXPECT_EQ(uriEncode("a-b.c_d~e f/\xc3\xa9"), "a-b.c_d~e%20f%2F%C3%A9");
}

TEST(WordsTest, NormaliseAndConceptKeys) {
  // Words are lowercased, runs of white space become one space, and punctuation goes from the ends
  // but not from the middle. The concept key also drops a leading article, unless a single letter
  // would be left: "A Team" gives "team", but "the x" stays.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      // text, normalizeWords, conceptKey
      {"  Hello,\tWorld!! ", "hello, world", "hello, world"},
      {"___", "", ""},
      {"The  Big Apple!", "the big apple", "big apple"},
      {"An Apple", "an apple", "apple"},
      {"A Team", "a team", "team"},
      {"the x", "the x", "the x"},
      {"a b", "a b", "a b"},
      {"\"(Caf\xc3\xa9)\"\r\n", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, words, key] : cases) {
    EXPECT_EQ(normalizeWords(text), words) << text;
    EXPECT_EQ(conceptKey(text), key) << text;
  }
}

TEST(WordsTest, TruncateNeverSplitsACharacter) {
  // The limit counts bytes. A cut at 2 would fall inside the two-byte character, so it moves back
  // to 1; likewise 4 bytes hold one three-byte euro sign, not one and a third.
  EXPECT_EQ(truncateUtf8("a\xc3\xa9", 2), "a");
  EXPECT_EQ(truncateUtf8("a\xc3\xa9", 3), "a\xc3\xa9");
  EXPECT_EQ(truncateUtf8("\xe2\x82\xac\xe2\x82\xac", 4), "\xe2\x82\xac");
  EXPECT_EQ(truncateUtf8("abc", 0), "");
}

TEST(FixedRepliesTest, ExactTextsThatStayJson) {
  EXPECT_EQ(formatBatchSaved(1, 2), R"({"message": "1 of 2 entities saved."})");
  EXPECT_EQ(formatBatchSavedWithRelations(2, 3, 0, 0),
            R"({"message": "2 of 3 entities saved, 0 of 0 relations created."})");
  EXPECT_EQ(formatSaveFailed("PolicyReadOnly"), R"({"error": "Save failed: PolicyReadOnly"})");
  EXPECT_EQ(formatZ3Failed("Z3ScriptEmpty"), R"({"error": "Z3 invocation failed: Z3ScriptEmpty"})");
  EXPECT_EQ(formatResults("[1]"), R"({"results":[1]})");
  EXPECT_EQ(formatFetchReply("[]", 3), R"({"results":[],"imported":3})");
  EXPECT_EQ(
      formatEndpointMissing("Zed"),
      R"({"error": "Relation endpoint 'Zed' is not in this batch or in memory; nothing was written."})");
  // A name with a quote, a backslash and a newline must be escaped in the reply; parsing it back
  // has to give the very same name.
  const std::string odd = formatEndpointMissing("q\"b\\\n");
  auto parsed = readJson(odd, {});
  ASSERT_TRUE(parsed) << odd;
  EXPECT_EQ(parsed->find("error")->asString(),
            "Relation endpoint 'q\"b\\\n' is not in this batch or in memory; nothing was written.");
  EXPECT_EQ(messageReply("Entity saved.").text, R"({"message": "Entity saved."})");
  EXPECT_FALSE(messageReply("x").isError);
  EXPECT_TRUE(errorReply("x").isError);
}

}  // namespace
}  // namespace korvane::mcp::memory
