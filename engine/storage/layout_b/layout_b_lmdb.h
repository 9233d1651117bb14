#pragma once
// Small LMDB helpers for Layout B operations that open their own transactions or
// walk a table: an owned transaction that aborts unless committed, and a cursor
// that reports the end as none and every other failure as an error.

#include <lmdb.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_b::lmdb {

inline MDB_val valOf(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}
inline std::string_view viewOf(const MDB_val& v) {
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

// A transaction of the operation's own, aborted unless committed.
class OwnTxn {
 public:
  OwnTxn() = default;
  ~OwnTxn() {
    if (txn_) mdb_txn_abort(txn_);
  }
  OwnTxn(const OwnTxn&) = delete;
  OwnTxn& operator=(const OwnTxn&) = delete;

  Result<void> begin(MDB_env* env, bool readOnly) {
    if (!env) return fail(Error::EnvClosed);
    if (int rc = mdb_txn_begin(env, nullptr, readOnly ? MDB_RDONLY : 0, &txn_); rc != MDB_SUCCESS) {
      txn_ = nullptr;
      return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
    }
    return {};
  }
  MDB_txn* get() const { return txn_; }
  Result<void> commit() {
    MDB_txn* txn = txn_;
    txn_ = nullptr;
    if (int rc = mdb_txn_commit(txn); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
    }
    return {};
  }

 private:
  MDB_txn* txn_ = nullptr;
};

class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() {
    if (cursor_) mdb_cursor_close(cursor_);
  }
  Result<void> open(MDB_txn* txn, MDB_dbi dbi) {
    if (int rc = mdb_cursor_open(txn, dbi, &cursor_); rc != MDB_SUCCESS) {
      cursor_ = nullptr;
      return fail(lmdbError(rc, Error::LmdbCursorOpenFailed));
    }
    return {};
  }
  // The key at or after `key` (MDB_SET_RANGE) or the next one; none at the end.
  Result<std::optional<std::pair<std::string_view, std::string_view>>> seek(std::string_view key) {
    MDB_val k = valOf(key);
    MDB_val v;
    return step(mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE), k, v);
  }
  MDB_cursor* get() const { return cursor_; }
  Result<std::optional<std::pair<std::string_view, std::string_view>>> first() {
    MDB_val k;
    MDB_val v;
    return step(mdb_cursor_get(cursor_, &k, &v, MDB_FIRST), k, v);
  }
  Result<std::optional<std::pair<std::string_view, std::string_view>>> next() {
    MDB_val k;
    MDB_val v;
    return step(mdb_cursor_get(cursor_, &k, &v, MDB_NEXT), k, v);
  }

 private:
  static Result<std::optional<std::pair<std::string_view, std::string_view>>> step(
      int rc, const MDB_val& k, const MDB_val& v) {
    using Row = std::pair<std::string_view, std::string_view>;
    if (rc == MDB_NOTFOUND) return std::optional<Row>();
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbCursorGetFailed));
    return std::optional<Row>(Row(viewOf(k), viewOf(v)));
  }

  MDB_cursor* cursor_ = nullptr;
};

}  // namespace korvane::storage::layout_b::lmdb
