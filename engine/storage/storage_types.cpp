/*
 * Turns layout option text into a layout value and hands out process-wide opening numbers for
 * commit marks.
 */
#include "engine/storage/storage_types.h"

#include <atomic>
#include <cstdio>

namespace korvane::storage {

Result<StorageLayout> parseLayoutOption(std::string_view text) {
  if (text == "modern" || text == "b" || text == "layout_b" || text == "layout_b_v3") {
    return StorageLayout::kLayoutB;
  }
  if (text == "legacy" || text == "legacy_v2") {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kLegacyLayoutWarning.size()),
                 kLegacyLayoutWarning.data());
    return StorageLayout::kLayoutA;
  }
  return fail(Error::UnknownLayoutFormat);
}

std::uint64_t nextStoreOpening() {
  static std::atomic<std::uint64_t> openings{0};
  // Relaxed order is enough because uniqueness is all that matters; the first call returns 1, so a
  // default CommitMark's 0 is not handed out.
  return openings.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace korvane::storage
