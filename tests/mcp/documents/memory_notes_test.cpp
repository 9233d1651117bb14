// Memory notes read as documents: only names carrying a chosen word, the body as
// saved (a name with quotes included), and the refusals for missing or blank notes.

#include "mcp/documents/memory_notes.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp/documents/document_hash.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::documents {
namespace {

using MemoryNotesTest = testing::MemoryToolsTest;

TEST_F(MemoryNotesTest, LoadsNotesWhoseNamesCarryAWord) {
  call("memory_save", R"({"name":"Project plan","type":"note","body":"# Plan\nship it"})");
  // The raw string leaves the backslashes to the JSON parser, so the stored name holds bare double
  // quotes, the same name the escaped path below asks for.
  call("memory_save", R"({"name":"O'Neil \"x\" plan","type":"note","body":"quoted"})");
  call("memory_save", R"({"name":"blank plan","type":"note","body":"  \n\t"})");
  call("memory_save", R"({"name":"no body plan","type":"note"})");
  const std::vector<std::string> words = {"plan"};
  std::string detail;

  auto note = loadMemoryNote(*context_, words, "memory:Project plan", detail);
  ASSERT_TRUE(note) << errorName(note.error()) << detail;
  EXPECT_EQ(note->path, "memory:Project plan");
  EXPECT_EQ(note->name, "Project plan");
  EXPECT_EQ(note->text, "# Plan\nship it");
  // No note called Plans is saved; the pid comes from the path text alone.
  EXPECT_EQ(documentPid("memory:Plans").size(), 32u);

  auto quoted = loadMemoryNote(*context_, words, "memory:O'Neil \"x\" plan", detail);
  ASSERT_TRUE(quoted) << errorName(quoted.error());
  EXPECT_EQ(quoted->text, "quoted");

  // "planning" contains "plan" but is refused, so a chosen word must match as a whole word. That
  // name was never saved either, yet the error is not MemoryNoteNotFound, which "other plan" gets
  // for carrying the word without a note. A whitespace-only body and an absent one give the same
  // error.
  const std::pair<std::string_view, Error> refused[] = {
      {"memory:Project planning", Error::NotAMemoryDocument},
      {"memory:", Error::NotAMemoryDocument},
      {"memory:other plan", Error::MemoryNoteNotFound},
      {"memory:blank plan", Error::MemoryNoteEmpty},
      {"memory:no body plan", Error::MemoryNoteEmpty},
  };
  for (const auto& [path, error] : refused) {
    auto failed = loadMemoryNote(*context_, words, path, detail);
    ASSERT_FALSE(failed) << path;
    EXPECT_EQ(failed.error(), error) << path << ": " << errorName(failed.error());
  }
  // This path loaded above; an empty word list admits no note rather than every note.
  auto noWords = loadMemoryNote(*context_, {}, "memory:Project plan", detail);
  ASSERT_FALSE(noWords);
  EXPECT_EQ(noWords.error(), Error::NotAMemoryDocument);
  // Only the prefix with its colon counts here, so a path can pass this check and still be refused
  // by loadMemoryNote.
  EXPECT_TRUE(isMemoryPath("memory:"));
  EXPECT_FALSE(isMemoryPath("memory"));
}

}  // namespace
}  // namespace korvane::mcp::documents
