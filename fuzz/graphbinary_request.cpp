// Any bytes as one WebSocket message to the Gremlin endpoint: a GraphBinary request
// (or a TESK frame carried in one) from a client logged in with READ on the fuzz
// database. Every request gets its answer; nothing may crash.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_database.h"
#include "server/tesk/tesk_dispatch.h"
#include "server/ws/ws_gremlin.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzDatabase& database = fuzz::fuzzDatabase();
  static std::atomic<bool> running{true};
  server::tesk::TeskServerContext context;
  context.registry = &database.registry;
  context.defaultDatabase = database.name;
  context.running = &running;
  context.tuning = &database.tuning;

  server::ws::WsGremlinSession session(context);
  session.tesk.auth =
      server::net::ConnectionAuth{storage::kCapabilityRead, server::net::AuthState::kAuthenticated};
  server::tesk::ReplyBuffer replies;
  std::string_view message(reinterpret_cast<const char*>(data), size);
  (void)server::ws::handleWebSocketMessage(session, context, message, replies);
  return 0;
}
