#pragma once
// Paging of Layout A scans with a ScanBookmark. A scan given a bookmark that holds a
// position resumes after that key, returns at most one page of rows, stores the
// whole key of the last row it returned and sets `more`; the next call ends the
// scan. A scan that reaches its end clears `more`, so a caller that pages until
// `more` is 0 never loops. Without a bookmark, or with one that holds no position,
// the scan runs to its end.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_a {

class Pager {
 public:
  explicit Pager(ScanBookmark* bookmark, std::uint32_t pageRows = kPageRows)
      : bookmark_(bookmark),
        paging_(bookmark != nullptr && bookmark->length != 0),
        pageRows_(pageRows) {}

  // The key to resume after, when resuming.
  std::optional<std::string_view> resumeAfter() const {
    if (!paging_) return std::nullopt;
    return bookmark_->keyView();
  }

  // Counts one row about to be returned. True when it completes the page: its key is
  // stored and the scan must end after it.
  bool take(std::string_view key) {
    if (!paging_) return false;
    if (++rows_ < pageRows_ || key.size() > ScanBookmark::kKeyCapacity) return false;
    std::copy(key.begin(), key.end(), bookmark_->key.begin());
    bookmark_->length = static_cast<std::uint16_t>(key.size());
    bookmark_->more = 1;
    return true;
  }

  // The scan reached its end: there is no further page.
  void finished() {
    if (bookmark_) bookmark_->more = 0;
  }

 private:
  ScanBookmark* bookmark_;
  bool paging_;
  std::uint32_t pageRows_;
  std::uint32_t rows_ = 0;
};

// The first row after `stored`: the row itself is skipped when it is still there, and
// when it was deleted meanwhile the row that took its place is not.
inline Result<std::optional<CursorRow>> seekAfter(Cursor& cursor, std::string_view stored) {
  auto row = cursor.seek(stored);
  if (row && *row && (*row)->key == stored) return cursor.next();
  return row;
}

// The first row of a scan: after the bookmark's position, or at `start`.
inline Result<std::optional<CursorRow>> seekStart(Cursor& cursor, const Pager& pager,
                                                  std::string_view start) {
  if (auto after = pager.resumeAfter()) return seekAfter(cursor, *after);
  return cursor.seek(start);
}

}  // namespace korvane::storage::layout_a
