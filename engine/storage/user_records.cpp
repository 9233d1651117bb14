/*
 * Reads, removes and restores user rows directly in a data file of either layout. The public
 * functions each open a FileEnv, which holds one environment and one transaction, and walk the
 * user tables through it; a table the file lacks is passed over. Removal collects the rows first
 * and deletes them afterwards in the same transaction. Changes last only once `commit` succeeds,
 * since the destructor aborts a transaction that is still open.
 */
#include "engine/storage/user_records.h"

#include <lmdb.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "engine/storage/lmdb_error.h"
#include "engine/storage/lmdb_val.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kLayoutATable = "_sys_users";
constexpr std::string_view kLayoutBTable = "b_catalog";
constexpr std::string_view kLayoutBPrefix = "user:";

// One environment over a single data file, closed on every return.
class FileEnv {
 public:
  ~FileEnv() {
    // The transaction must end before its environment closes; aborting it also discards
    // uncommitted changes after an early return.
    if (txn_ != nullptr) mdb_txn_abort(txn_);
    if (env_ != nullptr) mdb_env_close(env_);
  }

  Result<void> open(const std::string& dataFile, bool write) {
    struct stat info{};
    if (::stat(dataFile.c_str(), &info) != 0) return fail(Error::FileNotFound);
    if (int rc = mdb_env_create(&env_); rc != MDB_SUCCESS) {
      env_ = nullptr;
      return fail(lmdbError(rc, Error::LmdbEnvCreateFailed));
    }
    // Room for the file and for what removing rows writes.
    const auto size = static_cast<std::size_t>(info.st_size);
    // LMDB writes changed pages to new places, so even deleting needs free room in the map. A 100
    // MiB file gets 100 + 50 + 64 = 214 MiB.
    if (int rc = mdb_env_set_mapsize(env_, size + size / 2 + (64u << 20)); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
    }
    if (int rc = mdb_env_set_maxdbs(env_, 32); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbEnvSetMaxdbsFailed));
    }
    // MDB_NOSUBDIR makes the path name the file itself. MDB_NOLOCK turns off LMDB's locking, so
    // the caller must keep other users of the file away while it is being written.
    const unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS | (write ? 0 : MDB_RDONLY);
    if (int rc = mdb_env_open(env_, dataFile.c_str(), flags, 0600); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbEnvOpenFailed));
    }
    if (int rc = mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn_); rc != MDB_SUCCESS) {
      txn_ = nullptr;
      return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
    }
    return {};
  }

  // The table, or none when the file has no such table.
  Result<std::optional<MDB_dbi>> table(std::string_view name) {
    MDB_dbi dbi;
    const std::string text(name);
    // Opening the same name again in this transaction gives the same handle, so callers can ask
    // for a table row by row.
    const int rc = mdb_dbi_open(txn_, text.c_str(), 0, &dbi);
    if (rc == MDB_NOTFOUND) return std::optional<MDB_dbi>();
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
    return std::optional<MDB_dbi>(dbi);
  }

  // Calls `fn(table, key, value)` for every user row; stops at an error of `fn`.
  template <class Fn>
  Result<void> eachUserRow(Fn&& fn) {
    for (std::string_view name : {kLayoutATable, kLayoutBTable}) {
      auto dbi = table(name);
      if (!dbi) return fail(dbi.error());
      if (!*dbi) continue;
      MDB_cursor* cursor = nullptr;
      if (int rc = mdb_cursor_open(txn_, **dbi, &cursor); rc != MDB_SUCCESS) {
        return fail(lmdbError(rc, Error::LmdbCursorOpenFailed));
      }
      // In `_sys_users` every row counts as a user row, while `b_catalog` holds other entries too
      // and is narrowed to keys that begin with "user:".
      const std::string_view prefix = name == kLayoutBTable ? kLayoutBPrefix : std::string_view();
      MDB_val k = valOf(prefix), v;
      // LMDB refuses an empty key for MDB_SET_RANGE, hence MDB_FIRST without a prefix. With one,
      // the cursor starts at the first key not below "user:", and as keys are sorted, the first
      // key without the prefix ends the walk.
      int rc = prefix.empty() ? mdb_cursor_get(cursor, &k, &v, MDB_FIRST)
                              : mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
      Result<void> done;
      for (; rc == MDB_SUCCESS && viewOf(k).starts_with(prefix);
           rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        done = fn(name, viewOf(k), viewOf(v));
        if (!done) break;
      }
      // Closed before the outcome is examined, so both error returns below leave no cursor open.
      mdb_cursor_close(cursor);
      if (!done) return done;
      if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
        return fail(lmdbError(rc, Error::LmdbCursorGetFailed));
      }
    }
    return {};
  }

  Result<void> commit() {
    const int rc = mdb_txn_commit(txn_);
    // LMDB frees the transaction even when the commit fails, so the pointer is cleared first to
    // keep the destructor from aborting it again.
    txn_ = nullptr;
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
    return {};
  }

  MDB_env* env() const { return env_; }
  MDB_txn* txn() const { return txn_; }

 private:
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
};

Result<void> removeAll(FileEnv& file) {
  // Deleting under the cursor moves it to the next row already; collect first.
  std::vector<UserRow> rows;
  KORVANE_TRY_VOID(
      file.eachUserRow([&](std::string_view table, std::string_view key, std::string_view) {
        rows.push_back(UserRow{std::string(table), std::string(key), {}});
        return Result<void>();
      }));
  for (const UserRow& row : rows) {
    auto dbi = file.table(row.table);
    if (!dbi) return fail(dbi.error());
    MDB_val k = valOf(row.key);
    if (int rc = mdb_del(file.txn(), **dbi, &k, nullptr); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbDelFailed));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<UserRow>> readUserRows(const std::string& dataFile) {
  FileEnv file;
  KORVANE_TRY_VOID(file.open(dataFile, /*write=*/false));
  std::vector<UserRow> rows;
  KORVANE_TRY_VOID(
      file.eachUserRow([&](std::string_view table, std::string_view key, std::string_view value) {
        // The rows are copied into strings because the views end with the environment when this
        // function returns.
        rows.push_back(UserRow{std::string(table), std::string(key), std::string(value)});
        return Result<void>();
      }));
  return rows;
}

// The rows are deleted from `dataFile` itself and committed before the copy, because the copy sees
// committed data only. The file passed in therefore loses its users as well.
Result<void> copyWithoutUsers(const std::string& dataFile, const std::string& copyFolder) {
  FileEnv file;
  KORVANE_TRY_VOID(file.open(dataFile, /*write=*/true));
  KORVANE_TRY_VOID(removeAll(file));
  KORVANE_TRY_VOID(file.commit());
  // The environment is opened on the file itself (MDB_NOSUBDIR), so the copy is named
  // by its file too.
  const std::string copyFile = copyFolder + "/data.mdb";
  // Compacting leaves out free pages, which a plain copy would carry along with whatever deleted
  // rows they still hold.
  if (int rc = mdb_env_copy2(file.env(), copyFile.c_str(), MDB_CP_COMPACT); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbCopyFailed));
  }
  return {};
}

// Removal and insertion share one transaction, so a failure at any row leaves the file with its
// former users. An empty `rows` simply removes them all.
Result<void> replaceUserRows(const std::string& dataFile, const std::vector<UserRow>& rows) {
  FileEnv file;
  KORVANE_TRY_VOID(file.open(dataFile, /*write=*/true));
  KORVANE_TRY_VOID(removeAll(file));
  for (const UserRow& row : rows) {
    auto dbi = file.table(row.table);
    if (!dbi) return fail(dbi.error());
    // A row goes only into a file of its own layout.
    if (!*dbi) continue;
    MDB_val k = valOf(row.key), v = valOf(row.value);
    // Without flags, a later row with the same key replaces the earlier one.
    if (int rc = mdb_put(file.txn(), **dbi, &k, &v, 0); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbPutFailed));
    }
  }
  return file.commit();
}

}  // namespace korvane::storage
