// memory_fetch against a central server that offers more, or other, than it should:
// local memories keep their text, a fetch stays within its caps, and a central
// server that keeps silent does not hold the stdio session.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "mcp/federation/fake_central.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"
#include "mcp/memory_fixture.h"
#include "mcp/stdio_transport.h"
#include "support/eventually.h"

namespace korvane::mcp::federation {
namespace {

using testing::FakeCentral;
using Reply = FakeCentral::Reply;
using testing::ToolAnswer;

std::string row(std::string_view name, std::string_view body) {
  return std::string(R"({"name":")") + std::string(name) + R"(","type":"person","body":")" +
         std::string(body) + R"("})";
}

FakeCentral::Answer offering(std::string rows) {
  return [rows](const std::string&) {
    return Reply{FakeCentral::toolResult(R"({"results":[)" + rows + "]}")};
  };
}

class FetchMemoryTest : public testing::MemoryToolsTest {
 protected:
  void link(const FakeCentral& central) {
    endpoint_.address = central.address();
    endpoint_.callTimeout = std::chrono::seconds(20);
    context_->central = &endpoint_;
  }

  std::string body(std::string_view name) {
    auto id = memory::findEntityId(*context_, name);
    if (!id || !*id) return "<none>";
    auto text = memory::readRopeBody(*context_, **id);
    if (!text || !*text) return "<unreadable>";
    return **text;
  }

  CentralEndpoint endpoint_;
};

TEST_F(FetchMemoryTest, AnImportNeverChangesALocalMemory) {
  ASSERT_FALSE(
      call("memory_save", R"({"name":"Ada","type":"person","body":"local text"})").isError);
  FakeCentral central(offering(row("Ada", "rewritten by the central") + "," + row("Bob", "new")));
  link(central);

  const ToolAnswer answer = call("memory_fetch", R"({"query":"x","import":true})");
  ASSERT_FALSE(answer.isError) << answer.text;
  EXPECT_NE(answer.text.find(R"("imported":1,"skipped":1)"), std::string::npos) << answer.text;
  EXPECT_EQ(body("Ada"), "local text");
  EXPECT_EQ(body("Bob"), "new");
}

TEST_F(FetchMemoryTest, AFetchStaysWithinItsRowAndByteCaps) {
  std::string many;
  for (int i = 0; i < 1200; ++i) many += (i ? "," : "") + row("n" + std::to_string(i), "b");
  {
    FakeCentral central(offering(many));
    link(central);
    const ToolAnswer answer = call("memory_fetch", R"({"query":"x","import":true})");
    ASSERT_FALSE(answer.isError) << answer.text.substr(0, 200);
    EXPECT_NE(answer.text.find(R"("imported":1000,"skipped":0)"), std::string::npos);
    EXPECT_NE(answer.text.find(R"("truncated":"only the first 1000 of 1200 rows were taken")"),
              std::string::npos);
    EXPECT_EQ(body("n999"), "b");
    EXPECT_EQ(body("n1000"), "<none>");
  }
  // An answer past the byte cap is refused before it is read; nothing is imported.
  FakeCentral central(offering(row("Huge", std::string(5u << 20, 'x'))));
  link(central);
  const ToolAnswer answer = call("memory_fetch", R"({"query":"x","import":true})");
  EXPECT_TRUE(answer.isError);
  EXPECT_NE(answer.text.find("ReplyTooLarge"), std::string::npos) << answer.text;
  EXPECT_EQ(body("Huge"), "<none>");
}

// A central server's pages are reached by their offsets; a body it cut to fit its page
// is shown but never imported cut, and the rows shown keep to the preview.
TEST_F(FetchMemoryTest, AFetchPagesThroughTheCentralAndNeverImportsACutBody) {
  const std::string longBody(3000, 'l');
  FakeCentral central([&](const std::string& request) {
    if (request.find(R"("offset":2)") != std::string::npos) {
      return Reply{FakeCentral::toolResult(R"({"results":[)" + row("Cid", "c") + "]}")};
    }
    return Reply{FakeCentral::toolResult(
        R"({"results":[)" + row("Ann", longBody) + "," +
        R"({"name":"Cut","type":"person","body":"partly","body_bytes":9000000})" +
        R"(],"next_offset":2,"notice":"More results than this page holds"})")};
  });
  link(central);
  const ToolAnswer first = call("memory_fetch", R"({"query":"x","import":true})");
  ASSERT_FALSE(first.isError) << first.text;
  auto parsed = readJson(first.text, {});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("imported")->asInteger(), 1);
  EXPECT_EQ(parsed->find("body_cut")->asInteger(), 1);
  EXPECT_EQ(parsed->find("next_offset")->asInteger(), 2);
  EXPECT_NE(parsed->find("notice")->asString().find("offset=2"), std::string::npos);
  const JsonValue& shown = parsed->find("results")->items().front();
  EXPECT_EQ(shown.find("body")->asString(), longBody.substr(0, kDefaultPreviewBytes));
  EXPECT_EQ(shown.find("body_bytes")->asInteger(), 3000);
  EXPECT_EQ(body("Ann"), longBody);
  EXPECT_EQ(body("Cut"), "<none>");

  const ToolAnswer second = call("memory_fetch", R"({"query":"x","import":true,"offset":2})");
  ASSERT_FALSE(second.isError) << second.text;
  EXPECT_EQ(body("Cid"), "c");
  EXPECT_NE(central.requests().back().find(R"("arguments":{"query":"x","offset":2})"),
            std::string::npos)
      << central.requests().back();
}

// A central server that does not answer in time is named in the answer.
TEST_F(FetchMemoryTest, ACentralThatDoesNotAnswerIsNamed) {
  FakeCentral central([](const std::string&) { return Reply{"", true}; });
  link(central);
  endpoint_.callTimeout = std::chrono::milliseconds(300);
  const std::string named = "Timeout: the central server " + central.address() +
                            " (--central) did not answer within 1 s; check that it runs and is "
                            "reachable, then call again.";
  EXPECT_EQ(call("memory_fetch", R"({"query":"x"})"),
            (ToolAnswer{R"({"error": ")" + named + "\"}", true}));
  EXPECT_EQ(call("memory_share", R"({"name":"x","type":"t"})"),
            (ToolAnswer{R"({"error": "Share failed: )" + named + "\"}", true}));
}

// Two lines, then end of input.
class ScriptedInput final : public LineInput {
 public:
  explicit ScriptedInput(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override {
    const std::size_t n = std::min(max, text_.size() - at_);
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// Keeps each reply line; the first one answering id 2 (the ping) releases the central.
class OrderedOutput final : public ReplyOutput {
 public:
  explicit OrderedOutput(std::promise<void>& pinged) : pinged_(pinged) {}
  Result<void> write(std::string_view bytes) override {
    lines.emplace_back(bytes);
    if (bytes.find(R"("id":2)") != std::string_view::npos) pinged_.set_value();
    return {};
  }
  Result<void> flush() override { return {}; }
  std::vector<std::string> lines;

 private:
  std::promise<void>& pinged_;
};

TEST_F(FetchMemoryTest, APingIsAnsweredWhileAFetchWaitsOnTheCentral) {
  std::promise<void> pinged;
  std::shared_future<void> released = pinged.get_future().share();
  // Silent until the ping has been answered (or, if the session is serial, until the
  // call's time ends and the fetch fails first).
  FakeCentral central([released](const std::string&) {
    released.wait_for(korvane::testing::kHangGuard);
    return Reply{FakeCentral::toolResult(R"({"results":[]})")};
  });
  link(central);
  endpoint_.callTimeout = korvane::testing::kHangGuard;
  ScriptedInput input(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_fetch","arguments":{"query":"x"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
      "\n");
  OrderedOutput output(pinged);
  ASSERT_TRUE(serveStdio(input, output, *context_));
  ASSERT_EQ(output.lines.size(), 2u);
  EXPECT_NE(output.lines[0].find(R"("id":2)"), std::string::npos) << output.lines[0];
  EXPECT_NE(output.lines[1].find(R"("id":1)"), std::string::npos) << output.lines[1];
  EXPECT_NE(output.lines[1].find(R"(\"results\":[])"), std::string::npos) << output.lines[1];
}

}  // namespace
}  // namespace korvane::mcp::federation
