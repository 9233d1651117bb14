#pragma once
// Layout B property indexes: the build that rewrites the whole index table of one
// element kind from its property rows. (Every index match is checked against the live
// value with property_match.h.)
//
// The build runs in the caller's write transaction; its rows are not logged (every
// server builds its own). It sorts its rows with SortedRuns: in memory and, past
// `runRows`, through sorted runs spilled into files that it merges back; run files
// live in a new, uniquely named folder inside the database folder, and the build
// removes only the files and the folder it made.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/property_match.h"
#include "engine/storage/property_value.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_b {

class LayoutBStore;

// LMDB's default key order: bytewise, a prefix first. True when `a` sorts before `b`.
bool compareIndexRows(std::string_view a, std::string_view b);

struct IndexBuildOptions {
  static constexpr std::size_t kDefaultRunRows = 500'000;
  static constexpr std::uint64_t kDefaultProgressEvery = 100'000;

  // Rows buffered before a sorted run is spilled to a file (sooner when they take
  // SortedRuns' default memory bound).
  std::size_t runRows = kDefaultRunRows;
  // Progress lines every this many scanned (and written) rows, when logging.
  std::uint64_t progressEvery = kDefaultProgressEvery;
  bool logProgress = false;
  // Where runs are spilled. Empty: a new, uniquely named folder inside the database
  // folder. A folder given here must not exist yet (PathAlreadyExists).
  std::string runDirectory;
};

struct IndexBuildStats {
  std::uint64_t scanned = 0;  // property rows read
  std::uint64_t queued = 0;   // index rows produced
  std::uint64_t written = 0;  // index rows written (equal to queued)
  // Rows of each run file, in spill order; the last one is spilled before the merge.
  std::vector<std::uint64_t> runRows;
  std::size_t runsSpilledDuringScan = 0;
  // The run folder the build made (removed again), empty when nothing was spilled.
  std::string runDirectory;
};

// Rewrites the index table of `kind` (b_v_idx or b_e_idx) from the property rows of
// every indexed key of that kind. Without any index of the kind the table is only
// emptied. Errors leave the LMDB changes to the caller's abort.
Result<IndexBuildStats> buildIndex(LayoutBStore& store, Transaction txn, ElementKind kind,
                                   const IndexBuildOptions& options = {});

}  // namespace korvane::storage::layout_b
