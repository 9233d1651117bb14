// Layout A transactions, the recorded write primitives, the commit protocol, log
// application and the environment operations (resize, copy, close).

#include "engine/storage/layout_a/layout_a_store.h"

#include <cstdio>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/wal.h"
#include "engine/storage/wal_applied_mark.h"

namespace korvane::storage::layout_a {

// Pairs LMDB writes with a buffer of log instructions, so that a commit can hand both over
// together. beginWrite notes the open write transaction and, with a log attached, the recorded
// one; the Legacy primitives test against the latter to decide whether a change is also appended
// to the buffer. put and del wrap two of those primitives and turn LMDB codes into errors. commit
// and abort clear both pointers before the transaction itself ends. applyWalTransaction runs the
// other way, replaying logged instructions into LMDB in a transaction of its own.
std::string describeRecord(std::string_view bytes) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(bytes.data()));
  return strCat(".{ .mv_size = ", bytes.size(), ", .mv_data = ", address, " }");
}

// deinit returns at once when the environment is not open, so destroying a store that was already
// closed does nothing more.
LayoutAStore::~LayoutAStore() { deinit(); }

// ---- transactions ----

Result<Transaction> LayoutAStore::beginWrite() {
  auto txn = environment_.begin(0);
  // The shared state is reset only once LMDB has granted the transaction, so a failed begin leaves
  // it untouched.
  if (!txn) return fail(txn.error());
  confirmedVertices_.clear();
  writeTxn_ = *txn;
  // Without a log the recorded slot stays null, and commit then takes the plain path.
  if (wal_) {
    recordedTxn_ = *txn;
    instructions_.clear();
  }
  return *txn;
}

void LayoutAStore::endWrite(MDB_txn* txn) {
  // Read transactions also come through here from commit and abort; the comparison keeps them from
  // wiping the open writer's state.
  if (txn != writeTxn_) return;
  writeTxn_ = nullptr;
  confirmedVertices_.clear();
}

std::optional<CommitMark> LayoutAStore::commitMark(Transaction txn) const {
  if (txn == nullptr) return std::nullopt;
  // mdb_txn_id reads the live handle, so the mark has to be taken before the transaction is
  // committed or aborted.
  return CommitMark{environment_.opening(), mdb_txn_id(txn)};
}

Result<Transaction> LayoutAStore::beginRead() { return environment_.begin(MDB_RDONLY); }

void LayoutAStore::abort(Transaction txn) {
  if (txn == nullptr) return;
  // Forgotten before the handle is released: LMDB can reuse the address for a later transaction,
  // which a stale pointer would then match. The buffered instructions may stay, since the next
  // recorded beginWrite clears them.
  if (txn == recordedTxn_) recordedTxn_ = nullptr;
  endWrite(txn);
  environment_.abort(txn);
}

Result<void> LayoutAStore::commit(Transaction txn) {
  if (txn == nullptr) return fail(Error::Unexpected);
  // Only the recorded transaction gives up the slot: a read transaction ending while
  // a writer is open must not drop the writer's record.
  const bool isRecorded = txn == recordedTxn_;
  if (isRecorded) recordedTxn_ = nullptr;
  endWrite(txn);
  // An empty buffer means there is nothing to log. That includes a transaction that wrote only to
  // the user table, whose changes are never recorded.
  if (!isRecorded || wal_ == nullptr || instructions_.empty()) return environment_.commit(txn);
  return environment_.commitRecorded(txn, *wal_, dbi(Table::kMain), kWalAppliedKey, instructions_);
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
  // The null test matters because recordedTxn_ is itself null between recorded transactions, and a
  // null argument would otherwise match it.
  return wal_ != nullptr && txn != nullptr && txn == recordedTxn_;
}

Result<void> LayoutAStore::recordInstruction(MDB_txn* txn, WalOp op, Table table,
                                             std::string_view key, std::string_view value) {
  // Callers come here after LMDB has accepted the change. If appending fails, the row has changed
  // in the transaction while the buffer lacks it, so that transaction must be aborted rather than
  // committed.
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
  // This bound also protects dbi(), which indexes its array with the table number unchecked.
  if (static_cast<std::size_t>(table) < kTableCount) return {};
  log::error(log_scope::kLmdb, "WAL: write to unmapped dbi ", handle);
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
    log::error(log_scope::kLmdb, "mdb_put failed: rc=", rc, " (", lmdbText(rc),
               ") dbi=", dbi(table), " key_len=", key.size(), " value_len=", value.size(),
               " flags=0");
    // Returning before recordInstruction keeps a put that LMDB refused out of the log.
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
  // The main table holds the vertex rows: a delete there may remove a vertex.
  if (table == Table::kMain) confirmedVertices_.clear();
  MDB_val k = valOf(key);
  const int rc = mdb_del(txn, dbi(table), &k, nullptr);
  // An absent key changed nothing, so it is neither logged as a failure nor recorded.
  if (rc == MDB_NOTFOUND) return rc;
  if (rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, "mdb_del failed: rc=", rc, " (", lmdbText(rc),
               ") dbi=", dbi(table), " key_len=", key.size());
    return rc;
  }
  KORVANE_TRY_VOID(recordInstruction(txn, WalOp::kDelete, table, key, {}));
  return MDB_SUCCESS;
}

Result<int> LayoutAStore::walCursorDelLegacy(MDB_txn* txn, MDB_cursor* cursor, Table table) {
  KORVANE_TRY_VOID(checkMappedTable(table, static_cast<MDB_dbi>(table)));
  if (table == Table::kMain) confirmedVertices_.clear();
  if (!recorded(txn) || table == Table::kUsers) return mdb_cursor_del(cursor, 0);
  MDB_val k{0, nullptr};
  MDB_val v{0, nullptr};
  // A cursor delete names no key, but the log needs one because replay deletes by key, not by
  // cursor position. A cursor without a current row fails here, before any change.
  if (int rc = mdb_cursor_get(cursor, &k, &v, MDB_GET_CURRENT); rc != MDB_SUCCESS) return rc;
  // The key lives in the page the delete changes.
  std::string key(viewOf(k));
  // Checked ahead of the delete, so a key the log cannot carry leaves its row in place.
  KORVANE_TRY_VOID(instructions_.checkDelete(key.size()));
  if (int rc = mdb_cursor_del(cursor, 0); rc != MDB_SUCCESS) return rc;
  KORVANE_TRY_VOID(recordInstruction(txn, WalOp::kDelete, table, key, {}));
  return MDB_SUCCESS;
}

Result<void> LayoutAStore::put(MDB_txn* txn, Table table, std::string_view key,
                               std::string_view value) {
  auto rc = walPutLegacy(txn, table, key, value);
  if (!rc) return fail(rc.error());
  // Errors raised by the store itself passed through above unchanged; only LMDB's own codes are
  // translated here.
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
  return committedWalAppliedMark(environment_, dbi(Table::kMain), kWalAppliedKey);
}

// Replays one log record as a unit: an early return on failure never reaches the commit. It calls
// mdb_put and mdb_del directly instead of the recording primitives, so replayed changes do not
// enter the instruction buffer again.
Result<void> LayoutAStore::applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                               std::uint32_t instructionCount) {
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  // Read in this transaction: another process may have committed or replayed past the
  // record since the log was read, and the record must not go over that newer data.
  auto mark = readWalAppliedMark(txn.get(), dbi(Table::kMain), kWalAppliedKey);
  if (!mark) return fail(mark.error());
  // With a mark of 7, records 5 and 7 succeed without writing anything, while record 8 is applied.
  // A database without a mark accepts any record.
  if (*mark && **mark >= txId) return {};
  std::vector<std::string> registered;
  WalInstructionReader reader(instructions, instructionCount);
  for (;;) {
    auto next = reader.next();
    if (!next) return fail(next.error());
    if (!*next) break;
    const WalInstruction& ins = **next;
    // Tags are table numbers, and this test runs before the tag is used as an index in dbi(). One
    // bad tag rejects the whole record, including the instructions already carried out in this
    // transaction.
    if (ins.tag > static_cast<std::uint8_t>(Table::kPropertyIndex)) {
      return fail(Error::MalformedWalRecord);
    }
    const Table table = static_cast<Table>(ins.tag);
    MDB_val k = valOf(ins.key);
    if (ins.op == static_cast<std::uint8_t>(WalOp::kPut)) {
      MDB_val v = valOf(ins.value);
      if (int rc = mdb_put(txn.get(), dbi(table), &k, &v, 0); rc != MDB_SUCCESS) {
        log::error(log_scope::kLmdb, "WAL apply tx_id=", txId, ": mdb_put failed rc=", rc, " (",
                   lmdbText(rc), ")");
        return fail(lmdbError(rc, Error::LmdbPutFailed));
      }
      // The index name starts after three bytes: a 7-byte key registers its last 4, and a 3-byte
      // key has no name and is skipped. The cast is needed because a signed char holding 0xFF
      // would compare as -1, never equal to 0xFF.
      if (table == Table::kIndexedProperties && ins.key.size() > 3 &&
          static_cast<std::uint8_t>(ins.key[0]) != 0xFF) {
        registered.emplace_back(ins.key.substr(3));
      }
    } else if (ins.op == static_cast<std::uint8_t>(WalOp::kDelete)) {
      const int rc = mdb_del(txn.get(), dbi(table), &k, nullptr);
      // A missing row is accepted, because the state the delete asks for already holds.
      if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
        log::error(log_scope::kLmdb, "WAL apply tx_id=", txId, ": mdb_del failed rc=", rc, " (",
                   lmdbText(rc), ")");
        return fail(lmdbError(rc, Error::LmdbDelFailed));
      }
    } else {
      return fail(Error::MalformedWalRecord);
    }
  }
  // The mark goes into the same transaction as the rows it vouches for. After a crash either both
  // are there and the record is skipped, or neither is and it can be applied again.
  MDB_val k = valOf(kWalAppliedKey);
  const std::string applied = walAppliedMarkValue(txId);
  MDB_val v = valOf(applied);
  if (int rc = mdb_put(txn.get(), dbi(Table::kMain), &k, &v, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbPutFailed));
  }
  if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, "WAL apply tx_id=", txId, ": mdb_txn_commit failed rc=", rc, " (",
               lmdbText(rc), ")");
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
  }
  // Only registrations that reached LMDB join the set.
  for (const std::string& name : registered) addIndexedKey(name);
  return {};
}

// ---- the environment ----

void LayoutAStore::readerCheck() { environment_.readerCheck(); }

Result<void> LayoutAStore::resizeMap(std::uint64_t newMapSize) {
  KORVANE_TRY_VOID(environment_.resize(newMapSize));
  // Updated only after the resize succeeded, so a refused one keeps the previous size.
  mapSize_ = newMapSize;
  return {};
}

Result<void> LayoutAStore::compactCopy(std::string_view destinationPath) {
  return environment_.compactCopy(destinationPath);
}

void LayoutAStore::deinit() {
  // Makes repeated calls harmless; close() and the destructor both end up here.
  if (!environment_.isOpen()) return;
  {
    // Exclusive, since lookups may share this lock. The block releases it before warnedLock_ is
    // taken, so the two are never held together here.
    std::unique_lock lock(indexedLock_);
    indexed_.clear();
  }
  instructions_.clear();
  {
    std::lock_guard lock(warnedLock_);
    warned_.clear();
  }
  recordedTxn_ = nullptr;
  writeTxn_ = nullptr;
  confirmedVertices_.clear();
  // Closed last, after the pointers into its transactions are dropped. The log is only borrowed
  // through wal_ and is left alone.
  environment_.close();
}

}  // namespace korvane::storage::layout_a
