#pragma once
// How to reach the central MCP server a --central run federates with. Built once at
// start-up and only read afterwards; each federation call opens its own connection
// from it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tls/tls_context.h"

namespace korvane::mcp {

// The largest answer body a federation call takes; a longer one is refused before
// anything is allocated for it.
inline constexpr std::size_t kMaxCentralAnswer = 64u * 1024 * 1024;

// What memory_fetch reads of one answer of federation_search; the central server sizes
// its pages of whole bodies to fit it.
inline constexpr std::size_t kMaxFetchAnswerBytes = 4u << 20;

struct CentralEndpoint {
  // The --central text as given.
  std::string address;
  // The own certificate and key and the CA bundle the central server's certificate
  // must chain to; none: the link is plain TCP.
  std::shared_ptr<const tls::TlsClientContext> tls;
  // Each federation call takes its JSON-RPC id from here, starting at 1.
  std::atomic<std::uint64_t> nextRequestId{1};
  // The time one call may take, from connecting to the last byte of the answer.
  std::chrono::milliseconds callTimeout{30000};
  std::size_t maxAnswerBytes = kMaxCentralAnswer;
};

}  // namespace korvane::mcp
