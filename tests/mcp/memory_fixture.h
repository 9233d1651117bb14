#pragma once
// A memory database behind the tool dispatch, for the tests of the memory tools: an
// embedded engine with the name and type indexes the program registers, a Backend
// that records what the tools send, can make chosen texts fail and names the store's
// commit marks only when asked to, and calls of tools through the same JSON-RPC
// handling the program uses.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/failure_row.h"
#include "access/local_backend.h"
#include "access/local_engine.h"
#include "base/json_value.h"
#include "engine/storage/registry.h"
#include "mcp/json_rpc.h"
#include "mcp/tool_context.h"
#include "support/temp_dir.h"

namespace korvane::mcp::testing {

// Passes every text to the engine and keeps a copy ("query: " or "execute: " before
// it); a text holding a chosen fragment answers the failure row of a chosen error
// instead of running (execute: runs nothing and reports nothing, as a local
// execute does).
class RecordingBackend final : public access::Backend {
 public:
  explicit RecordingBackend(access::Backend& engine) : engine_(engine) {}

  Result<std::string> query(std::string_view database, std::string_view gremlin) override {
    sent.push_back("query: " + std::string(gremlin));
    if (failing(gremlin)) return access::failureRow(failWith_);
    return engine_.query(database, gremlin);
  }
  Result<void> execute(std::string_view database, std::string_view gremlin) override {
    sent.push_back("execute: " + std::string(gremlin));
    if (failing(gremlin)) return {};
    return engine_.execute(database, gremlin);
  }

  // The engine's mark when `marks` is set; none otherwise, as a backend that cannot
  // tell answers.
  Result<std::optional<access::CommitMark>> commitMark(std::string_view database) override {
    if (!marks) return std::optional<access::CommitMark>();
    return engine_.commitMark(database);
  }

  // The engine's write transaction, its texts recorded and failed as this backend's
  // are; `transactions` counts the ones begun, `commits` the ones committed.
  Result<std::unique_ptr<access::WriteTransaction>> beginWriteTransaction(
      std::string_view database) override {
    auto held = engine_.beginWriteTransaction(database);
    if (!held || !*held) return held;
    ++transactions;
    return std::unique_ptr<access::WriteTransaction>(
        std::make_unique<Recorded>(*this, std::move(*held)));
  }

  // From now on, the `skip`+1-th and later texts holding `fragment` fail with `error`.
  void failWhen(std::string fragment, std::string error, int skip = 0) {
    fragment_ = std::move(fragment);
    failWith_ = std::move(error);
    skip_ = skip;
  }
  void stopFailing() { fragment_.clear(); }

  std::vector<std::string> sent;
  bool marks = false;
  int transactions = 0;
  int commits = 0;

 private:
  class Recorded final : public access::WriteTransaction {
   public:
    Recorded(RecordingBackend& owner, std::unique_ptr<access::WriteTransaction> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    Result<std::string> query(std::string_view database, std::string_view gremlin) override {
      owner_.sent.push_back("query: " + std::string(gremlin));
      if (owner_.failing(gremlin)) return access::failureRow(owner_.failWith_);
      return inner_->query(database, gremlin);
    }
    Result<void> execute(std::string_view database, std::string_view gremlin) override {
      owner_.sent.push_back("execute: " + std::string(gremlin));
      if (owner_.failing(gremlin)) return {};
      return inner_->execute(database, gremlin);
    }
    Result<void> commit() override {
      auto committed = inner_->commit();
      if (committed) ++owner_.commits;
      return committed;
    }

   private:
    RecordingBackend& owner_;
    std::unique_ptr<access::WriteTransaction> inner_;
  };

  bool failing(std::string_view gremlin) {
    if (fragment_.empty() || gremlin.find(fragment_) == std::string_view::npos) return false;
    return skip_-- <= 0;
  }

  access::Backend& engine_;
  std::string fragment_;
  std::string failWith_;
  int skip_ = 0;
};

struct ToolAnswer {
  std::string text;
  bool isError = false;
};

class MemoryToolsTest : public ::testing::Test {
 protected:
  // Layout A where a test needs what only it does (labels that change).
  void open(bool layoutA = false, std::string_view folder = "data") {
    auto engine = access::LocalEngine::open(dir_.str() + "/" + std::string(folder), 256ull << 20);
    ASSERT_TRUE(engine) << errorName(engine.error());
    engine_ = std::move(*engine);
    if (layoutA) engine_->registry().newDatabaseLayout = storage::StorageLayout::kLayoutA;
    for (const char* key : {"type", "name"}) {
      ASSERT_TRUE(engine_->registerVertexIndex("default", key));
    }
    local_ = std::make_unique<access::LocalBackend>(engine_->registry());
    backend_ = std::make_unique<RecordingBackend>(*local_);
    context_ = std::make_unique<ToolContext>(ToolContext{*backend_, "default"});
    context_->wallNanos = [this] { return now_ * 1'000'000'000; };
  }

  void SetUp() override { open(); }

  // The whole reply line of one tools/call.
  std::string callLine(std::string_view tool, std::string_view arguments, int id = 1) {
    const std::string message = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                                ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
                                std::string(tool) + "\",\"arguments\":" + std::string(arguments) +
                                "}}";
    return rawLine(message);
  }

  std::string rawLine(std::string_view message) {
    auto reply = handleRequest(*context_, message);
    if (!reply) {
      auto failed = replyToFailedRequest(message, reply.error());
      return failed ? *failed : std::string("no reply");
    }
    return *reply;
  }

  // The text and error flag of one tools/call, as an MCP client reads them.
  ToolAnswer call(std::string_view tool, std::string_view arguments) {
    const std::string line = callLine(tool, arguments);
    auto parsed = readJson(line, {});
    if (!parsed) {
      ADD_FAILURE() << "reply is not JSON: " << line;
      return {};
    }
    const JsonValue* result = parsed->find("result");
    if (result == nullptr) {
      ADD_FAILURE() << "no tool result: " << line;
      return {};
    }
    return {result->find("content")->items().front().find("text")->asString(),
            result->find("isError")->asBoolean()};
  }

  // The engine's answer to a Gremlin text, bypassing the tools.
  std::string gremlin(std::string_view text) {
    auto result = local_->query("default", text);
    return result ? *result : std::string("FAILED ") + std::string(errorName(result.error()));
  }

  korvane::testing::TempDir dir_;
  std::unique_ptr<access::LocalEngine> engine_;
  std::unique_ptr<access::LocalBackend> local_;
  std::unique_ptr<RecordingBackend> backend_;
  std::unique_ptr<ToolContext> context_;
  std::int64_t now_ = 1'700'000'000;
};

inline bool operator==(const ToolAnswer& a, const ToolAnswer& b) {
  return a.text == b.text && a.isError == b.isError;
}
inline std::ostream& operator<<(std::ostream& out, const ToolAnswer& answer) {
  return out << (answer.isError ? "error " : "") << answer.text;
}

}  // namespace korvane::mcp::testing
