#pragma once
// The POSIX helpers the listeners share (base/posix.h) and their thread stack sizes.

#include <cstddef>

#include "base/posix.h"

namespace korvane::server::net {

using korvane::errorFromSocketErrno;
using korvane::StackThread;
using korvane::UniqueFd;

inline constexpr std::size_t kAcceptThreadStack = 16u * 1024 * 1024;
inline constexpr std::size_t kConnectionThreadStack = 8u * 1024 * 1024;

}  // namespace korvane::server::net
