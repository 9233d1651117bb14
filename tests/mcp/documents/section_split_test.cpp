// Cutting a document into sections: the heading, fence, long-section and folding rules
// with their exact offsets and titles, and the promise that any bytes at all end in
// sections that cover the text exactly once.

#include "mcp/documents/section_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::mcp::documents {
namespace {

// Every byte of the text lies in exactly one section, in order, and no section is
// empty.
void expectCovers(std::string_view text, const std::vector<SectionSpan>& sections) {
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sections.front().start, 0u);
  EXPECT_EQ(sections.back().end, text.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_LT(sections[i].start, sections[i].end) << i;
    EXPECT_LE(sections[i].title.size(), kSectionTitleBytes) << i;
    if (i > 0) {
      EXPECT_EQ(sections[i].start, sections[i - 1].end) << i;
    }
  }
}

TEST(SectionSplitTest, BlankTextsHaveNoSections) {
  for (std::string_view text : {"", " ", "\n\n", " \t\r\n "}) {
    EXPECT_TRUE(splitSections(text).empty()) << '"' << text << '"';
  }
}

TEST(SectionSplitTest, CutsAtHeadingsAndFoldsShortPieces) {
  const std::string body(200, 'x');
  struct Case {
    std::string text;
    std::vector<SectionSpan> want;
  };
  const std::string three = "intro\n# A\n" + body + "\n# B\n" + body + "\n";
  const std::size_t b = three.find("# B");
  const Case cases[] = {
      // The preamble stays its own section: the first piece is never folded.
      {three, {{0, 6, "intro"}, {6, b, "A"}, {b, three.size(), "B"}}},
      // The 9-byte second piece folds into the first and keeps its title.
      {"intro\n# A\nbody\n", {{0, 15, "intro"}}},
      // Blank text before the first heading joins it.
      {"\n\n# A\nbody", {{0, 10, "A"}}},
      {"# A\n# B\n", {{0, 8, "A"}}},
      // A carriage return stays at the end of the title.
      {"# Intro\r\nbody", {{0, 13, "Intro\r"}}},
      // No newline at all.
      {"just one line", {{0, 13, "just one line"}}},
      {"### Title ###\ntext", {{0, 18, "Title"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitSections(c.text), c.want) << c.text;
  }
}

TEST(SectionSplitTest, OnlyTrueHeadingsOutsideFencesCut) {
  const std::string body(200, 'y');
  auto sectionsWith = [&](const std::string& line) {
    return splitSections("# First\n" + body + "\n" + line + "\n" + body + "\n").size();
  };
  // Not headings: leading blanks, no space, a tab, seven hashes, hashes only.
  for (const std::string line : {"  # T", "#Title", "#\tT", "####### T", "###"}) {
    EXPECT_EQ(sectionsWith(line), 1u) << line;
  }
  EXPECT_EQ(sectionsWith("###### T"), 2u);

  for (const std::string fence : {"```", "  ```", "~~~"}) {
    const std::string text =
        "# First\n" + body + "\n" + fence + "\n# Comment\n" + body + "\n" + fence + "\n" + body;
    EXPECT_EQ(splitSections(text).size(), 1u) << fence;
  }
  // A backtick fence closed by a tilde fence: the heading after it cuts again.
  const std::string mixed = "# First\n" + body + "\n```\n# Not\n~~~\n# Second\n" + body + "\n";
  const auto sections = splitSections(mixed);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1].title, "Second");
}

TEST(SectionSplitTest, LongSectionsAreCutAtLineBreaksAfterTheSoftFloor) {
  // Single LFs 3,000, 7,500 and 12,000 bytes after the section's start.
  std::string text = "# T\n";
  text.resize(15'000, 'a');
  for (std::size_t at : {3'000u, 7'500u, 12'000u}) text[at] = '\n';
  const auto sections = splitSections(text);
  const std::vector<SectionSpan> want = {{0, 3'001, "T"},
                                         {3'001, 7'501, "T (part 2)"},
                                         {7'501, 12'001, "T (part 3)"},
                                         {12'001, 15'000, "T (part 4)"}};
  EXPECT_EQ(sections, want);

  // No break after the heading line: a hard cut at 6,000, or before a character.
  std::string hard = "# H\n" + std::string(6'996, 'b');
  EXPECT_EQ(splitSections(hard),
            (std::vector<SectionSpan>{{0, 6'000, "H"}, {6'000, 7'000, "H (part 2)"}}));
  hard.replace(5'999, 2, "\xC3\xA9");
  EXPECT_EQ(splitSections(hard)[0].end, 5'999u);

  // A blank line at 1,500 forces the hard cut although a single LF lies at 5,000.
  std::string pair = "# P\n" + std::string(6'996, 'c');
  pair[1'500] = '\n';
  pair[1'501] = '\n';
  pair[5'000] = '\n';
  EXPECT_EQ(splitSections(pair)[0].end, 6'000u);
  // One past the floor, the blank line is the cut.
  pair[2'500] = '\n';
  pair[2'501] = '\n';
  EXPECT_EQ(splitSections(pair)[0].end, 2'502u);
}

TEST(SectionSplitTest, TitlesAreDerivedAndCutAtCharacterStarts) {
  const std::string longTitle(100, 't');
  EXPECT_EQ(splitSections("# " + longTitle + "\nbody")[0].title, std::string(80, 't'));
  // 79 ASCII bytes and a two-byte character: the character does not fit.
  const std::string accent = std::string(79, 'u') + "\xC3\xA9";
  EXPECT_EQ(splitSections("# " + accent + "\nbody")[0].title, std::string(79, 'u'));
  EXPECT_EQ(splitSections("\n  ##  \n\t Derived # \nmore")[0].title, "Derived");
  EXPECT_EQ(partTitle("T", 12), "T (part 12)");
}

// Text that is not UTF-8 must end: a run of continuation bytes reaching back to the
// section's start must neither loop nor cut below it.
TEST(SectionSplitTest, AnyBytesEndInSectionsCoveringTheTextOnce) {
  std::string mixed;
  for (int i = 0; i < 20'000; ++i) mixed += static_cast<char>((i * 37) % 256);
  std::string afterHeading = "# X\n" + std::string(9'000, '\x80');
  std::string surrogates;
  for (int i = 0; i < 4'000; ++i) surrogates += "\xED\xA0\x80";
  const std::string cases[] = {
      std::string(6'000, '\x80'),
      std::string(6'001, '\x80'),
      std::string(18'000, '\x80'),
      "\xC3" + std::string(12'000, '\xBF'),
      afterHeading,
      std::string(13'000, 'z'),  // no newline anywhere
      "\xFF\xFE\xF0\x9F" + std::string(7'000, '\xA0') + "\n# Y\n\xC0\xAF",
      mixed,
      surrogates,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    const auto sections = splitSections(text);
    expectCovers(text, sections);
    for (const SectionSpan& s : sections) EXPECT_LE(s.end - s.start, kSectionMaxBytes);
  }
}

}  // namespace
}  // namespace korvane::mcp::documents
