#pragma once
// Small whole-file reads for the settings files (".env" and the fleet file).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace korvane::server::settings {

// The error of a failed read, and whether it came from opening the file (callers
// that treat a file as optional skip it only when it cannot be opened).
struct FileReadFailure {
  Error error;
  bool whileOpening;
};

// Reads the whole file when it holds at most `maxBytes` bytes; a longer file is
// FileTooBig. Failures carry the file system's error name (FileNotFound,
// AccessDenied, IsDir, ...).
std::expected<std::string, FileReadFailure> readCappedFile(const std::filesystem::path& path,
                                                           std::size_t maxBytes);

// The error name for an errno value of a file operation.
Error errorFromErrno(int errnoValue);

}  // namespace korvane::server::settings
