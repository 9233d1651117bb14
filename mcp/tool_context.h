#pragma once
// What every tool call works with: the memory database behind its Backend, the
// central server when the program federates, the document-memory context, and the
// wall clock the tools stamp their records with. Built at start-up and shared, read-only, by every
// thread that handles requests.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "access/backend.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"

namespace korvane::mcp {

// Nanoseconds since the Unix epoch on the real-time clock.
std::int64_t realTimeNanos();

struct ToolContext {
  access::Backend& backend;
  // The memory database every Backend call of a tool addresses.
  std::string database;
  // Absent unless the program was started with --central.
  CentralEndpoint* central = nullptr;
  // The document-memory context, or none.
  const DataSources* sources = nullptr;
  // The wall clock; tests set a fixed one.
  std::function<std::int64_t()> wallNanos = realTimeNanos;
  // Set for a peer of --public, which proved only that its certificate chains to the
  // CA: it may call the federation tools and nothing else of the catalogue.
  bool federationOnly = false;
};

// The tools a federationOnly peer may call: federation_save and federation_search.
bool isFederationTool(std::string_view name);

}  // namespace korvane::mcp
