// Replies kept under what the official MCP clients read: lists answer in pages,
// long bodies are cut with a notice, bodies that could never be read back whole are
// refused, and sizes are counted as the bytes go out (escaped), never as stored.

#include "mcp/memory/reply_budget.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json_text.h"
#include "base/json_value.h"
#include "mcp/central_endpoint.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"
#include "mcp/memory/save_entity.h"
#include "mcp/memory_fixture.h"
#include "mcp/reply.h"

namespace korvane::mcp::testing {
namespace {

using memory::bodyCut;
using memory::bodyLineBytes;
using memory::characterStart;
using memory::lineBytes;

TEST(ReplyBudgetTest, SizesAreThoseOfTheEscapedBytes) {
  struct Case {
    std::string text;
    std::size_t line;  // escaped once, as a tool's text goes into the reply line
    std::size_t body;  // escaped twice, as a body inside a tool's text
  };
  const Case cases[] = {
      {"abc", 3, 3},
      {"\"", 2, 4},
      {"\\", 2, 4},
      {"\n\t", 4, 14},
      {std::string(1, '\x01'), 6, 7},
      {"\xC3\xA9", 2, 2},  // é
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lineBytes(c.text), c.line);
    EXPECT_EQ(bodyLineBytes(c.text), c.body);
  }
  // The counts are never below what the writers produce.
  const std::string mixed = "a\"b\\c\x01\x1f\n\xE2\x82\xAC";
  std::string once;
  appendJsonString(once, mixed, JsonEscapes::kAllShortForms);
  std::string twice;
  appendJsonString(twice, once, JsonEscapes::kAllShortForms);
  EXPECT_EQ(lineBytes(mixed), once.size() - 2);
  EXPECT_GE(bodyLineBytes(mixed), twice.size() - 4);
}

TEST(ReplyBudgetTest, ACutNeverPassesItsBudgetNorEndsInsideACharacter) {
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // three of 3 bytes
  const std::string quotes(10, '"');
  struct Case {
    std::string body;
    std::size_t budget;
    std::size_t maxBytes;
    std::size_t end;
  };
  const Case cases[] = {
      {quotes, 40, SIZE_MAX, 10}, {quotes, 39, SIZE_MAX, 9}, {quotes, 3, SIZE_MAX, 0},
      {quotes, 40, 4, 4},         {euros, 9, SIZE_MAX, 9},   {euros, 8, SIZE_MAX, 6},
      {euros, 5, SIZE_MAX, 3},    {euros, 2, SIZE_MAX, 0},   {euros, 100, 7, 6},
      {euros, 100, 2, 0},         {"", 0, SIZE_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " budget " + std::to_string(c.budget));
    const std::size_t end = bodyCut(c.body, c.budget, c.maxBytes);
    EXPECT_EQ(end, c.end);
    EXPECT_LE(bodyLineBytes(std::string_view(c.body).substr(0, end)), c.budget);
  }
  EXPECT_EQ(characterStart(euros, 4), 3u);
  EXPECT_EQ(characterStart(euros, 5), 3u);
  EXPECT_EQ(characterStart(euros, 6), 6u);
  EXPECT_EQ(characterStart(euros, 99), 9u);
}

class ReplyCapTest : public MemoryToolsTest {
 protected:
  // The parsed text of a tools/call whose whole line keeps under the cap.
  JsonValue reply(std::string_view tool, const std::string& arguments) {
    return reply(tool, arguments, context_->replies.replyBytes);
  }
  JsonValue reply(std::string_view tool, const std::string& arguments, std::size_t cap) {
    const std::string line = callLine(tool, arguments);
    EXPECT_LE(line.size(), cap) << tool << " " << arguments.substr(0, 80);
    auto parsed = readJson(line, {});
    if (!parsed) return JsonValue();
    const JsonValue* text = parsed->find("result")->find("content")->items().front().find("text");
    auto inner = readJson(text->asString(), {});
    return inner ? std::move(*inner) : JsonValue();
  }
  // The whole body of `name`, read by memory_context from each body_next_offset on.
  std::string readWhole(const std::string& name) {
    std::string body;
    std::size_t offset = 0;
    for (int calls = 0; calls < 1000; ++calls) {
      JsonValue page = reply("memory_context", R"({"name":")" + name + R"(","body_offset":)" +
                                                   std::to_string(offset) + "}");
      const JsonValue* entity = page.find("entity");
      if (entity == nullptr) return body;
      body += entity->find("body")->asString();
      const JsonValue* next = entity->find("body_next_offset");
      if (next == nullptr) break;
      EXPECT_GT(static_cast<std::size_t>(next->asInteger()), offset);
      offset = static_cast<std::size_t>(next->asInteger());
    }
    return body;
  }
  std::string json(std::string_view text) {
    std::string out;
    appendJsonString(out, text, JsonEscapes::kAllShortForms);
    return out;
  }
};

// Every memory and every byte of every body is reached by following the pages and the
// notices: each page keeps to the reply budget, a row shows its body's preview with the
// whole size, and memory_context reads the body on from each offset it names.
TEST_F(ReplyCapTest, AListOfLargeBodiesComesInPagesThatTogetherHoldEveryMemory) {
  // Twelve bodies of 1 MiB of quotes: 4 MiB each on the line.
  const std::string body(1u << 20, '"');
  std::set<std::string> saved;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "m" + std::to_string(i);
    ASSERT_FALSE(
        call("memory_save", R"({"name":")" + name + R"(","type":"t","body":)" + json(body) + "}")
            .isError);
    saved.insert(name);
  }
  std::set<std::string> listed;
  std::size_t offset = 0;
  int pages = 0;
  for (;;) {
    JsonValue page = reply("memory_list", R"({"limit":5,"offset":)" + std::to_string(offset) + "}");
    const JsonValue* rows = page.find("results");
    ASSERT_TRUE(rows != nullptr && rows->isArray());
    ASSERT_FALSE(rows->items().empty());
    for (const JsonValue& row : rows->items()) {
      EXPECT_EQ(*memory::getStringField(row, "body"), body.substr(0, kDefaultPreviewBytes));
      EXPECT_EQ(row.find("body_bytes")->asInteger(), static_cast<std::int64_t>(body.size()));
      EXPECT_NE(row.find("notice")->asString().find("memory_context"), std::string::npos);
      EXPECT_TRUE(listed.insert(std::string(*memory::getStringField(row, "name"))).second);
    }
    ++pages;
    const JsonValue* next = page.find("next_offset");
    if (next == nullptr) break;
    EXPECT_NE(page.find("notice"), nullptr);
    offset = static_cast<std::size_t>(next->asInteger());
  }
  EXPECT_EQ(listed, saved);
  EXPECT_EQ(pages, 3);
  for (const std::string name : {"m0", "m11"}) EXPECT_EQ(readWhole(name), body) << name;
  // An offset past the end is an empty page; one of another kind is refused.
  EXPECT_EQ(call("memory_list", R"({"offset":100})").text, R"({"results":[]})");
  for (const char* wrong : {R"({"offset":-1})", R"({"offset":"2"})", R"({"offset":1.5})"}) {
    EXPECT_EQ(call("memory_list", wrong),
              (ToolAnswer{R"({"error": "'offset' must be a non-negative integer"})", true}))
        << wrong;
  }
  // The search pages the same way.
  JsonValue first = reply("memory_search", R"({"query":"m","limit":2})");
  EXPECT_NE(first.find("next_offset"), nullptr);
  // A peer's page of whole bodies keeps to what its memory_fetch reads: a body too long
  // for it is cut and says so (the peer does not import it).
  JsonValue peer = reply("federation_search", R"({"query":"m1"})", kMaxFetchAnswerBytes);
  const JsonValue& cut = peer.find("results")->items().front();
  EXPECT_EQ(cut.find("body_bytes")->asInteger(), static_cast<std::int64_t>(body.size()));
  EXPECT_NE(peer.find("next_offset"), nullptr);
}

TEST_F(ReplyCapTest, ABodyIsSavedOnlyWhenOneReplyCanHoldItWhole) {
  // 1.5 MiB of quotes takes 6 MiB on the line: kept, and read whole in one reply at the
  // largest budget. 2.5 MiB takes 10 MiB: refused, naming its size and the limit,
  // though a body of plain letters that long is kept.
  context_->replies.replyBytes = kMaxReplyBytes;
  const std::string fits(3u << 19, '"');
  ASSERT_FALSE(call("memory_save", R"({"name":"Q","type":"t","body":)" + json(fits) + "}").isError);
  JsonValue whole = reply("memory_context", R"({"name":"Q"})");
  EXPECT_EQ(whole.find("entity")->find("body")->asString(), fits);
  EXPECT_EQ(whole.find("entity")->find("notice"), nullptr);

  const std::string tooMany(5u << 19, '"');
  EXPECT_EQ(call("memory_save", R"({"name":"Big","type":"t","body":)" + json(tooMany) + "}"),
            (ToolAnswer{"{\"error\": \"Save failed: BodyTooLarge (the body takes " +
                            std::to_string(memory::bodyLineBytes(tooMany)) +
                            " bytes once escaped for a reply, over the " +
                            std::to_string(memory::kBodyLineBytes) +
                            " a body may take; quotes, backslashes and control characters count "
                            "two to seven times: keep the text in several memories)\"}",
                        true}));
  EXPECT_EQ(gremlin("g.V().has('name', 'Big').count()"), "[0]");
  EXPECT_FALSE(call("memory_save",
                    R"({"name":"Letters","type":"t","body":")" + std::string(5u << 19, 'x') + "\"}")
                   .isError);
}

TEST_F(ReplyCapTest, ALongBodyIsCutWithANoticeAndReadWholeByItsOffsets) {
  // A body written before saves were bounded: 3 MiB of quotes, 12 MiB on the line.
  std::string body(3u << 20, '"');
  body.replace(1000, 3, "\xE2\x82\xAC");
  ASSERT_FALSE(call("memory_save", R"({"name":"Old","type":"t","body":"x"})").isError);
  ASSERT_FALSE(call("memory_save", R"({"name":"Near","type":"t","body":"n"})").isError);
  ASSERT_FALSE(call("memory_relate", R"({"source":"Old","target":"Near","relation":"r"})").isError);
  auto id = memory::findEntityId(*context_, "Old");
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(memory::writeRopeBody(*context_, **id, memory::ropePieces(body)));

  std::string read;
  std::size_t offset = 0;
  for (int calls = 0; calls < 100; ++calls) {
    JsonValue page =
        reply("memory_context", R"({"name":"Old","body_offset":)" + std::to_string(offset) + "}");
    const JsonValue* entity = page.find("entity");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->find("body_bytes")->asInteger(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(entity->find("body_offset")->asInteger(), static_cast<std::int64_t>(offset));
    EXPECT_NE(entity->find("notice")->asString().find("body_offset="), std::string::npos);
    read += entity->find("body")->asString();
    const JsonValue* next = entity->find("body_next_offset");
    if (next == nullptr) break;
    offset = static_cast<std::size_t>(next->asInteger());
  }
  EXPECT_EQ(read, body);

  // max_bytes asks for less; an offset inside a character starts at that character.
  JsonValue small = reply("memory_context", R"({"name":"Old","body_offset":1001,"max_bytes":4})");
  EXPECT_EQ(small.find("entity")->find("body")->asString(), "\xE2\x82\xAC\"");
  EXPECT_EQ(small.find("entity")->find("body_next_offset")->asInteger(), 1004);
  EXPECT_EQ(small.find("neighbors")->items().size(), 1u);
  // A window smaller than the character there still shows that character, so that a
  // reader going on from body_next_offset always advances.
  JsonValue mid = reply("memory_context", R"({"name":"Old","body_offset":1000,"max_bytes":2})");
  EXPECT_EQ(mid.find("entity")->find("body")->asString(), "\xE2\x82\xAC");
  EXPECT_EQ(mid.find("entity")->find("body_next_offset")->asInteger(), 1003);

  // In a list the row is cut as well, and says how to read the rest.
  JsonValue listed = reply("memory_list", R"({"type":"t"})");
  const JsonValue& row = listed.find("results")->items().front();
  EXPECT_EQ(row.find("body_bytes")->asInteger(), static_cast<std::int64_t>(body.size()));
  EXPECT_NE(row.find("notice")->asString().find("memory_context"), std::string::npos);
  for (const char* wrong :
       {R"({"name":"Old","max_bytes":-2})", R"({"name":"Old","max_bytes":0})"}) {
    EXPECT_EQ(call("memory_context", wrong),
              (ToolAnswer{R"({"error": "'max_bytes' must be a positive integer"})", true}))
        << wrong;
  }
}

}  // namespace
}  // namespace korvane::mcp::testing
