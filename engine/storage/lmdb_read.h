#pragma once
// Beginning read transactions when LMDB's reader table may be full.
//
// The Service's gate keeps queries within the environment's reader slots, but the
// store's own short reads (user checks, the log's applied id) bypass it, and other
// processes (the administration tool) share the table. When every slot is taken, the
// table is cleared of slots that dead processes left, and the begin is tried again
// for a short while: those readers are brief, and a slot frees soon.

#include <lmdb.h>

#include <chrono>

#include "base/error.h"

namespace korvane::storage {

inline constexpr std::chrono::milliseconds kReaderSlotWait{2000};

// A read-only transaction on `env`; LmdbTxnBeginFailed when no slot frees within
// kReaderSlotWait, or the begin fails otherwise.
Result<MDB_txn*> beginReadTransaction(MDB_env* env);

}  // namespace korvane::storage
