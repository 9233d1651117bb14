#pragma once
// Adjacency rows of the Layout B bulk loader. Each edge gives two `LinkRecord`s (an
// out-link under its source, an in-link under its target); they are held in memory
// up to a bound and spilled beyond it as sorted run files, and `flush` hands every
// collected record to the caller in ascending key order, merging the runs, so that
// the caller can append them to b_link_tbl in one ordered pass.
//
// Run files live in a new, uniquely named folder inside the database folder, made
// at the first spill; a merged run file is removed at once, and the folder with what
// is left of this load's files when the LinkRuns is destroyed.
//
// Run file: 33-byte records in key order, no header: the 25-byte link key, then the
// value as a big-endian 64-bit number. A file that ends inside a record is refused
// (TruncatedRunFile): no record is ever dropped.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "import/scratch_folder.h"

namespace korvane::import {

struct LinkRecord {
  std::uint64_t value = 0;  // the bits of the edge weight as a double; 0 without one
  std::array<char, 25> key{};
};

// The b_link_tbl key: vertex (8), direction (1 out, 2 in), edge label id (2), other
// vertex (8), edge counter (6), all big-endian.
LinkRecord makeLinkRecord(std::uint64_t vertexId, std::uint8_t direction, std::uint16_t labelId,
                          std::uint64_t otherVertexId, std::uint64_t counter, std::uint64_t value);

// Bytewise key order (the value plays no part).
bool compareLinkRecords(const LinkRecord& a, const LinkRecord& b);

// The row value of a link: the weight's 8 bytes little-endian, or nothing for a
// weight of 0.0 or -0.0 (a NaN is a weight).
std::string_view linkRowValue(std::uint64_t weightBits, char (&buffer)[8]);

class LinkRuns {
 public:
  static constexpr std::size_t kDefaultMaxBuffered = 500000;
  static constexpr std::string_view kFolderPrefix = "_scratch_runs.";
  static constexpr std::size_t kRecordSize = 33;

  LinkRuns(std::string databaseFolder, std::size_t maxBuffered = kDefaultMaxBuffered)
      : databaseFolder_(std::move(databaseFolder)), maxBuffered_(maxBuffered) {}

  // Adds one record, spilling the buffer first when it is full.
  Result<void> add(const LinkRecord& record);

  using Sink = std::function<Result<void>(std::string_view key, std::uint64_t value)>;
  // Hands every record collected since the last flush to `sink` in ascending key order
  // and forgets them; returns how many. A failure of `sink`, or reading a run, ends it.
  Result<std::uint64_t> flush(const Sink& sink);

  std::size_t buffered() const { return buffer_.size(); }
  // Run files written so far (merged ones included).
  std::uint64_t runsWritten() const { return nextRun_; }
  const std::string& runFolder() const { return folder_.path(); }

 private:
  Result<void> spill();

  std::string databaseFolder_;
  std::size_t maxBuffered_;
  std::vector<LinkRecord> buffer_;
  ScratchFolder folder_;
  std::vector<std::string> runs_;  // file names of the runs not yet merged
  std::uint64_t nextRun_ = 0;
};

}  // namespace korvane::import
