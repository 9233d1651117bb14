#pragma once
// Adjacency rows of the Layout B bulk loader. Each edge gives two `LinkRecord`s (an
// out-link under its source, an in-link under its target); the load collects them
// all (storage::SortedRuns: in memory up to a bound, in sorted run files beyond it)
// and `flush` hands them to the caller in ascending key order, so that the whole
// load's links go into b_link_tbl as one ordered run of appends.
//
// Run files live in a new, uniquely named folder inside the database folder, made at
// the first spill, and are removed as soon as they are merged; the folder goes with
// the LinkRuns. A record is sorted as its 25-byte key and its value big-endian (keys
// are unique: the edge counter is part of them).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/sorted_runs.h"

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

class LinkRuns {
 public:
  static constexpr std::string_view kFolderPrefix = "_scratch_runs.";
  static constexpr std::size_t kRecordSize = 33;
  // The memory a load's links may take before they are spilled (each record costs
  // its 33 bytes and a 16-byte handle).
  static constexpr std::size_t kDefaultMemory = std::size_t{128} << 20;

  explicit LinkRuns(std::string databaseFolder, std::size_t maxRecords = SIZE_MAX,
                    std::size_t maxMemory = kDefaultMemory);

  // Adds one record, spilling the buffer first when it is full.
  Result<void> add(const LinkRecord& record);

  using Sink = std::function<Result<void>(std::string_view key, std::uint64_t value)>;
  // Hands every record collected since the last flush to `sink` in ascending key order
  // and forgets them; returns how many. A failure of `sink`, or reading a run, ends it.
  Result<std::uint64_t> flush(const Sink& sink);

  std::size_t buffered() const { return runs_.buffered(); }
  // Run files spilled so far.
  std::uint64_t runsWritten() const { return runs_.spilledRuns().size(); }
  const std::string& runFolder() const { return runs_.folder(); }

 private:
  storage::SortedRuns runs_;
};

}  // namespace korvane::import
