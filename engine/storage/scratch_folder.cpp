/*
 * Working folders that clean up after themselves: an object owns one directory and the list of
 * files adopted into it, and its destructor deletes both. An empty path means nothing is owned,
 * the state shared by default-constructed, moved-from and already removed objects. A separate
 * search lists entries of a parent by name prefix, whether or not an object owns them.
 */
#include "engine/storage/scratch_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/posix.h"
#include "base/str_cat.h"
#include "engine/storage/wal_file.h"

namespace korvane::storage {

Result<ScratchFolder> ScratchFolder::make(std::string_view parent, std::string_view prefix) {
  std::string pattern = strCat(parent, "/", prefix, "XXXXXX");
  // mkdtemp replaces the six X characters inside the buffer, so on success pattern already holds
  // the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errorFromFileErrno(errno));
  ScratchFolder folder;
  folder.path_ = std::move(pattern);
  return folder;
}

Result<ScratchFolder> ScratchFolder::makeExact(std::string_view path) {
  std::string exact(path);
  if (::mkdir(exact.c_str(), 0700) != 0) {
    if (errno == EEXIST) return fail(Error::PathAlreadyExists);
    return fail(errorFromFileErrno(errno));
  }
  ScratchFolder folder;
  folder.path_ = std::move(exact);
  return folder;
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), files_(std::move(other.files_)) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  // The folder held until now is removed before path_ is overwritten, and the check keeps a
  // self-move from deleting its own folder.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    files_ = std::move(other.files_);
  }
  return *this;
}

void ScratchFolder::removeFile(const std::string& fileName) {
  auto found = std::find(files_.begin(), files_.end(), fileName);
  if (found == files_.end()) return;
  ::unlink(strCat(path_, "/", fileName).c_str());
  files_.erase(found);
}

void ScratchFolder::remove() {
  if (path_.empty()) return;
  // Files go before the folder because rmdir only takes an empty directory.
  for (const std::string& file : files_) ::unlink(strCat(path_, "/", file).c_str());
  files_.clear();
  ::rmdir(path_.c_str());
  path_.clear();
}

std::vector<std::string> findLeftovers(std::string_view parent, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  // A parent that cannot be read sets ec and ends the loop, so the result is empty or holds what
  // was found before the error.
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace korvane::storage
