#pragma once
// Working folders of loads and index builds. Each is a new folder made inside the
// database folder in one step (mkdtemp, or mkdir of a name the caller chose, which
// must not exist yet), so a folder that exists already is never used; only the
// folders, and the files in them, that this process made are ever removed.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::storage {

class ScratchFolder {
 public:
  ScratchFolder() = default;
  // Makes "<parent>/<prefix>XXXXXX" with a unique suffix.
  static Result<ScratchFolder> make(std::string_view parent, std::string_view prefix);
  // Makes exactly `path`; PathAlreadyExists when something is there already (someone
  // else's folder: never written into, never removed).
  static Result<ScratchFolder> makeExact(std::string_view path);
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ~ScratchFolder() { remove(); }

  const std::string& path() const { return path_; }
  bool made() const { return !path_.empty(); }
  // Names a file this process made in the folder; it is removed with the folder.
  void adopt(std::string fileName) { files_.push_back(std::move(fileName)); }
  // Removes a file adopted earlier (a run file whose records were merged).
  void removeFile(const std::string& fileName);
  // Removes the adopted files and the folder; what is left in it (nothing this
  // process made) keeps the folder in place.
  void remove();

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Folders named "<prefix>..." inside `parent` (left by loads that never finished).
std::vector<std::string> findLeftovers(std::string_view parent, std::string_view prefix);

}  // namespace korvane::storage
