// Any bytes as what a TESK client sends on one connection: cut into frames as they
// arrive (in pieces whose size the first byte chooses) and each frame answered by the
// dispatcher, for a client logged in with READ on the fuzz database. Framing faults
// must end the connection, everything else must be answered; nothing may crash.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_database.h"
#include "server/tesk/tesk_connection.h"
#include "server/tesk/tesk_dispatch.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::FuzzDatabase& database = fuzz::fuzzDatabase();
  static std::atomic<bool> running{true};
  server::tesk::TeskServerContext context;
  context.registry = &database.registry;
  context.defaultDatabase = database.name;
  context.running = &running;
  context.tuning = &database.tuning;

  server::tesk::TeskSession session(context);
  session.auth =
      server::net::ConnectionAuth{storage::kCapabilityRead, server::net::AuthState::kAuthenticated};
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  server::tesk::TeskFrameAssembler assembler;
  while (!input.empty()) {
    std::string_view chunk = input.substr(0, std::min(piece, input.size()));
    input.remove_prefix(chunk.size());
    while (!chunk.empty()) {
      auto status = assembler.feed(chunk);
      if (status == server::tesk::TeskFrameAssembler::Status::kViolation) return 0;
      if (status == server::tesk::TeskFrameAssembler::Status::kNeedMore) break;
      server::tesk::ReplyBuffer replies;
      auto action = server::tesk::dispatchMessage(session, context, assembler.frame(), replies);
      if (action != server::tesk::DispatchAction::kKeep) return 0;
    }
  }
  return 0;
}
