// The standard-input transport, in-process: line framing, the oversized-line skip and
// its reply, the order of replies, and what ends it.

#include "mcp/stdio_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "access/call_deadline.h"
#include "mcp/mcp_fixture.h"
#include "support/log_capture.h"

namespace korvane::mcp {
namespace {

using korvane::testing::LogCapture;

// Input served in the pieces given (a read returns at most one piece, or part of it),
// then `filler` bytes of 'x' before the rest, then end of input or a failure.
class ScriptedInput final : public LineInput {
 public:
  std::deque<std::string> pieces;
  std::optional<Error> failure;

  Result<std::size_t> read(char* buffer, std::size_t max) override {
    ++reads;
    if (pieces.empty()) {
      if (failure) return fail(*failure);
      return std::size_t{0};
    }
    std::string& piece = pieces.front();
    const std::size_t n = std::min(max, piece.size());
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) pieces.pop_front();
    return n;
  }
  std::size_t reads = 0;
};

// Gives `head` (in reads of its own), then `size` bytes of 'x' without holding them,
// then `after`; the read that ends the 'x' bytes goes on with `after`.
class LongLineInput final : public LineInput {
 public:
  LongLineInput(std::size_t size, std::string after, std::string head = "")
      : head_(std::move(head)), left_(size), after_(std::move(after)) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override {
    if (!head_.empty()) {
      const std::size_t n = std::min(max, head_.size());
      std::memcpy(buffer, head_.data(), n);
      head_.erase(0, n);
      return n;
    }
    const std::size_t filled = std::min(max, left_);
    std::memset(buffer, 'x', filled);
    left_ -= filled;
    const std::size_t n = std::min(max - filled, after_.size());
    std::memcpy(buffer + filled, after_.data(), n);
    after_.erase(0, n);
    return filled + n;
  }

 private:
  std::string head_;
  std::size_t left_;
  std::string after_;
};

class CapturedOutput final : public ReplyOutput {
 public:
  std::string written;
  std::string flushed;
  std::size_t flushes = 0;
  std::optional<Error> failure;
  Result<void> write(std::string_view bytes) override {
    if (failure) return fail(*failure);
    written.append(bytes);
    return {};
  }
  Result<void> flush() override {
    ++flushes;
    flushed += written;
    written.clear();
    return {};
  }
};

constexpr std::string_view kPing1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong1 = R"({"jsonrpc":"2.0","id":1,"result":{}})";
constexpr std::string_view kPong2 = R"({"jsonrpc":"2.0","id":2,"result":{}})";

class StdioTransportTest : public testing::McpTest {};

TEST_F(StdioTransportTest, LinesAreFramedAndAnsweredInOrder) {
  LogCapture logs(log::Style::kPlain, log::Level::kInfo);
  ScriptedInput input;
  // Two requests in one read, CRLF, empty and "\r"-only lines, a notification, a
  // message split across reads, and a last line without its newline.
  input.pieces = {
      std::string(kPing1) + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\r\n",
      "\n\r\n",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n",
      R"({"jsonrpc":"2.0","id":3,)",
      R"("method":"ping"})"
      "\n",
      "[1,2]\n",
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})"};
  CapturedOutput output;
  ASSERT_TRUE(serveStdio(input, output, context()));
  EXPECT_EQ(
      output.flushed,
      std::string(kPong1) + "\n" + std::string(kPong2) + "\n" +
          R"({"jsonrpc":"2.0","id":3,"result":{}})"
          "\n" +
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: root must be an object"}})"
          "\n" +
          R"({"jsonrpc":"2.0","id":4,"result":{}})"
          "\n");
  // Each reply is flushed on its own, and nothing is left unflushed.
  EXPECT_EQ(output.flushes, 5u);
  EXPECT_EQ(output.written, "");
  EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
}

// A backend of an engine in another process that holds every query until released
// (at most `longest`), noting whether each ran with a call deadline.
class HeldBackend final : public access::Backend {
 public:
  Result<std::string> query(std::string_view /*database*/, std::string_view /*gremlin*/) override {
    std::unique_lock lock(mutex_);
    deadlines.push_back(access::currentCallDeadline().has_value());
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; })) {
      heldToTheEnd = true;
    }
    return std::string("[]");
  }
  Result<void> execute(std::string_view, std::string_view) override { return {}; }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<bool> deadlines;
  bool heldToTheEnd = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// Keeps each reply line; the one answering id 2 releases the backend.
class ReleasingOutput final : public ReplyOutput {
 public:
  explicit ReleasingOutput(HeldBackend& backend) : backend_(backend) {}
  Result<void> write(std::string_view bytes) override {
    lines.emplace_back(bytes);
    if (bytes.find(R"("id":2)") != std::string_view::npos) backend_.release();
    return {};
  }
  Result<void> flush() override { return {}; }
  std::vector<std::string> lines;

 private:
  HeldBackend& backend_;
};

// With an engine in another process, tool calls wait on it beside the session: a ping
// sent after a call that waits is answered first, and the calls are answered in the
// order they came, each under its deadline.
TEST_F(StdioTransportTest, WithARemoteEngineToolCallsRunBesideTheSession) {
  HeldBackend held;
  ToolContext remote{held, "default"};
  remote.remote = "tcp://127.0.0.1:9";
  remote.remoteDeadline = std::chrono::seconds(30);
  const std::string list =
      R"(,"method":"tools/call","params":{"name":"memory_list","arguments":{}}})";
  ScriptedInput input;
  input.pieces = {R"({"jsonrpc":"2.0","id":1)" + list + "\n",
                  R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                  "\n",
                  R"({"jsonrpc":"2.0","id":3)" + list + "\n"};
  ReleasingOutput output(held);
  ASSERT_TRUE(serveStdio(input, output, remote));
  ASSERT_EQ(output.lines.size(), 3u);
  EXPECT_EQ(output.lines[0], std::string(kPong2) + "\n");
  EXPECT_TRUE(output.lines[1].starts_with(R"({"jsonrpc":"2.0","id":1,"result":)"))
      << output.lines[1];
  EXPECT_TRUE(output.lines[2].starts_with(R"({"jsonrpc":"2.0","id":3,"result":)"))
      << output.lines[2];
  EXPECT_FALSE(held.heldToTheEnd);
  EXPECT_EQ(held.deadlines, (std::vector<bool>{true, true}));
}

constexpr std::string_view kTooLong =
    R"("error":{"code":-32600,"message":"Invalid Request: message longer than 67108864 bytes"}})";

TEST_F(StdioTransportTest, AnOversizedLineIsAnsweredInItsTurnAndReadingGoesOn) {
  LogCapture logs(log::Style::kPlain);
  // The id is in the line's first bytes: its sender hears the refusal.
  LongLineInput input(70'000'000, "tail of the long line\n" + std::string(kPing1) + "\n",
                      R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":")");
  CapturedOutput output;
  ASSERT_TRUE(serveStdio(input, output, context()));
  EXPECT_EQ(output.flushed, R"({"jsonrpc":"2.0","id":"big",)" + std::string(kTooLong) + "\n" +
                                std::string(kPong1) + "\n");
  EXPECT_EQ(logs.count("error(mcp): Rejected an oversized stdio line (> 67108864 bytes)"), 1u);
}

TEST_F(StdioTransportTest, AnOversizedLineCutOffByTheEndIsAnsweredToo) {
  LogCapture logs(log::Style::kPlain);
  LongLineInput input(kStdioLineLimit + 5, "");
  CapturedOutput output;
  ASSERT_TRUE(serveStdio(input, output, context()));
  EXPECT_EQ(output.flushed, R"({"jsonrpc":"2.0","id":null,)" + std::string(kTooLong) + "\n");
  EXPECT_EQ(logs.count("Rejected an oversized stdio line"), 1u);

  // A line of the limit whose newline comes in the read that reaches it is refused too.
  logs.clear();
  const std::string head = R"({"id":5,"p":")";
  LongLineInput exact(kStdioLineLimit - head.size(), "\n" + std::string(kPing1) + "\n", head);
  CapturedOutput refused;
  ASSERT_TRUE(serveStdio(exact, refused, context()));
  EXPECT_EQ(refused.flushed, R"({"jsonrpc":"2.0","id":5,)" + std::string(kTooLong) + "\n" +
                                 std::string(kPong1) + "\n");
  EXPECT_EQ(logs.count("Rejected an oversized stdio line"), 1u);

  // A line just under the limit is still answered (as the parse error it is).
  logs.clear();
  LongLineInput fits(kStdioLineLimit - 1, "\n");
  CapturedOutput second;
  ASSERT_TRUE(serveStdio(fits, second, context()));
  EXPECT_EQ(second.flushed,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
            "\n");
  EXPECT_EQ(logs.count("Rejected an oversized"), 0u);
}

TEST_F(StdioTransportTest, ReadAndWriteFailuresEndIt) {
  LogCapture logs(log::Style::kPlain);
  ScriptedInput input;
  input.pieces = {std::string(kPing1) + "\n"};
  input.failure = Error::InputOutput;
  CapturedOutput output;
  auto served = serveStdio(input, output, context());
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::InputOutput);
  EXPECT_EQ(output.flushed, std::string(kPong1) + "\n");  // answered before the failure
  EXPECT_TRUE(logs.contains("error(mcp): Read error: error.InputOutput"));

  ScriptedInput more;
  more.pieces = {std::string(kPing1) + "\n" + std::string(kPing1) + "\n"};
  CapturedOutput broken;
  broken.failure = Error::BrokenPipe;
  served = serveStdio(more, broken, context());
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Error::BrokenPipe);
}

}  // namespace
}  // namespace korvane::mcp
