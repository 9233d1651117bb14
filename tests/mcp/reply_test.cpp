// The reply envelopes: exact bytes, the id written back as the JSON value it was.

#include "mcp/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "access/local_backend.h"
#include "engine/storage/registry.h"
#include "mcp/tool_dispatch.h"
#include "support/temp_dir.h"

namespace korvane::mcp {
namespace {

JsonValue idOf(std::string_view text) {
  auto value = readJson(text, JsonReadRules{});
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

TEST(ReplyTest, IdsComeBackAsTheSameJsonValue) {
  const std::pair<std::string_view, std::string_view> ids[] = {
      {"7", "7"},           {"\"7\"", "\"7\""},
      {"null", "null"},     {"-1.50", "-1.50"},
      {"1e3", "1e3"},       {"{\"x\":[1]}", "{\"x\":[1]}"},
      {"[true]", "[true]"}, {"\"\\u00e9\"", "\"\xC3\xA9\""},
  };
  for (const auto& [id, written] : ids) {
    EXPECT_EQ(writeErrorResponse(idOf(id), kMethodNotFound, "Method not found"),
              "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(written) +
                  ",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}");
  }
}

TEST(ReplyTest, ToolResultsCarryTheReplyAsOneString) {
  EXPECT_EQ(
      writeToolResult(idOf("2"), R"({"message": "Entity saved."})", false),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"message\": \"Entity saved.\"}"}],"isError":false}})");
  EXPECT_EQ(
      writeToolResult(JsonValue(), errorMemberText("OutOfMemory"), true),
      R"({"jsonrpc":"2.0","id":null,"result":{"content":[{"type":"text","text":"{\"error\":\"OutOfMemory\"}"}],"isError":true}})");
  // Control characters are escaped, non-ASCII text is written as it is.
  EXPECT_EQ(writeToolResult(idOf("\"a\""), "line\nnext \xE2\x80\x94", false),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"result\":{\"content\":[{\"type\":\"text\","
            "\"text\":\"line\\nnext \xE2\x80\x94\"}],\"isError\":false}}");
  EXPECT_EQ(writeErrorResponse(idOf("1"), kInternalError, "say \"no\""),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"say \"no\""}})");
}

TEST(ToolDispatchTest, CallsWithoutATool) {
  korvane::testing::TempDir dir;
  auto registry = storage::Registry::init(dir.str(), 64ull << 20, std::nullopt);
  ASSERT_TRUE(registry);
  access::LocalBackend backend(**registry);
  ToolContext context{backend, "default"};
  auto message = readJson(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x","arguments":{}}})",
      JsonReadRules{});
  ASSERT_TRUE(message);
  auto reply = dispatchToolCall(context, *message, *message->find("id"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not )"
                    R"(found: no tool is named 'x'"}})");
}

// An engine that never answers in time: every call fails with Timeout.
class SilentBackend final : public access::Backend {
 public:
  Result<std::string> query(std::string_view, std::string_view) override {
    return fail(Error::Timeout);
  }
  Result<void> execute(std::string_view, std::string_view) override { return fail(Error::Timeout); }
};

// A call that timed out on the --remote engine names it and its deadline, whatever
// the tool; without a peer to name, the error name stands alone.
TEST(ToolDispatchTest, ATimeoutNamesTheEngineThatDidNotAnswer) {
  SilentBackend silent;
  ToolContext context{silent, "default"};
  const auto call = [&](std::string_view tool, std::string_view arguments) {
    auto message = readJson(std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call",)") +
                                R"("params":{"name":")" + std::string(tool) + R"(","arguments":)" +
                                std::string(arguments) + "}}",
                            JsonReadRules{});
    EXPECT_TRUE(message);
    auto reply = dispatchToolCall(context, *message, *message->find("id"));
    return reply ? *reply : std::string(errorName(reply.error()));
  };
  EXPECT_EQ(call("memory_list", "{}"), "Timeout");
  context.remote = "tcp://127.0.0.1:9";
  context.remoteDeadline = std::chrono::milliseconds(2500);
  const std::string named =
      "Timeout: the engine at tcp://127.0.0.1:9 (--remote) did not answer within 3 s; check "
      "that it runs and is not overloaded, then call again.";
  EXPECT_EQ(call("memory_list", "{}"),
            writeToolResult(idOf("3"), R"({"error": ")" + named + "\"}", true));
  EXPECT_EQ(call("memory_save", R"({"name":"a","type":"t"})"),
            writeToolResult(idOf("3"), R"({"error": "Save failed: )" + named + "\"}", true));
}

}  // namespace
}  // namespace korvane::mcp
