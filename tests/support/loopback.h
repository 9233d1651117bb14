#pragma once
// TCP on the loopback address for tests that play a peer of a server.

#include <cstdint>

namespace korvane::testing {

// A socket (close-on-exec) connected to 127.0.0.1:`port`; -1 when the connection
// fails.
int connectLoopback(std::uint16_t port);

// A TCP port of 127.0.0.1 that nothing is bound to at the moment of the call.
std::uint16_t freeLoopbackPort();

}  // namespace korvane::testing
