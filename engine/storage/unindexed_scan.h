#pragma once
// The bound of a key lookup that has no index to use and reads vertex after vertex:
// at most maxScanRows() vertices, and nothing past the request's deadline. Both
// layouts' findVertexByKey go by it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/deadline.h"

namespace korvane::storage {

// KORVANEDB_MAX_SCAN_ROWS, read once per process (space, tab, CR and LF around it
// are ignored); 0 means no cap; missing or unreadable: 2,000,000. Tests may override
// it.
std::uint64_t maxScanRows();
void overrideMaxScanRows(std::optional<std::uint64_t> rows);

class UnindexedScanBudget {
 public:
  UnindexedScanBudget(std::string_view key, Deadline deadline);

  // Counts one more vertex about to be examined. UnindexedScanBudgetExceeded (logged
  // with the key and the cap) when the cap is reached; TraversalTimeout (logged) when
  // the deadline has passed.
  Result<void> take();

 private:
  std::string key_;
  Deadline deadline_;
  std::uint64_t cap_;
  std::uint64_t examined_ = 0;
};

}  // namespace korvane::storage
