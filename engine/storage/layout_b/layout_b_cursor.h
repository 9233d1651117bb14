#pragma once
// Small LMDB helpers for Layout B operations that walk a table: a cursor owned by
// one scan or iterator, whose every read answers a row, the end (no row), or an
// error, so a failing disk is never mistaken for the end of a table.

#include <lmdb.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/lmdb_val.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_b {

struct CursorRow {
  std::string_view key;
  std::string_view value;
};

class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  Cursor(Cursor&& other) noexcept
      : cursor_(std::exchange(other.cursor_, nullptr)), readError_(other.readError_) {}
  Cursor& operator=(Cursor&& other) noexcept {
    if (this != &other) {
      close();
      cursor_ = std::exchange(other.cursor_, nullptr);
      readError_ = other.readError_;
    }
    return *this;
  }
  ~Cursor() { close(); }

  // `openError` names the failure of mdb_cursor_open and `readError` the failure
  // of a read, for the operation at hand.
  static Result<Cursor> open(MDB_txn* txn, MDB_dbi dbi, Error openError,
                             Error readError = Error::LmdbCursorFailed) {
    Cursor cursor;
    cursor.readError_ = readError;
    if (int rc = mdb_cursor_open(txn, dbi, &cursor.cursor_); rc != MDB_SUCCESS) {
      cursor.cursor_ = nullptr;
      return fail(lmdbError(rc, openError));
    }
    return cursor;
  }

  // The first row at or after `key`.
  Result<std::optional<CursorRow>> seek(std::string_view key) {
    MDB_val k = valOf(key);
    return step(&k, MDB_SET_RANGE);
  }
  Result<std::optional<CursorRow>> first() {
    MDB_val k{0, nullptr};
    return step(&k, MDB_FIRST);
  }
  Result<std::optional<CursorRow>> next() {
    MDB_val k{0, nullptr};
    return step(&k, MDB_NEXT);
  }
  Result<std::optional<CursorRow>> last() {
    MDB_val k{0, nullptr};
    return step(&k, MDB_LAST);
  }
  Result<std::optional<CursorRow>> prev() {
    MDB_val k{0, nullptr};
    return step(&k, MDB_PREV);
  }

  MDB_cursor* get() const { return cursor_; }

  void close() {
    if (cursor_) mdb_cursor_close(cursor_);
    cursor_ = nullptr;
  }

 private:
  Result<std::optional<CursorRow>> step(MDB_val* key, MDB_cursor_op op) {
    MDB_val value{0, nullptr};
    int rc = mdb_cursor_get(cursor_, key, &value, op);
    if (rc == MDB_NOTFOUND) return std::optional<CursorRow>();
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, readError_));
    return std::optional<CursorRow>(CursorRow{viewOf(*key), viewOf(value)});
  }

  MDB_cursor* cursor_ = nullptr;
  Error readError_ = Error::LmdbCursorFailed;
};

// The first row of a scan over a key range that starts at `rangeStart` (empty: the
// table's first key) and resumes after the position `bookmark` holds: the first key
// at or after `rangeStart` and strictly after the stored position. A position below
// the range is ignored.
inline Result<std::optional<CursorRow>> resumeScan(Cursor& cursor, std::string_view rangeStart,
                                                   const ScanBookmark* bookmark) {
  std::string_view from = rangeStart;
  bool after = false;
  if (bookmark != nullptr && bookmark->length > 0 && bookmark->keyView() >= rangeStart) {
    from = bookmark->keyView();
    after = true;
  }
  auto row = from.empty() ? cursor.first() : cursor.seek(from);
  if (row && *row && after && (*row)->key == from) return cursor.next();
  return row;
}

// Keeps a scan's position in the caller's bookmark, if it gave one.
inline void markScanPosition(ScanBookmark* bookmark, std::string_view key) {
  if (bookmark == nullptr) return;
  bookmark->store(key);
  bookmark->more = 1;
}
inline void markScanEnd(ScanBookmark* bookmark) {
  if (bookmark != nullptr) bookmark->more = 0;
}

}  // namespace korvane::storage::layout_b
