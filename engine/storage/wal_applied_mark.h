#pragma once
// The log mark a database keeps: the id of the last log record its data holds, eight
// little-endian bytes under one key of one table (each layout names the table). Every
// commit that writes a record moves it in the same LMDB transaction, and replay
// applies only the records above it.

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {

class LmdbEnvironment;

// The mark read in `txn`; none when the table holds no mark of eight bytes. A read
// failure is LMDB's error (LmdbGetFailed).
Result<std::optional<std::uint64_t>> readWalAppliedMark(MDB_txn* txn, MDB_dbi table,
                                                        std::string_view key);

// The mark of the last committed transaction, read in a read transaction of its own;
// 0 when there is none.
Result<std::uint64_t> committedWalAppliedMark(LmdbEnvironment& environment, MDB_dbi table,
                                              std::string_view key);

// The stored form of the mark `txId`.
std::string walAppliedMarkValue(std::uint64_t txId);

}  // namespace korvane::storage
