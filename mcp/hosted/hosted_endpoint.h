#pragma once
// The hosted MCP endpoint of the embedding library: the HTTP MCP transport in guarded
// mode (loopback only, a bearer token, the desktop host's tool set) on a thread of the
// host's process, over an environment the host has open. One runs per process at
// most; its owner environment must stay open until it is stopped (korvanedb_close
// stops it first).
//
// Stopping never hangs: the transport looks at its stop flag at least every 100 ms,
// also while a connection waits for a peer that sends nothing.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {
class Registry;
}

namespace korvane::mcp::hosted {

// The result codes of korvanedb_mcp_start.
enum class EndpointCode : int {
  kStarted = 0,
  kRunningHere = 1,
  kInvalidArguments = 2,
  kNotStarted = 3,
  kRunningElsewhere = 5,
};

inline constexpr std::size_t kMinEndpointToken = 16;
inline constexpr std::chrono::milliseconds kEndpointStartWait{10'000};
// The workspace setting keeps at most this many bytes.
inline constexpr std::size_t kWorkspaceCapacity = 127;

// One entry per line: each line trimmed of spaces, tabs and carriage returns at both
// ends, empty ones dropped, the rest in order.
std::vector<std::string> splitEntryLines(std::string_view text);

// Starts the endpoint over `registry` and waits until it listens (at most
// `startWait`). `sources` and `folders` hold one entry per line. Codes: kInvalidArguments
// (no registry, port 0, a token shorter than 16 bytes or holding a space or another
// byte that is no visible ASCII character, named EndpointTokenRefused in the last
// error, or a database name that
// checkDatabaseName refuses, whose error name then becomes the endpoint's last error),
// kRunningHere / kRunningElsewhere (an endpoint runs already; nothing changes),
// kNotStarted (the endpoint's last error names the transport's failure,
// "StartTimeout", or is empty after a shortage of memory or a thread that could not
// start).
EndpointCode startHostedEndpoint(storage::Registry* registry, std::string_view database,
                                 std::string_view sources, std::string_view folders,
                                 std::uint16_t port, std::string_view token,
                                 std::chrono::milliseconds startWait = kEndpointStartWait);

// Stops the endpoint of `registry` and waits for its thread; whether one ran.
bool stopHostedEndpoint(storage::Registry* registry);

// Whether the endpoint of `registry` listens.
bool hostedEndpointRunning(storage::Registry* registry);

// The workspace name the next endpoint starts with (its first 127 bytes, cut back to
// the start of a character).
void setHostedWorkspace(std::string_view workspace);

}  // namespace korvane::mcp::hosted
