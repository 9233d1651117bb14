// Running out of memory in the middle of a tool call: with the 1st, 2nd, ... allocation
// of a call failing, each call of the memory and document tools must end as an answer
// naming OutOfMemory (the request's own error or the tool's error text) or as the very
// answer the call gives without the failure. Never a crash, a hang, or another answer
// that would pass for a result.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_fixture.h"
#include "mcp/documents/document_hash.h"
#include "support/allocation_failures.h"

namespace korvane::mcp::testing {
namespace {

using korvane::testing::allocationFailed;
using korvane::testing::allocationFailuresAvailable;
using korvane::testing::allocationToFail;
using korvane::testing::failAllocation;

// Runs enough to reach allocations deep into the engine's work for a call on a small
// memory (allocationToFail grows by half each run past the first few).
constexpr int kMaxRuns = 40;

class ToolAllocationFailureTest : public DocumentToolsTest {
 protected:
  // The reply line of `message`, or the request's error as the transport writes it.
  Result<std::string> request(const std::string& message) {
    return handleRequest(*context_, message);
  }

  static std::string message(std::string_view tool, std::string_view arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           std::string(tool) + "\",\"arguments\":" + std::string(arguments) + "}}";
  }

  // Calls `tool` with each of its allocations failing in turn; `expected` is the
  // answer of the call without a failure (the calls in the table answer the same
  // every time they run).
  void check(std::string_view tool, std::string_view arguments) {
    const std::string text = message(tool, arguments);
    auto expected = request(text);
    ASSERT_TRUE(expected) << tool << ": " << errorName(expected.error());
    int failedRuns = 0;
    for (int attempt = 0; attempt < kMaxRuns; ++attempt) {
      const std::uint64_t n = allocationToFail(attempt);
      failAllocation(n);
      Result<std::string> answer = fail(Error::OutOfMemory);
      bool escaped = false;
      try {
        answer = request(text);
      } catch (const std::bad_alloc&) {
        escaped = true;
      }
      if (!allocationFailed()) {
        EXPECT_FALSE(escaped) << tool;
        if (answer) {
          EXPECT_EQ(*answer, *expected) << tool << ": a run without a failure";
        }
        break;
      }
      ++failedRuns;
      EXPECT_FALSE(escaped) << tool << ": std::bad_alloc left the request (allocation " << n << ")";
      if (!answer) {
        EXPECT_EQ(answer.error(), Error::OutOfMemory) << tool << " (allocation " << n << ")";
      } else if (*answer != *expected) {
        EXPECT_NE(answer->find("OutOfMemory"), std::string::npos)
            << tool << " (allocation " << n << "): " << *answer;
        EXPECT_NE(answer->find("\"isError\":true"), std::string::npos)
            << tool << " (allocation " << n << "): " << *answer;
      }
    }
    failAllocation(0);
    EXPECT_GT(failedRuns, 0) << tool;
    // Whatever the failed runs left behind, the tool still answers as before.
    auto after = request(text);
    ASSERT_TRUE(after) << tool;
    EXPECT_EQ(*after, *expected) << tool << ": after the failed runs";
  }
};

TEST_F(ToolAllocationFailureTest, MemoryAndDocumentToolsAnswerOutOfMemory) {
  if (!allocationFailuresAvailable()) GTEST_SKIP() << "operator new is not replaced here";
  ASSERT_FALSE(call("memory_save", R"({"name":"alpha note","type":"Fact","body":")" +
                                       std::string(9000, 'x') + "\"}")
                   .isError);
  ASSERT_FALSE(call("memory_save", R"({"name":"beta","type":"Person","body":"b"})").isError);
  ASSERT_FALSE(
      call("memory_relate", R"({"source":"alpha note","target":"beta","relation":"knows"})")
          .isError);
  const std::string document = "# Alpha\nalpha words\n# Beta\nbeta words\n";
  const std::string path = write("a.md", document);
  const std::string args = "{\"path\":" + quoted(path) + "}";
  ASSERT_FALSE(call("rag_begin_document", args).isError);
  ASSERT_FALSE(call("rag_read_sections", args).isError);
  ASSERT_FALSE(call("rag_submit_concepts",
                    "{\"path\":" + quoted(path) + ",\"hash\":\"" + documents::textHash(document) +
                        "\",\"extractor\":\"m\",\"sections\":[{\"index\":0,\"summary\":\"alpha "
                        "words\",\"concepts\":[\"Alpha\"],\"facts\":[\"Alpha is first\"]},"
                        "{\"index\":1,\"summary\":\"beta\",\"concepts\":[\"Beta\"]}],"
                        "\"relations\":[{\"from\":\"Alpha\",\"to\":\"Beta\"}]}")
                   .isError);

  struct Case {
    const char* tool;
    std::string arguments;
  } cases[] = {
      // A body of three pieces: a failure midway leaves the old body whole.
      {"memory_save",
       R"({"name":"alpha note","type":"Fact","body":")" + std::string(9000, 'x') + "\"}"},
      {"memory_search", R"({"query":"alpha"})"},
      {"memory_list", "{}"},
      {"memory_edges", R"({"name":"alpha note"})"},
      {"memory_context", R"({"name":"alpha note"})"},
      {"memory_hottest", "{}"},
      {"memory_relate", R"({"source":"alpha note","target":"beta","relation":"knows"})"},
      {"memory_save", R"({"name":"beta","type":"Person","body":"b"})"},
      {"rag_search", R"({"query":"alpha words first"})"},
      {"rag_status", "{}"},
      {"rag_list_documents", "{}"},
  };
  for (const Case& c : cases) check(c.tool, c.arguments);
}

}  // namespace
}  // namespace korvane::mcp::testing
