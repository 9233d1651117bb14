#pragma once
// The POSIX helpers the listeners share (base/posix.h) and their thread stack sizes.

#include <arpa/inet.h>

#include <cstddef>

#include "base/posix.h"

namespace korvane::server::net {

using korvane::errorFromSocketErrno;
using korvane::StackThread;
using korvane::UniqueFd;

// 127.0.0.0/8.
inline bool isLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

inline constexpr std::size_t kAcceptThreadStack = 16u * 1024 * 1024;
inline constexpr std::size_t kConnectionThreadStack = 8u * 1024 * 1024;

}  // namespace korvane::server::net
