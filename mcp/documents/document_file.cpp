#include "mcp/documents/document_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/posix.h"
#include "base/utf8.h"
#include "mcp/documents/chosen_folders.h"

namespace korvane::mcp::documents {

namespace {

// Whether the open descriptor is the file at `path`: a folder on the way may have
// been swapped for a link between resolving the path and opening it. Where the
// system cannot say (no /proc), the open stands.
bool opensPath(int fd, std::string_view path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(path.size() + 2, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return true;
  return static_cast<std::size_t>(n) == path.size() && target.compare(0, path.size(), path) == 0;
}

Result<std::string> readPdfText(PdfTextExtractor pdf, const std::string& path) {
  std::uint64_t length = 0;
  std::unique_ptr<char, decltype(&::free)> text(pdf(path.c_str(), &length), &::free);
  if (!text) return fail(Error::FileNotReadable);
  if (length > kPdfTextLimit) return fail(Error::FileTooLarge);
  std::string out(text.get(), static_cast<std::size_t>(length));
  if (!isValidUtf8(out)) return fail(Error::FileNotReadable);
  return out;
}

// Reads the whole file, which must be smaller than kDocumentFileLimit: its size is
// checked before the first read, and the read stops as soon as a file that grew
// reaches the limit. `info` receives the metadata as of the end of the read.
Result<std::string> readBounded(const std::string& path, struct stat& info) {
  // O_NONBLOCK: a FIFO put in the file's place must not stall the call.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) return fail(errno == ENOENT ? Error::FileNotFound : Error::FileNotReadable);
  if (::fstat(file.get(), &info) != 0) return fail(Error::FileNotFound);
  if (!S_ISREG(info.st_mode)) return fail(Error::NotAFile);
  if (!opensPath(file.get(), path)) return fail(Error::NotInAChosenFolder);
  if (static_cast<std::uint64_t>(info.st_size) >= kDocumentFileLimit) {
    return fail(Error::FileTooLarge);
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::FileNotReadable);
    }
    if (text.size() + static_cast<std::size_t>(n) >= kDocumentFileLimit) {
      return fail(Error::FileTooLarge);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (::fstat(file.get(), &info) != 0) return fail(Error::FileNotFound);
  return text;
}

}  // namespace

std::int64_t wholeSeconds(std::int64_t seconds, long nanoseconds) {
  // The time as nanoseconds divided by 10^9, truncated toward zero.
  if (seconds < 0 && nanoseconds > 0) return seconds + 1;
  return seconds;
}

Result<DocumentFile> loadDocumentFile(const std::vector<std::string>& folders,
                                      std::string_view path, PdfTextExtractor pdf) {
  auto canonical = canonicalPath(path);
  if (!canonical) return fail(Error::FileNotFound);
  DocumentFile out;
  out.path = std::move(*canonical);
  if (!isInChosenFolder(folders, out.path, &out.light)) return fail(Error::NotInAChosenFolder);
  struct stat info{};
  if (::stat(out.path.c_str(), &info) != 0) return fail(Error::FileNotFound);
  if (!S_ISREG(info.st_mode)) return fail(Error::NotAFile);
  if (!isSupportedDocumentFile(out.path, pdf != nullptr)) return fail(Error::UnsupportedFileType);
  out.pdf = isPdfPath(out.path);
  if (out.pdf) {
    auto text = readPdfText(pdf, out.path);
    if (!text) return fail(text.error());
    out.text = std::move(*text);
    if (::stat(out.path.c_str(), &info) != 0) return fail(Error::FileNotFound);
  } else {
    auto text = readBounded(out.path, info);
    if (!text) return fail(text.error());
    out.text = std::move(*text);
  }
  out.size = static_cast<std::int64_t>(info.st_size);
  out.modified = wholeSeconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  return out;
}

}  // namespace korvane::mcp::documents
