#pragma once

#include <string_view>

namespace korvane::testing {

// Writes all of `text` to the pipe `fd`; false when the reader is gone or the write
// fails. A child that already exited has closed its end: the write then fails with
// EPIPE instead of raising the SIGPIPE that would end the whole test process.
bool writeToPipe(int fd, std::string_view text);

}  // namespace korvane::testing
