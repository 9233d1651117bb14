// The "about" argument of the note tools: exactly one target by its rules, or
// BadAbout.

#include "mcp/notes/note_targets.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::mcp::notes {
namespace {

Result<std::optional<NoteAbout>> parse(std::string_view arguments) {
  auto value = readJson(arguments, JsonReadRules{});
  EXPECT_TRUE(value) << arguments;
  return parseNoteAbout(value ? value->find("about") : nullptr);
}

TEST(NoteTargetsTest, BadAboutCases) {
  for (std::string_view arguments :
       {R"({"about":null})", R"({"about":{}})", R"({"about":"Ada"})",
        R"({"about":{"concept":"  \t"}})", R"({"about":{"concept":5}})",
        R"({"about":{"memory":""}})", R"({"about":{"section":{"path":"/a.md","index":-1}}})",
        R"({"about":{"section":{"index":0}}})", R"({"about":{"section":{"path":"","index":0}}})",
        R"({"about":{"section":{"path":"/a.md","index":1.5}}})",
        R"({"about":{"concept":"Ada","memory":"m"}})"}) {
    auto parsed = parse(arguments);
    ASSERT_FALSE(parsed) << arguments;
    EXPECT_EQ(parsed.error(), Error::BadAbout) << arguments;
  }
}

TEST(NoteTargetsTest, OneTargetIsRead) {
  auto none = parse(R"({"text":"x"})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto concept_ = parse(R"({"about":{"concept":" Ada ","other":1}})");
  ASSERT_TRUE(concept_ && *concept_);
  EXPECT_EQ((*concept_)->kind, AboutKind::kConcept);
  EXPECT_EQ((*concept_)->text, " Ada ");  // resolution uses the untrimmed name

  auto section = parse(R"({"about":{"section":{"path":"/d/a.md","index":0}}})");
  ASSERT_TRUE(section && *section);
  EXPECT_EQ((*section)->kind, AboutKind::kSection);
  EXPECT_EQ((*section)->text, "/d/a.md");
  EXPECT_EQ((*section)->index, 0);

  auto memory = parse(R"({"about":{"memory":"O'Neil"}})");
  ASSERT_TRUE(memory && *memory);
  EXPECT_EQ((*memory)->kind, AboutKind::kMemory);
  EXPECT_EQ((*memory)->text, "O'Neil");

  EXPECT_EQ(formatTargetNotFound("memory node"),
            "That memory node was not found; nothing was written");
}

}  // namespace
}  // namespace korvane::mcp::notes
