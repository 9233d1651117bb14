#pragma once
// Reading a document file of a chosen folder: resolved to its canonical path, checked
// to lie in a chosen folder and to be a regular file of a supported kind, and read
// with its size checked before any byte is read, so no file beyond the limit is ever
// taken into memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::mcp::documents {

// An embedding host's PDF text extractor: takes the NUL-terminated canonical path and
// stores the length of the text it returns, a buffer of the C heap (released with
// free), or returns null when it cannot read the file.
using PdfTextExtractor = char* (*)(const char* path, std::uint64_t* length);

// A file must be smaller than this.
inline constexpr std::uint64_t kDocumentFileLimit = 2'097'152;
// The text a PDF extractor gives may be this long.
inline constexpr std::uint64_t kPdfTextLimit = 12'582'912;

struct DocumentFile {
  std::string path;  // canonical
  std::string text;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // whole seconds since the Unix epoch
  bool light = false;
  bool pdf = false;
};

// Errors: FileNotFound (the path does not resolve, or its metadata cannot be read),
// NotInAChosenFolder, NotAFile, UnsupportedFileType, FileTooLarge, FileNotReadable.
Result<DocumentFile> loadDocumentFile(const std::vector<std::string>& folders,
                                      std::string_view path, PdfTextExtractor pdf);

// Modification time of a stat record in whole seconds since the Unix epoch.
std::int64_t wholeSeconds(std::int64_t seconds, long nanoseconds);

}  // namespace korvane::mcp::documents
