#pragma once
// Reading a whole small file (settings, profiles, keys, lock files) with a cap on its
// size, so that no file put in the place of one can make a program hold more memory
// than the caller allows.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane {

struct FileContents {
  std::string text;
  mode_t mode = 0;  // the permission bits of the file read
};

// The error of a failed read, and whether it came from opening the file (callers
// that treat a file as optional skip it only when it cannot be opened).
struct FileReadFailure {
  Error error;
  bool whileOpening;
};

// Reads the whole file at `path` when it holds at most `maxBytes` bytes. A longer
// file is FileTooBig, found as it is read (a file that grows meanwhile cannot get
// past the cap); a folder is IsDir; a path holding a NUL byte is BadPathName. Other
// failures carry errorFromFileErrno's name, with a debug line naming the path.
std::expected<FileContents, FileReadFailure> readFileCapped(std::string_view path,
                                                            std::size_t maxBytes);

// readFileCapped for the readers whose limit is the first size refused: a file of
// `limit` bytes or more is StreamTooLong.
Result<FileContents> readFileBelow(std::string_view path, std::size_t limit);

}  // namespace korvane
