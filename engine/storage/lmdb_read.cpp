#include "engine/storage/lmdb_read.h"

#include <algorithm>
#include <thread>

#include "engine/storage/lmdb_error.h"

namespace korvane::storage {

Result<MDB_txn*> beginReadTransaction(MDB_env* env) {
  if (env == nullptr) return fail(Error::EnvClosed);
  const auto deadline = std::chrono::steady_clock::now() + kReaderSlotWait;
  bool checked = false;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    MDB_txn* txn = nullptr;
    const int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    if (rc == MDB_SUCCESS) return txn;
    if (rc != MDB_READERS_FULL || std::chrono::steady_clock::now() >= deadline) {
      return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
    }
    if (!checked) {
      int dead = 0;
      (void)mdb_reader_check(env, &dead);
      checked = true;
      if (dead > 0) continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace korvane::storage
