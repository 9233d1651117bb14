#pragma once
// The last-error texts of the C entries that report failures by name: the client
// connections' (one per thread, 96 bytes) and the hosted MCP endpoint's start (one per
// process, 64 bytes). The in-process server keeps its own (in_process_server.h). A
// longer text is cut; every error name fits whole. The getters return buffers that
// live as long as the process (or the thread) and are never released.

#include <string_view>

namespace korvane::access {

inline constexpr std::size_t kClientLastErrorCapacity = 96;
inline constexpr std::size_t kEndpointLastErrorCapacity = 64;

void setClientLastError(std::string_view text);
const char* clientLastError();

void setEndpointLastError(std::string_view text);
const char* endpointLastError();

}  // namespace korvane::access
