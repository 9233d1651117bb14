#pragma once
// Working folders of a load. Each is a new folder with a unique name made inside the
// database folder in one step (mkdtemp), so a folder that exists already is never
// used; a load removes only the folders, and the files in them, that it made itself.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::import {

class ScratchFolder {
 public:
  ScratchFolder() = default;
  // Makes "<parent>/<prefix>XXXXXX" with a unique suffix.
  static Result<ScratchFolder> make(std::string_view parent, std::string_view prefix);
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ~ScratchFolder() { remove(); }

  const std::string& path() const { return path_; }
  bool made() const { return !path_.empty(); }
  // Names a file this load made in the folder; it is removed with the folder.
  void adopt(std::string fileName) { files_.push_back(std::move(fileName)); }
  // Removes a file adopted earlier (a run file whose records were merged).
  void removeFile(const std::string& fileName);
  // Removes the adopted files and the folder; what is left in it (nothing this load
  // made) keeps the folder in place.
  void remove();

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Folders named "<prefix>..." inside `parent` (left by loads that never finished).
std::vector<std::string> findLeftovers(std::string_view parent, std::string_view prefix);

}  // namespace korvane::import
