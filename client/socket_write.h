#pragma once
// The one way the client streams send over a plain socket.

#include <string_view>

#include "base/error.h"

namespace korvane::client {

// Sends every byte of `bytes` on the connected socket `fd`, through interruptions. A
// peer that went away is WriteFailed, not a killed process (MSG_NOSIGNAL), as is any
// other failure to send.
Result<void> sendAll(int fd, std::string_view bytes);

}  // namespace korvane::client
