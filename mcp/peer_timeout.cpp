/*
 * Builds the message for a tool call that timed out, naming the peer it waited on and its deadline
 * from the context. The central server is considered first, then the remote engine, and with
 * neither there is no text.
 */
#include "mcp/peer_timeout.h"

#include <chrono>

#include "base/str_cat.h"

namespace korvane::mcp {

namespace {

// Whole seconds, rounded up so that a deadline under one second is not called 0 s.
std::int64_t seconds(std::chrono::milliseconds within) { return (within.count() + 999) / 1000; }

}  // namespace

std::optional<std::string> peerTimeoutText(const ToolContext& context, std::string_view tool) {
  if ((tool == "memory_fetch" || tool == "memory_share") && context.central != nullptr) {
    // The deadline is rounded up to whole seconds: 1500 ms reads as 2 s.
    return strCat("Timeout: the central server ", context.central->address,
                  " (--central) did not answer within ", seconds(context.central->callTimeout),
                  " s; check that it runs and is reachable, then call again.");
  }
  // The two central tools also arrive here when no central server is set.
  if (!context.remote.empty()) {
    return strCat("Timeout: the engine at ", context.remote, " (--remote) did not answer within ",
                  seconds(context.remoteDeadline),
                  " s; check that it runs and is not overloaded, then call again.");
  }
  return std::nullopt;
}

}  // namespace korvane::mcp
