#include "engine/storage/wal_applied_mark.h"

#include "base/byte_order.h"
#include "engine/storage/lmdb_environment.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/lmdb_val.h"

namespace korvane::storage {

Result<std::optional<std::uint64_t>> readWalAppliedMark(MDB_txn* txn, MDB_dbi table,
                                                        std::string_view key) {
  MDB_val k = valOf(key);
  MDB_val v{0, nullptr};
  const int rc = mdb_get(txn, table, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::uint64_t>();
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbGetFailed));
  if (v.mv_size != 8) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(loadLe64(static_cast<const char*>(v.mv_data)));
}

Result<std::uint64_t> committedWalAppliedMark(LmdbEnvironment& environment, MDB_dbi table,
                                              std::string_view key) {
  EnvTxn txn(environment);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto mark = readWalAppliedMark(txn.get(), table, key);
  if (!mark) return fail(mark.error());
  return mark->value_or(0);
}

std::string walAppliedMarkValue(std::uint64_t txId) {
  std::string value;
  appendLe64(value, txId);
  return value;
}

}  // namespace korvane::storage
