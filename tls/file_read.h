#pragma once
// Reads a whole certificate or key file, bounded in size.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::tls {

struct FileText {
  std::string text;
  mode_t mode = 0;  // permission bits of the file read
};

// Errors: FileNotFound, AccessDenied, IsDir, InputOutput, StreamTooLong (a file of
// `limit` bytes or more).
Result<FileText> readFileBounded(std::string_view path, std::size_t limit);

}  // namespace korvane::tls
