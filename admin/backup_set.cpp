#include "admin/backup_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/file_read.h"
#include "base/posix.h"
#include "engine/storage/database_files.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal_file.h"
#include "engine/storage/wal_format.h"

namespace korvane::admin {
namespace {

constexpr std::size_t kMapSizeReadLimit = 64;
constexpr std::size_t kMapSizeCopyLimit = 1 << 20;

std::string parentOf(std::string_view folder) {
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> writeFile(const std::string& path, std::string_view bytes, bool sync) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fileError(errno, "create", path));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError(errno, "write", path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (sync && ::fsync(fd.get()) != 0) return fail(fileError(errno, "fsync", path));
  return fd.close();
}

}  // namespace

Result<std::string> readSmallFile(const std::string& path, std::size_t limit) {
  auto file = readFileBelow(path, limit);
  if (!file) return fail(file.error());
  return std::move(file->text);
}

std::optional<std::uint64_t> parseMapSizeText(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint64_t value = 0;
  char previous = 0;
  for (char c : text) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  return value;
}

std::uint64_t readMapSizeLock(std::string_view folder, std::uint64_t fallback) {
  std::uint64_t result = fallback;
  for (const std::string& dir : {std::string(folder), parentOf(folder)}) {
    auto text = readSmallFile(dir + "/map_size.lock", kMapSizeReadLimit);
    if (!text) continue;
    if (auto size = parseMapSizeText(*text); size && *size > result) result = *size;
  }
  return result;
}

void copyMapSizeLock(std::string_view from, std::string_view to) {
  auto bytes = readSmallFile(std::string(from) + "/map_size.lock", kMapSizeCopyLimit);
  if (!bytes) return;
  (void)writeFile(std::string(to) + "/map_size.lock", *bytes, /*sync=*/false);
}

Result<void> writeFreshWal(std::string_view folder, storage::StorageLayout layout) {
  const std::uint8_t format = layout == storage::StorageLayout::kLayoutA
                                  ? storage::kWalFormatLayoutA
                                  : storage::kWalFormatLayoutB;
  return writeFile(std::string(folder) + "/wal.log", storage::encodeWalHeader(format),
                   /*sync=*/true);
}

Result<std::unique_ptr<storage::StorageBackend>> openFolder(std::string_view folder,
                                                            storage::StorageLayout layout,
                                                            std::uint64_t mapSize) {
  auto claim = storage::FolderClaim::take(folder);
  if (!claim) return fail(claim.error());
  storage::OpenOptions options;
  options.folder = std::string(folder);
  options.mapSize = mapSize;
  options.claim = std::make_shared<storage::FolderClaim>(std::move(*claim));
  KORVANE_TRY_VOID(storage::checkDataFile(folder, *options.claim));
  if (layout == storage::StorageLayout::kLayoutA) return storage::openLayoutA(options);
  return storage::openLayoutB(options);
}

}  // namespace korvane::admin
