#pragma once
// What every tool call works with: the memory database behind its Backend, the
// central server when the program federates, the document-memory context, and the
// wall clock the tools stamp their records with. Built at start-up and shared, read-only, by every
// thread that handles requests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "access/backend.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"
#include "mcp/reply_limits.h"

namespace korvane::mcp {

// The tools' wall clock: nanoseconds since the Unix epoch on the real-time clock.
//
// A test hook: while the environment names an instant in KORVANE_TEST_FIXED_NOW_MS
// (decimal milliseconds since the epoch), every reading is that instant, so that tests that run a
// call in two places (a tool and the C library, a local engine and --remote) can compare the
// replies byte for byte although last_accessed and the hotness score move with the clock. The clock
// only stamps records and ages them for ranking; no login, right, limit or deadline reads it, so a
// fixed instant changes what a reply says about time and nothing that guards access.
// Any other text in the variable leaves the real clock.
std::int64_t toolWallNanos();

struct ToolContext {
  access::Backend& backend;
  // The memory database every Backend call of a tool addresses.
  std::string database;
  // Absent unless the program was started with --central.
  CentralEndpoint* central = nullptr;
  // The document-memory context, or none.
  const DataSources* sources = nullptr;
  // The wall clock; tests set a fixed one.
  std::function<std::int64_t()> wallNanos = toolWallNanos;
  // Set for a peer of --public, which proved only that its certificate chains to the
  // CA: it may call the federation tools and nothing else of the catalogue.
  bool federationOnly = false;
  // How large replies are made.
  ReplyLimits replies{};
  // With --remote: the engine's address and how long one request to it may take, for
  // the reply that names it when it did not answer in time. Empty otherwise.
  std::string remote{};
  std::chrono::milliseconds remoteDeadline{0};
};

// `context` with its clock read once, now, for one tool call: every stamp and age the
// call writes or reads is taken at that one instant, so that two records saved by one
// call never fall in two seconds, and a reply never ages its rows against two nows.
ToolContext atOneInstant(const ToolContext& context);

// `context` whose Backend calls go to `backend` (a write transaction of the memory
// database, say); everything else is the same.
ToolContext throughBackend(const ToolContext& context, access::Backend& backend);

// The tools a federationOnly peer may call: federation_save and federation_search.
bool isFederationTool(std::string_view name);

}  // namespace korvane::mcp
