#pragma once
// An LMDB cursor owned by one scan or iterator. Every read answers a row, the end
// (no row), or an error: a failing disk is never mistaken for the end of a table.

#include <lmdb.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "engine/storage/lmdb_error.h"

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
  Cursor(Cursor&& other) noexcept : cursor_(std::exchange(other.cursor_, nullptr)) {}
  Cursor& operator=(Cursor&& other) noexcept {
    if (this != &other) {
      close();
      cursor_ = std::exchange(other.cursor_, nullptr);
    }
    return *this;
  }
  ~Cursor() { close(); }

  // `openError` names the failure of mdb_cursor_open for the operation at hand.
  static Result<Cursor> open(MDB_txn* txn, MDB_dbi dbi, Error openError) {
    Cursor cursor;
    if (int rc = mdb_cursor_open(txn, dbi, &cursor.cursor_); rc != MDB_SUCCESS) {
      cursor.cursor_ = nullptr;
      return fail(lmdbError(rc, openError));
    }
    return cursor;
  }

  // The first row at or after `key`.
  Result<std::optional<CursorRow>> seek(std::string_view key) {
    MDB_val k{key.size(), const_cast<char*>(key.data())};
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

  void close() {
    if (cursor_) mdb_cursor_close(cursor_);
    cursor_ = nullptr;
  }

 private:
  Result<std::optional<CursorRow>> step(MDB_val* key, MDB_cursor_op op) {
    MDB_val value{0, nullptr};
    int rc = mdb_cursor_get(cursor_, key, &value, op);
    if (rc == MDB_NOTFOUND) return std::optional<CursorRow>();
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbCursorFailed));
    return std::optional<CursorRow>(
        CursorRow{{static_cast<const char*>(key->mv_data), key->mv_size},
                  {static_cast<const char*>(value.mv_data), value.mv_size}});
  }

  MDB_cursor* cursor_ = nullptr;
};

}  // namespace korvane::storage::layout_b
