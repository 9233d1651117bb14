#pragma once
// An external sort of byte rows into LMDB's default key order (bytewise, a prefix
// first), so that a caller can write them with appends. Rows are held in memory up
// to a bound of rows and of bytes; past it the buffer is sorted and written as a run
// file, and `drain` merges the runs back and hands every row over in order.
//
// Run files live in one scratch folder, made at the first spill. A merge opens at
// most kMaxFanIn runs at once: with more, earlier passes merge groups of them into
// new runs first, so the open files and the read buffers stay bounded whatever the
// size of the input. Every file is removed as soon as it was merged, and the folder
// with what is left when the SortedRuns is destroyed, on every path out.
//
// Run file: the rows in order, each a big-endian 16-bit length and the row's bytes.
// A file that ends inside a row is refused (TruncatedRunFile): no row is ever dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/posix.h"
#include "engine/storage/scratch_folder.h"

namespace korvane::storage {

class SortedRuns {
 public:
  static constexpr std::size_t kMaxRowSize = 0xFFFF;
  static constexpr std::size_t kMaxFanIn = 64;

  struct Limits {
    std::size_t maxRows = 500'000;
    // The buffered rows' bytes and their handles (16 bytes each) together.
    std::size_t maxBytes = std::size_t{64} << 20;
  };

  // Runs go into a new folder "<parent>/<prefix>XXXXXX", or into `exactFolder` when
  // one is given (made by the first spill; PathAlreadyExists when it exists).
  SortedRuns(std::string parent, std::string prefix, Limits limits, std::string exactFolder = {});
  SortedRuns(const SortedRuns&) = delete;
  SortedRuns& operator=(const SortedRuns&) = delete;

  // Adds one row (KeyTooLong past kMaxRowSize), spilling the buffer first when the row
  // would not fit in it.
  Result<void> add(std::string_view row);

  using Sink = std::function<Result<void>(std::string_view row)>;
  // Hands every row added since the last drain to `sink` in ascending order (equal
  // rows in any order) and forgets them; returns how many. A failure of `sink` or of a
  // run file ends it; the rows not handed over are then gone with their files.
  Result<std::uint64_t> drain(const Sink& sink);

  std::size_t buffered() const { return handles_.size(); }
  // Rows of each run spilled so far, in spill order (merge passes not counted).
  const std::vector<std::uint64_t>& spilledRuns() const { return spilledRows_; }
  // The run folder; empty until the first spill and after destruction.
  const std::string& folder() const { return folder_.path(); }

 private:
  struct Handle {
    std::uint64_t prefix;  // the first 8 bytes, big-endian, zero-padded
    std::uint32_t offset;
    std::uint16_t length;
  };
  std::string_view row(const Handle& handle) const {
    return std::string_view(bytes_).substr(handle.offset, handle.length);
  }
  std::size_t memoryUsed() const { return bytes_.size() + handles_.size() * sizeof(Handle); }
  void sortBuffer();
  Result<void> spill();
  // Creates the next run file, opened for writing into `fd`; its name.
  Result<std::string> newRunFile(UniqueFd& fd);
  std::string runPath(std::string_view name) const;
  Result<std::uint64_t> drainUnchecked(const Sink& sink);
  Result<std::uint64_t> mergeInto(const std::vector<std::string>& runs, const Sink& sink);

  std::string parent_;
  std::string prefix_;
  Limits limits_;
  std::string exactFolder_;
  ScratchFolder folder_;
  std::string bytes_;
  std::vector<Handle> handles_;
  std::vector<std::string> runs_;  // file names of the runs not yet merged, oldest first
  std::vector<std::uint64_t> spilledRows_;
  std::uint64_t nextRun_ = 0;
};

}  // namespace korvane::storage
