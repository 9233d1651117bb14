// Any bytes as one line of korvanedb-mcp's standard input: read as a JSON-RPC
// message and answered by the tool dispatch over a memory database of its own (the
// embedded engine, with the name and type indexes the program registers). A message
// whose handling fails is answered as the program answers it.
//
// Beyond "nothing may crash", every reply must be one line of JSON that the
// message reader accepts, and every log line must stay one line. logic_prove calls
// are left out: each would start the external solver. The memory is emptied every
// few hundred runs so that the tools do not slow down as their saves pile up.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "base/json_value.h"
#include "base/log.h"
#include "fuzz/fuzz_database.h"
#include "mcp/json_rpc.h"
#include "mcp/tool_context.h"

using namespace korvane;

namespace {

constexpr std::string_view kDatabase = "default";
constexpr int kRunsBetweenResets = 256;

[[noreturn]] void broken(std::string_view what, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

class Memory {
 public:
  Memory() {
    log::setSink([](std::string_view line) {
      if (line.find('\n') != std::string_view::npos) broken("log line of two lines", line);
    });
    auto engine = access::LocalEngine::open(fuzz::scratchFolder() + "/memory", 256ull << 20);
    if (!engine) fuzz::giveUp(errorName(engine.error()));
    engine_ = std::move(*engine);
    for (const char* key : {"type", "name"}) {
      if (!engine_->registerVertexIndex(kDatabase, key)) fuzz::giveUp("no memory indexes");
    }
    backend_ = std::make_unique<access::LocalBackend>(engine_->registry());
    context_ =
        std::make_unique<mcp::ToolContext>(mcp::ToolContext{*backend_, std::string(kDatabase)});
    context_->wallNanos = [] { return std::int64_t{1'700'000'000'000'000'000}; };
  }

  const mcp::ToolContext& context() {
    if (++runs_ % kRunsBetweenResets == 0) (void)backend_->execute(kDatabase, "g.V().drop()");
    return *context_;
  }

 private:
  std::unique_ptr<access::LocalEngine> engine_;
  std::unique_ptr<access::LocalBackend> backend_;
  std::unique_ptr<mcp::ToolContext> context_;
  int runs_ = 0;
};

bool callsSolver(std::string_view message) {
  auto parsed = readJson(message, mcp::kMessageRules);
  if (!parsed) return false;
  const JsonValue* params = parsed->find("params");
  const JsonValue* name = params != nullptr ? params->find("name") : nullptr;
  return name != nullptr && name->isString() && name->asString() == "logic_prove";
}

void checkReply(std::string_view reply) {
  if (reply.empty()) return;
  if (reply.find('\n') != std::string_view::npos) broken("reply of two lines", reply);
  // A reply nests the request's id a level or two deeper than the message did.
  constexpr JsonReadRules kReplyRules{DuplicateMembers::kRefuse, 1024, false, true};
  if (!readJson(reply, kReplyRules)) broken("reply is not JSON", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Memory memory;
  std::string_view message(reinterpret_cast<const char*>(data), size);
  if (callsSolver(message)) return 0;
  const mcp::ToolContext& context = memory.context();
  auto reply = mcp::handleRequest(context, message);
  if (reply) {
    checkReply(*reply);
    return 0;
  }
  mcp::logHandlerError(reply.error());
  auto failed = mcp::replyToFailedRequest(message, reply.error());
  if (failed) checkReply(*failed);
  return 0;
}
