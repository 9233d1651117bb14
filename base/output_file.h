#pragma once
// Files and folders written at a path a user named (an export, a backup set), made so
// that nothing another user placed at that path beforehand can redirect the bytes or
// receive them. A name in a folder others can write to (/tmp, a shared folder) may
// already be a symbolic link to a victim file, a second hard link of one, a FIFO whose
// reader takes the dump, or a device; writing through such a name would overwrite the
// victim or hand the data over.
//
// So output is never written through its final name: the file is created new beside
// it (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600 whatever the umask), written, synced,
// and renamed into place, which replaces the name itself and never what it pointed
// at. What already sits at the final name is checked first, so a refused output
// writes nothing at all:
//
//   nothing                                 written
//   a regular file with one link            replaced (ExistingOutput::kReplace) or
//                                           refused with PathAlreadyExists (kRefuse)
//   a symbolic link, dangling or not        OutputPathIsLink
//   a regular file with more than one link  OutputPathIsLink
//   a folder                                IsDir
//   a FIFO, device or socket                NotARegularFile
//
// A refusal is logged once (scope "output") with the path and what was found there.
// The folders on the way to the output are followed as they are; the final name of
// an output folder must be a folder itself, not a link to one.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"

namespace korvane {

enum class ExistingOutput {
  kReplace,  // a regular file of one link at the path is replaced
  kRefuse,   // anything at the path is refused
};

// A folder that output goes into, held open, so that what is made in it stays in it
// whatever later happens to its path.
class OutputFolder {
 public:
  // The folder at `path`. With `create`, a missing folder is made (mode 0700 whatever
  // the umask), and so are its missing parents. Errors: OutputPathIsLink (a symbolic
  // link at `path`), NotDir (something else than a folder), FileNotFound (missing,
  // without `create`), and those of mkdir and open (AccessDenied, ...).
  static Result<OutputFolder> open(std::string_view path, bool create);
  // The folder that holds the file at `path` ("." for a bare name), followed as it is.
  static Result<OutputFolder> holding(std::string_view path);
  // A folder the caller opened itself (by a walk of its own); `path` is for messages.
  static OutputFolder adopt(UniqueFd fd, std::string path) {
    return OutputFolder(std::move(fd), std::move(path));
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The path of `name` inside the folder as the user wrote it (for messages).
  std::string shown(std::string_view name) const;
  // A path that reaches `name` inside this folder through the open descriptor
  // (/proc/self/fd/N/name), for library calls that take nothing but a path.
  std::string throughDescriptor(std::string_view name) const;

 private:
  OutputFolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// Checks what is at `name` in `folder` against the table above.
Result<void> checkOutputPath(const OutputFolder& folder, std::string_view name,
                             ExistingOutput existing);

// Moves the file `fromName` of folder descriptor `fromDir` to `name` in `folder`,
// after checkOutputPath; with kRefuse the move never replaces anything that appeared
// meanwhile (PathAlreadyExists). The folder is synced after the move.
Result<void> placeOutput(int fromDir, std::string_view fromName, const OutputFolder& folder,
                         std::string_view name, ExistingOutput existing);

// One output file: created beside its final name by create, given that name by
// commit. Destroying one that was not committed removes what was written.
class OutputFile {
 public:
  // The file at `path`. Errors: those of checkOutputPath and OutputFolder::holding,
  // IsDir for a path that ends in "/", ".", or "..", and those of creating the file.
  static Result<OutputFile> create(std::string_view path, ExistingOutput existing);
  // The file `name` (one component) in `folder`, which must outlive it.
  static Result<OutputFile> createIn(const OutputFolder& folder, std::string_view name,
                                     ExistingOutput existing);
  // The same, the file keeping the folder.
  static Result<OutputFile> createIn(OutputFolder&& folder, std::string_view name,
                                     ExistingOutput existing);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_.get(); }
  // Writes all of `bytes`.
  Result<void> write(std::string_view bytes);
  // Syncs and closes the file, then renames it to its final name (placeOutput).
  Result<void> commit();

 private:
  OutputFile() = default;
  void discard();

  std::unique_ptr<OutputFolder> owned_;  // the folder create opened
  const OutputFolder* folder_ = nullptr;
  std::string name_;
  std::string temporary_;  // empty once placed or removed
  UniqueFd fd_;
  ExistingOutput existing_ = ExistingOutput::kRefuse;
};

}  // namespace korvane
