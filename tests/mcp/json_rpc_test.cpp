// JSON-RPC message handling: the order of the checks, the exact error replies, ids
// written back as they came, notifications that are never answered, ping, and the
// replies to a failed handling.

#include "mcp/json_rpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_value.h"
#include "mcp/mcp_fixture.h"
#include "support/log_capture.h"

namespace korvane::mcp {
namespace {

using korvane::testing::LogCapture;

class JsonRpcTest : public testing::McpTest {
 protected:
  std::string reply(std::string_view message) {
    auto answer = handleRequest(context(), message);
    EXPECT_TRUE(answer) << message;
    return answer ? *answer : "(failed)";
  }
};

std::string error(std::string_view id, int code, std::string_view message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) +
         ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + std::string(message) +
         "\"}}";
}

TEST_F(JsonRpcTest, MessagesAreCheckedInOrder) {
  const std::pair<std::string_view, std::string> cases[] = {
      // Not JSON, a member given twice at any depth, text that is not UTF-8.
      {"{", error("null", -32700, "Parse error")},
      {"", error("null", -32700, "Parse error")},
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize","id":8})",
       error("null", -32700, "Parse error")},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"a":1,"a":2}})",
       error("null", -32700, "Parse error")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\xff\"}", error("null", -32700, "Parse error")},
      // Not an object; no or a wrong jsonrpc: id null even when the message has one.
      {"[1,2]", error("null", -32600, "Invalid Request: root must be an object")},
      {"\"text\"", error("null", -32600, "Invalid Request: root must be an object")},
      {R"({"id":1,"method":"ping"})",
       error("null", -32600, "Invalid Request: missing 'jsonrpc' field")},
      {R"({"jsonrpc":2.0,"id":1,"method":"initialize"})",
       error("null", -32600, "Invalid Request: 'jsonrpc' must be '2.0'")},
      {R"({"jsonrpc":"1.0","id":1,"method":"initialize"})",
       error("null", -32600, "Invalid Request: 'jsonrpc' must be '2.0'")},
      // A bad method is answered only when there is an id to answer.
      {R"({"jsonrpc":"2.0","id":null,"method":7})",
       error("null", -32600, "Invalid Request: 'method' must be a string")},
      {R"({"jsonrpc":"2.0","id":"a"})",
       error("\"a\"", -32600, "Invalid Request: missing 'method' field")},
      {R"({"jsonrpc":"2.0","method":7})", ""},
      {R"({"jsonrpc":"2.0"})", ""},
      // Unknown methods; ping; notifications, which get no reply whatever they name.
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
       error("3", -32601, "Method not found")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"resources/list"})", ""},
      {R"({"jsonrpc":"2.0","method":"initialize"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":"a","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"memory_list","arguments":{}}})",
       ""},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(reply(message), expected) << message;
}

TEST_F(JsonRpcTest, IdsComeBackAsTheyWereSent) {
  for (std::string_view id : {"7", "\"7\"", "-0", "1.50", "2e3", "{\"x\":[1]}", "[]", "null",
                              "\"\xC3\xA9\"", "99999999999999999999"}) {
    const std::string message =
        R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})";
    EXPECT_EQ(reply(message), R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{}})");
  }
}

TEST_F(JsonRpcTest, InitializeAndToolsListAnswerTheCatalogue) {
  const std::string init = reply(R"({"jsonrpc":"2.0","id":"abc","method":"initialize"})");
  EXPECT_TRUE(init.starts_with(
      "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"result\":{\"protocolVersion\":\"2024-11-05\","
      "\"instructions\":\"## KorvaneDB Memory Server \xE2\x80\x94 Usage Guide\\n\\n### Session "
      "Start"))
      << init;
  EXPECT_TRUE(init.ends_with(
      R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"korvanedb-mcp","version":"0.1.0"}}})"))
      << init;

  auto list = readJson(reply(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), {});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->find("result")->find("tools")->items().size(), 21u);
}

TEST_F(JsonRpcTest, ParseErrorsLogTheirNameLengthAndAShortPrefix) {
  LogCapture logs(log::Style::kPlain);
  reply("{\"a\":\n1");
  EXPECT_TRUE(logs.contains(
      "error(mcp): Parse error: error.UnexpectedEndOfInput for input: {\"a\":\\x0a1 (7 bytes)"))
      << logs.lines().front();

  logs.clear();
  std::string secret = "{\"body\":\"" + std::string(5000, 's') + "\",";
  reply(secret);
  ASSERT_EQ(logs.lines().size(), 1u);
  const std::string line = logs.lines().front();
  EXPECT_NE(line.find("(" + std::to_string(secret.size()) + " bytes)"), std::string::npos);
  EXPECT_LT(line.size(), 400u) << line;
}

TEST_F(JsonRpcTest, FailedHandlingIsAnsweredAsTheMethodExpects) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\"error\":\"OutOfMemory\"}"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"initialize"})",
       error("\"x\"", -32603, "OutOfMemory")},
      {R"({"jsonrpc":"2.0","method":"tools/call"})", ""},
      {"{", error("null", -32700, "Parse error")},
      {"[1]", error("null", -32600, "Invalid Request")},
  };
  for (const auto& [message, expected] : cases) {
    auto answer = replyToFailedRequest(message, Error::OutOfMemory);
    ASSERT_TRUE(answer) << message;
    EXPECT_EQ(*answer, expected) << message;
  }
}

TEST_F(JsonRpcTest, ToolCallsWithADocumentContextNameTheirTool) {
  DataSources sources;
  context().sources = &sources;
  // The plain catalogue adjusted to the context: a desktop host without documents.
  sources.desktopHost = true;
  auto list = readJson(reply(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), {});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->find("result")->find("tools")->items().size(), 18u);
  RagMemory documents;
  documents.workspace = "Ann";
  sources.documents = &documents;
  const std::string init = reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  EXPECT_NE(init.find("\\n\\n## Document memory (RAG)\\nWorkspace: Ann. This server"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::mcp
