/*
 * Builds the parts of a backup set and opens the databases they are taken from. Each output goes
 * through an OutputFolder that is already open, so names are resolved against its descriptor and
 * not against a path walked again. Small files are written whole and then committed, while
 * data.mdb is first made in a ScratchFolder inside the destination, narrowed to mode 0600 and only
 * then placed under its final name. Map sizes come from short text files whose faults are skipped,
 * so reading them can raise the caller's fallback but never lower it.
 */
#include "admin/backup_set.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

// Works on the text alone, without asking the file system: "/srv/db/" loses its trailing slash and
// gives "/srv", "/db" gives "/". A bare "db" comes back unchanged, so readMapSizeLock then reads
// the same folder twice, which cannot change its maximum.
std::string parentOf(std::string_view folder) {
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> writeOutput(const OutputFolder& folder, std::string_view name,
                         std::string_view bytes) {
  auto file = OutputFile::createIn(folder, name, ExistingOutput::kReplace);
  if (!file) return fail(file.error());
  KORVANE_TRY_VOID(file->write(bytes));
  // Reached only once every byte has been written; a failed write returns before the commit.
  return file->commit();
}

// A new folder of the copy's own inside `parent` (mode 0700, a name no one else
// holds), removed with whatever is left in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const OutputFolder& parent) : parent_(parent) {}
  // Does nothing unless make() got as far as opening the folder. The file has to go first, because
  // AT_REMOVEDIR removes only an empty directory; after a successful placement there is no
  // data.mdb left and that first unlinkat fails harmlessly.
  ~ScratchFolder() {
    if (!fd_.valid()) return;
    ::unlinkat(fd_.get(), "data.mdb", 0);
    fd_.reset();
    ::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  Result<void> make() {
    std::string path = parent_.throughDescriptor(".data.mdb.XXXXXX");
    // mkdtemp replaces the X characters inside the buffer itself, so the real name can be read
    // only afterwards, from behind the last slash.
    if (::mkdtemp(path.data()) == nullptr) {
      return fail(fileError(errno, "mkdir", parent_.shown(".data.mdb.XXXXXX")));
    }
    name_ = path.substr(path.rfind('/') + 1);
    fd_.reset(
        ::openat(parent_.fd(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid()) {
      // Saved first, since the unlinkat that follows may overwrite errno.
      const int error = errno;
      ::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
      return fail(fileError(error, "open", parent_.shown(name_)));
    }
    return {};
  }
  int fd() const { return fd_.get(); }
  // The path LMDB is given: through the open folder, so it cannot be redirected.
  std::string path() const { return parent_.throughDescriptor(name_); }

 private:
  // Held by reference: the OutputFolder must outlive this object, whose destructor still uses its
  // descriptor.
  const OutputFolder& parent_;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace

Result<std::string> readSmallFile(const std::string& path, std::size_t limit) {
  auto file = readFileBelow(path, limit);
  if (!file) return fail(file.error());
  return std::move(file->text);
}

// " +1_048_576\n" gives 1048576, while "", "+", "_1", "1_" and "1__0" give nothing. Zero is
// accepted as a number.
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
      // Tests for overflow before multiplying. With value 1844674407370955161 a digit 5 still fits
      // and gives UINT64_MAX, while a digit 6 lowers the bound to 1844674407370955160 and is
      // refused.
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

void copyMapSizeLock(std::string_view from, const OutputFolder& to) {
  auto bytes = readSmallFile(std::string(from) + "/map_size.lock", kMapSizeCopyLimit);
  if (!bytes) return;
  (void)writeOutput(to, "map_size.lock", *bytes);
}

Result<void> writeFreshWal(const OutputFolder& folder, storage::StorageLayout layout) {
  const std::uint8_t format = layout == storage::StorageLayout::kLayoutA
                                  ? storage::kWalFormatLayoutA
                                  : storage::kWalFormatLayoutB;
  return writeOutput(folder, "wal.log", storage::encodeWalHeader(format));
}

Result<void> copyDataFile(storage::StorageBackend& store, const OutputFolder& folder) {
  static constexpr char kDataFile[] = "data.mdb";
  // Refuses early, before the cost of a full copy; placeOutput applies the same refusal again,
  // since a data.mdb may have appeared while the copy ran.
  KORVANE_TRY_VOID(checkOutputPath(folder, kDataFile, ExistingOutput::kRefuse));
  // Lives until the function returns, so a failed copy, chmod or placement also has its leftovers
  // removed.
  ScratchFolder scratch(folder);
  KORVANE_TRY_VOID(scratch.make());
  KORVANE_TRY_VOID(store.graph().compactCopy(scratch.path()));
  // LMDB creates it 0666 less the umask; no one else can reach it inside the scratch
  // folder before it is the owner's alone.
  if (::fchmodat(scratch.fd(), kDataFile, 0600, 0) != 0) {
    return fail(fileError(errno, "chmod", folder.shown(kDataFile)));
  }
  return placeOutput(scratch.fd(), kDataFile, folder, kDataFile, ExistingOutput::kRefuse);
}

Result<std::unique_ptr<storage::StorageBackend>> openFolder(std::string_view folder,
                                                            storage::StorageLayout layout,
                                                            std::uint64_t mapSize) {
  // The data file is checked before either store opens it.
  KORVANE_TRY_VOID(storage::checkDataFile(folder));
  storage::OpenOptions options;
  options.folder = std::string(folder);
  options.mapSize = mapSize;
  if (layout == storage::StorageLayout::kLayoutA) return storage::openLayoutA(options);
  return storage::openLayoutB(options);
}

}  // namespace korvane::admin
