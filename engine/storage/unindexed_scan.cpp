/*
 * Limits a vertex-by-vertex key lookup by row count and by time. A budget fixes its cap when it is
 * constructed, from the test override or the environment variable, and the scan calls `take`
 * before it examines a vertex. A failed `take` must end the lookup.
 */
#include "engine/storage/unindexed_scan.h"

#include <charconv>
#include <cstdlib>

#include "base/log.h"
#include "base/log_scopes.h"

namespace korvane::storage {

namespace {
constexpr std::uint64_t kDefaultMaxScanRows = 2'000'000;
// The clock is read once per this many vertices.
constexpr std::uint64_t kRowsPerClockRead = 256;

std::optional<std::uint64_t>& scanRowsOverride() {
  static std::optional<std::uint64_t> rows;
  return rows;
}

std::uint64_t readMaxScanRows() {
  const char* raw = std::getenv("KORVANEDB_MAX_SCAN_ROWS");
  if (raw == nullptr) return kDefaultMaxScanRows;
  std::string_view text(raw);
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return kDefaultMaxScanRows;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "5000x", "-1" and a value too large for 64 bits all give the
  // default.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultMaxScanRows;
  return value;
}

}  // namespace

std::uint64_t maxScanRows() {
  // Checked ahead of the cached value, so an override works even after the environment has been
  // read.
  if (scanRowsOverride()) return *scanRowsOverride();
  static const std::uint64_t rows = readMaxScanRows();
  return rows;
}

void overrideMaxScanRows(std::optional<std::uint64_t> rows) { scanRowsOverride() = rows; }

UnindexedScanBudget::UnindexedScanBudget(std::string_view key, Deadline deadline)
    : key_(key), deadline_(deadline), cap_(maxScanRows()) {}

Result<void> UnindexedScanBudget::take() {
  // With a cap of 3, three calls succeed and the fourth fails; the count then stays put, so later
  // calls fail too.
  if (cap_ != 0 && examined_ == cap_) {
    log::error(log_scope::kLmdb, "findVertexByKey: '", key_, "' un-indexed scan hit the ", cap_,
               "-row cap -- aborting this lookup. Register an index on this property.");
    return fail(Error::UnindexedScanBudgetExceeded);
  }
  // The first call reads the clock, because 0 is a multiple of 256, so an expired deadline stops
  // the scan before its first vertex.
  if (examined_ % kRowsPerClockRead == 0 && deadline_ != kNoDeadline &&
      std::chrono::steady_clock::now() >= deadline_) {
    log::error(log_scope::kLmdb, "findVertexByKey: '", key_,
               "' un-indexed scan ran out of time after ", examined_,
               " vertices -- aborting this lookup. Register an index on this property.");
    return fail(Error::TraversalTimeout);
  }
  ++examined_;
  return {};
}

}  // namespace korvane::storage
