// Layout A transactions, the recorded write primitives, the commit protocol, log
// application and the environment operations (resize, copy, close).

#include "engine/storage/layout_a/layout_a_store.h"

#include <cstdio>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/wal.h"

namespace korvane::storage::layout_a {

namespace {

constexpr std::string_view kScope = "lmdb";

std::string appliedIdValue(std::uint64_t txId) {
  std::string value;
  appendLe64(value, txId);
  return value;
}

}  // namespace

std::string describeRecord(std::string_view bytes) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(bytes.data()));
  return strCat(".{ .mv_size = ", bytes.size(), ", .mv_data = ", address, " }");
}

LayoutAStore::~LayoutAStore() { deinit(); }

// ---- transactions ----

Result<MDB_txn*> LayoutAStore::beginTxnWithRetry(unsigned flags) {
  if (!env_) return fail(Error::EnvClosed);
  MDB_txn* txn = nullptr;
  int rc = txnBegin_(env_, nullptr, flags, &txn);
  if (rc == MDB_BAD_RSLOT) {
    // A slot left behind by a process that died: clear dead slots and try once more.
    int reaped = 0;
    (void)mdb_reader_check(env_, &reaped);
    log::warn(kScope, "mdb_txn_begin MDB_BAD_RSLOT -- ran reader_check (reaped ", reaped,
              "), retrying once");
    rc = txnBegin_(env_, nullptr, flags, &txn);
  }
  if (rc != MDB_SUCCESS) {
    log::error(kScope, "mdb_txn_begin failed: rc=", rc, " (", lmdbText(rc), ") flags=", flags);
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  openTxns_.fetch_add(1);
  return txn;
}

Result<void> StoreTxn::begin(bool readOnly) {
  auto txn = store_.beginTxnWithRetry(readOnly ? MDB_RDONLY : 0);
  if (!txn) return fail(txn.error());
  txn_ = *txn;
  return {};
}

int StoreTxn::commitCode() {
  MDB_txn* txn = txn_;
  txn_ = nullptr;
  const int rc = mdb_txn_commit(txn);
  store_.endTxn();
  return rc;
}

void StoreTxn::abort() {
  if (!txn_) return;
  mdb_txn_abort(txn_);
  txn_ = nullptr;
  store_.endTxn();
}

Result<Transaction> LayoutAStore::beginWrite() {
  auto txn = beginTxnWithRetry(0);
  if (!txn) return fail(txn.error());
  if (wal_) {
    recordedTxn_ = *txn;
    instructions_.clear();
  }
  return *txn;
}

std::optional<CommitMark> LayoutAStore::commitMark(Transaction txn) const {
  if (txn == nullptr) return std::nullopt;
  return CommitMark{opening_, mdb_txn_id(txn)};
}

Result<Transaction> LayoutAStore::beginRead() { return beginTxnWithRetry(MDB_RDONLY); }

void LayoutAStore::abort(Transaction txn) {
  if (txn == nullptr) return;
  if (txn == recordedTxn_) recordedTxn_ = nullptr;
  mdb_txn_abort(txn);
  endTxn();
}

Result<void> LayoutAStore::commit(Transaction txn) {
  if (txn == nullptr) return fail(Error::Unexpected);
  // Only the recorded transaction gives up the slot: a read transaction ending while
  // a writer is open must not drop the writer's record.
  const bool isRecorded = txn == recordedTxn_;
  if (isRecorded) recordedTxn_ = nullptr;
  auto plainCommit = [&]() -> Result<void> {
    const int rc = mdb_txn_commit(txn);
    endTxn();
    if (rc != MDB_SUCCESS) {
      log::error(kScope, "mdb_txn_commit failed: rc=", rc, " (", lmdbText(rc), ")");
      return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
    }
    return {};
  };
  if (!isRecorded || wal_ == nullptr || instructions_.empty()) return plainCommit();

  auto abortWith = [&](Error error) -> Result<void> {
    mdb_txn_abort(txn);
    endTxn();
    return fail(error);
  };
  auto stored = get(txn, Table::kMain, kWalAppliedKey);
  if (!stored) return abortWith(stored.error());
  const std::uint64_t applied =
      (*stored && (*stored)->size() == 8) ? loadLe64((*stored)->data()) : 0;
  auto txId = wal_->takeTxId(applied);
  if (!txId) return abortWith(txId.error());
  // An id whose record did not stay in the log is handed out again, so that the
  // log's ids stay dense.
  auto giveBack = [&] { wal_->setNextTxId(*txId); };
  MDB_val k = valOf(kWalAppliedKey);
  const std::string value = appliedIdValue(*txId);
  MDB_val v = valOf(value);
  if (int rc = mdb_put(txn, dbi(Table::kMain), &k, &v, 0); rc != MDB_SUCCESS) {
    giveBack();
    return abortWith(lmdbError(rc, Error::LmdbPutFailed));
  }
  auto start = wal_->appendWalRecord(*txId, instructions_.count(), instructions_.bytes());
  if (!start) {
    giveBack();
    return abortWith(start.error());
  }
  const int rc = mdb_txn_commit(txn);
  endTxn();
  if (rc != MDB_SUCCESS) {
    log::error(kScope, "mdb_txn_commit failed: rc=", rc, " (", lmdbText(rc), ")");
    // The transaction is not in LMDB, so its record must not be replayed either.
    // When the record cannot be cut, recovery replays it and its id stays used.
    if (auto removed = wal_->removeWalRecord(*start); !removed) {
      log::error(kScope, "WAL: could not remove record tx_id=", *txId, " after a failed commit (",
                 errorName(removed.error()), ")");
    } else {
      giveBack();
    }
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
  }
  wal_->truncateWalIfLarge();
  return {};
}

// ---- reads and recorded writes ----

Result<std::optional<std::string_view>> LayoutAStore::get(MDB_txn* txn, Table table,
                                                          std::string_view key, Error readError) {
  MDB_val k = valOf(key);
  MDB_val v;
  const int rc = mdb_get(txn, dbi(table), &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, readError));
  return std::optional<std::string_view>(viewOf(v));
}

bool LayoutAStore::recorded(MDB_txn* txn) const {
  return wal_ != nullptr && txn != nullptr && txn == recordedTxn_;
}

Result<void> LayoutAStore::recordInstruction(MDB_txn* txn, WalOp op, Table table,
                                             std::string_view key, std::string_view value) {
  if (!recorded(txn) || table == Table::kUsers) return {};
  try {
    if (op == WalOp::kPut) return instructions_.put(static_cast<std::uint8_t>(table), key, value);
    return instructions_.del(static_cast<std::uint8_t>(table), key);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// Every table has a log tag except the user table, which is never logged; a table
// number outside the set cannot be logged and is refused before LMDB is touched.
static Result<void> checkMappedTable(Table table, MDB_dbi handle) {
  if (static_cast<std::size_t>(table) < kTableCount) return {};
  log::error(kScope, "WAL: write to unmapped dbi ", handle);
  return fail(Error::WalUnmappedTable);
}

Result<int> LayoutAStore::walPutLegacy(MDB_txn* txn, Table table, std::string_view key,
                                       std::string_view value) {
  KORVANE_TRY_VOID(checkMappedTable(table, static_cast<MDB_dbi>(table)));
  const bool record = recorded(txn) && table != Table::kUsers;
  // A write the log could not carry is refused before LMDB is touched.
  if (record) KORVANE_TRY_VOID(instructions_.checkPut(key.size(), value.size()));
  MDB_val k = valOf(key);
  MDB_val v = valOf(value);
  if (int rc = mdb_put(txn, dbi(table), &k, &v, 0); rc != MDB_SUCCESS) {
    log::error(kScope, "mdb_put failed: rc=", rc, " (", lmdbText(rc), ") dbi=", dbi(table),
               " key_len=", key.size(), " value_len=", value.size(), " flags=0");
    return rc;
  }
  KORVANE_TRY_VOID(recordInstruction(txn, WalOp::kPut, table, key, value));
  return MDB_SUCCESS;
}

Result<int> LayoutAStore::walDelLegacy(MDB_txn* txn, Table table, std::string_view key) {
  KORVANE_TRY_VOID(checkMappedTable(table, static_cast<MDB_dbi>(table)));
  if (recorded(txn) && table != Table::kUsers) {
    KORVANE_TRY_VOID(instructions_.checkDelete(key.size()));
  }
  MDB_val k = valOf(key);
  const int rc = mdb_del(txn, dbi(table), &k, nullptr);
  if (rc == MDB_NOTFOUND) return rc;
  if (rc != MDB_SUCCESS) {
    log::error(kScope, "mdb_del failed: rc=", rc, " (", lmdbText(rc), ") dbi=", dbi(table),
               " key_len=", key.size());
    return rc;
  }
  KORVANE_TRY_VOID(recordInstruction(txn, WalOp::kDelete, table, key, {}));
  return MDB_SUCCESS;
}

Result<int> LayoutAStore::walCursorDelLegacy(MDB_txn* txn, MDB_cursor* cursor, Table table) {
  KORVANE_TRY_VOID(checkMappedTable(table, static_cast<MDB_dbi>(table)));
  if (!recorded(txn) || table == Table::kUsers) return mdb_cursor_del(cursor, 0);
  MDB_val k{0, nullptr};
  MDB_val v{0, nullptr};
  if (int rc = mdb_cursor_get(cursor, &k, &v, MDB_GET_CURRENT); rc != MDB_SUCCESS) return rc;
  // The key lives in the page the delete changes.
  std::string key(viewOf(k));
  KORVANE_TRY_VOID(instructions_.checkDelete(key.size()));
  if (int rc = mdb_cursor_del(cursor, 0); rc != MDB_SUCCESS) return rc;
  KORVANE_TRY_VOID(recordInstruction(txn, WalOp::kDelete, table, key, {}));
  return MDB_SUCCESS;
}

Result<void> LayoutAStore::put(MDB_txn* txn, Table table, std::string_view key,
                               std::string_view value) {
  auto rc = walPutLegacy(txn, table, key, value);
  if (!rc) return fail(rc.error());
  if (*rc != MDB_SUCCESS) return fail(lmdbError(*rc, Error::LmdbPutFailed));
  return {};
}

Result<bool> LayoutAStore::del(MDB_txn* txn, Table table, std::string_view key) {
  auto rc = walDelLegacy(txn, table, key);
  if (!rc) return fail(rc.error());
  if (*rc == MDB_NOTFOUND) return false;
  if (*rc != MDB_SUCCESS) return fail(lmdbError(*rc, Error::LmdbDelFailed));
  return true;
}

// ---- the log ----

Result<std::uint64_t> LayoutAStore::walAppliedTxId() {
  StoreTxn txn(*this);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/true));
  auto stored = get(txn.get(), Table::kMain, kWalAppliedKey);
  if (!stored) return fail(stored.error());
  if (!*stored || (*stored)->size() != 8) return std::uint64_t{0};
  return loadLe64((*stored)->data());
}

Result<void> LayoutAStore::applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                               std::uint32_t instructionCount) {
  StoreTxn txn(*this);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  std::vector<std::string> registered;
  WalInstructionReader reader(instructions, instructionCount);
  for (;;) {
    auto next = reader.next();
    if (!next) return fail(next.error());
    if (!*next) break;
    const WalInstruction& ins = **next;
    if (ins.tag > static_cast<std::uint8_t>(Table::kPropertyIndex)) {
      return fail(Error::MalformedWalRecord);
    }
    const Table table = static_cast<Table>(ins.tag);
    MDB_val k = valOf(ins.key);
    if (ins.op == static_cast<std::uint8_t>(WalOp::kPut)) {
      MDB_val v = valOf(ins.value);
      if (int rc = mdb_put(txn.get(), dbi(table), &k, &v, 0); rc != MDB_SUCCESS) {
        log::error(kScope, "WAL apply tx_id=", txId, ": mdb_put failed rc=", rc, " (", lmdbText(rc),
                   ")");
        return fail(lmdbError(rc, Error::LmdbPutFailed));
      }
      if (table == Table::kIndexedProperties && ins.key.size() > 3 &&
          static_cast<std::uint8_t>(ins.key[0]) != 0xFF) {
        registered.emplace_back(ins.key.substr(3));
      }
    } else if (ins.op == static_cast<std::uint8_t>(WalOp::kDelete)) {
      const int rc = mdb_del(txn.get(), dbi(table), &k, nullptr);
      if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
        log::error(kScope, "WAL apply tx_id=", txId, ": mdb_del failed rc=", rc, " (", lmdbText(rc),
                   ")");
        return fail(lmdbError(rc, Error::LmdbDelFailed));
      }
    } else {
      return fail(Error::MalformedWalRecord);
    }
  }
  MDB_val k = valOf(kWalAppliedKey);
  const std::string applied = appliedIdValue(txId);
  MDB_val v = valOf(applied);
  if (int rc = mdb_put(txn.get(), dbi(Table::kMain), &k, &v, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbPutFailed));
  }
  if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
    log::error(kScope, "WAL apply tx_id=", txId, ": mdb_txn_commit failed rc=", rc, " (",
               lmdbText(rc), ")");
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
  }
  // Only registrations that reached LMDB join the set.
  for (const std::string& name : registered) addIndexedKey(name);
  return {};
}

// ---- the environment ----

void LayoutAStore::readerCheck() {
  if (!env_) return;
  int dead = 0;
  if (int rc = mdb_reader_check(env_, &dead); rc != MDB_SUCCESS) {
    log::warn("", "mdb_reader_check failed: rc=", rc, " (", lmdbText(rc), ")");
  }
}

Result<void> LayoutAStore::resizeMap(std::uint64_t newMapSize) {
  if (!env_) return fail(Error::LmdbEnvNotOpen);
  // LMDB may only change the map while this process has no transaction open on it;
  // callers hold every lock of the database exclusively, and this catches the rest.
  if (openTxns_.load() != 0) return fail(Error::TransactionsStillOpen);
  if (int rc = mdb_env_set_mapsize(env_, newMapSize); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  mapSize_ = newMapSize;
  return {};
}

Result<void> LayoutAStore::compactCopy(std::string_view destinationPath) {
  if (!env_) return fail(Error::EnvClosed);
  const std::string path(destinationPath);
  if (int rc = mdb_env_copy2(env_, path.c_str(), MDB_CP_COMPACT); rc != MDB_SUCCESS) {
    log::error(kScope, "mdb_env_copy2 failed: rc=", rc);
    return fail(lmdbError(rc, Error::LmdbCopyFailed));
  }
  return {};
}

void LayoutAStore::deinit() {
  if (!env_) return;
  {
    std::unique_lock lock(indexedLock_);
    indexed_.clear();
  }
  instructions_.clear();
  {
    std::lock_guard lock(warnedLock_);
    warned_.clear();
  }
  recordedTxn_ = nullptr;
  mdb_env_close(env_);
  env_ = nullptr;
}

}  // namespace korvane::storage::layout_a
