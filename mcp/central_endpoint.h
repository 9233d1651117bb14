#pragma once
// How to reach the central MCP server a --central run federates with. Built once at
// start-up and only read afterwards; each federation call opens its own connection
// from it.

#include <atomic>
#include <cstdint>
#include <string>

namespace korvane::mcp {

struct CentralEndpoint {
  // The --central text as given.
  std::string address;
  // Each federation call takes its JSON-RPC id from here, starting at 1.
  std::atomic<std::uint64_t> nextRequestId{1};
};

}  // namespace korvane::mcp
