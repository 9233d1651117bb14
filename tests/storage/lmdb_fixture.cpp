/*
 * Builds and inspects LMDB files directly through the C API. Each function that takes a folder
 * opens its own environment and closes it on return, so nothing is shared between calls except the
 * files. LMDB does not allow one process to have the same environment open twice at once, so a
 * store on that folder must be closed first. Writers do all their work in one transaction, and
 * readers copy rows out before ending theirs.
 */
#include "lmdb_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::storage::testing {

namespace {

struct Env {
  MDB_env* env = nullptr;
  // The table limit and map size are set between create and open, as LMDB requires for the table
  // limit. Checks are EXPECT because a constructor can't use ASSERT, which returns from the
  // function.
  explicit Env(const std::string& folder, unsigned flags) {
    EXPECT_EQ(mdb_env_create(&env), 0);
    EXPECT_EQ(mdb_env_set_maxdbs(env, 64), 0);
    EXPECT_EQ(mdb_env_set_mapsize(env, 64ull << 20), 0);
    int rc = mdb_env_open(env, folder.c_str(), flags | MDB_NOTLS, 0664);
    EXPECT_EQ(rc, 0) << mdb_strerror(rc);
  }
  ~Env() { mdb_env_close(env); }
};

// The result points into the string without copying, so the string must outlive the LMDB call; a
// temporary would leave it dangling. The cast is there only because MDB_val has no const form.
MDB_val val(const std::string& s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

}  // namespace

void writeRawEnv(const std::string& folder, const RawTables& tables) {
  Env env(folder, 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env.env, nullptr, 0, &txn), 0);
  for (const auto& [table, rows] : tables) {
    MDB_dbi dbi;
    // A null name selects the unnamed table, which the callers spell as "".
    ASSERT_EQ(mdb_dbi_open(txn, table.empty() ? nullptr : table.c_str(), MDB_CREATE, &dbi), 0);
    for (const auto& [key, value] : rows) {
      MDB_val k = val(key), v = val(value);
      ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
    }
  }
  ASSERT_EQ(mdb_txn_commit(txn), 0);
}

void deleteRawKeys(const std::string& folder, const std::string& table,
                   const std::vector<std::string>& keys) {
  Env env(folder, 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env.env, nullptr, 0, &txn), 0);
  MDB_dbi dbi;
  // Without MDB_CREATE a missing table fails the test here instead of being made.
  ASSERT_EQ(mdb_dbi_open(txn, table.empty() ? nullptr : table.c_str(), 0, &dbi), 0);
  for (const auto& key : keys) {
    MDB_val k = val(key);
    const int rc = mdb_del(txn, dbi, &k, nullptr);
    ASSERT_TRUE(rc == 0 || rc == MDB_NOTFOUND) << mdb_strerror(rc);
  }
  ASSERT_EQ(mdb_txn_commit(txn), 0);
}

std::optional<std::map<std::string, std::string>> readRawTable(const std::string& folder,
                                                               const std::string& table) {
  Env env(folder, MDB_RDONLY);
  MDB_txn* txn = nullptr;
  EXPECT_EQ(mdb_txn_begin(env.env, nullptr, MDB_RDONLY, &txn), 0);
  MDB_dbi dbi;
  // Any failure to open the table yields nullopt, whereas a table that exists but is empty yields
  // an empty map.
  if (mdb_dbi_open(txn, table.empty() ? nullptr : table.c_str(), 0, &dbi) != 0) {
    mdb_txn_abort(txn);
    return std::nullopt;
  }
  std::map<std::string, std::string> rows;
  MDB_cursor* cursor = nullptr;
  EXPECT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
  MDB_val k, v;
  // On an empty table MDB_FIRST already returns MDB_NOTFOUND, so the body never runs.
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    rows.emplace(std::string(static_cast<char*>(k.mv_data), k.mv_size),
                 std::string(static_cast<char*>(v.mv_data), v.mv_size));
  }
  // LMDB does not free the cursor of a read-only transaction when that transaction ends, so it is
  // closed explicitly.
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  return rows;
}

std::vector<std::string> rawTableNames(const std::string& folder) {
  std::vector<std::string> names;
  // This call has closed its own environment by the time it returns, which lets the one below be
  // opened on the same folder.
  auto unnamed = readRawTable(folder, "");
  if (!unnamed) return names;
  // Named tables are keys of the unnamed table whose values are table records; a
  // plain key opens as MDB_INCOMPATIBLE.
  Env env(folder, MDB_RDONLY);
  MDB_txn* txn = nullptr;
  EXPECT_EQ(mdb_txn_begin(env.env, nullptr, MDB_RDONLY, &txn), 0);
  for (const auto& [key, value] : *unnamed) {
    MDB_dbi dbi;
    if (mdb_dbi_open(txn, key.c_str(), 0, &dbi) == 0) names.push_back(key);
  }
  mdb_txn_abort(txn);
  return names;
}

// Tokens are split at whitespace and parsed in base 16, so "ff" becomes 255 and is stored as the
// byte 0xff. A token that doesn't start as a hex number makes std::stoi throw.
std::string hexBytes(const std::string& spaced) {
  std::istringstream in(spaced);
  std::string out, byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  return out;
}

}  // namespace korvane::storage::testing
