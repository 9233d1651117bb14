#include "engine/storage/layout_b/layout_b_store.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

#include "base/byte_order.h"
#include "base/log.h"
#include "engine/storage/database_files.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/lmdb_read.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal.h"

namespace korvane::storage::layout_b {

namespace {

constexpr std::uint64_t kDefaultMapSize = 1ull << 30;
constexpr unsigned kMaxTables = 32;
constexpr unsigned kMaxReaders = 126;

// Aborts a transaction of the store's own unless it was handed on.
class OwnTransaction {
 public:
  explicit OwnTransaction(MDB_txn* txn) : txn_(txn) {}
  ~OwnTransaction() {
    if (txn_) mdb_txn_abort(txn_);
  }
  MDB_txn* get() const { return txn_; }
  MDB_txn* release() {
    MDB_txn* txn = txn_;
    txn_ = nullptr;
    return txn;
  }

 private:
  MDB_txn* txn_;
};

Result<void> putRaw(MDB_txn* txn, MDB_dbi dbi, std::string_view key, std::string_view value) {
  MDB_val k = valOf(key);
  MDB_val v = valOf(value);
  if (int rc = mdb_put(txn, dbi, &k, &v, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbPutFailed, mdb_txn_env(txn)));
  }
  return {};
}

std::string appliedIdValue(std::uint64_t txId) {
  std::string value;
  appendLe64(value, txId);
  return value;
}

}  // namespace

Result<std::unique_ptr<LayoutBStore>> LayoutBStore::open(const OpenOptions& options) {
  KORVANE_TRY_VOID(createFolder(options.folder));

  std::unique_ptr<LayoutBStore> store(new LayoutBStore());
  store->folder_ = options.folder;
  store->mapSize_ = options.mapSize == 0 ? kDefaultMapSize : options.mapSize;

  MDB_env* env = nullptr;
  if (int rc = mdb_env_create(&env); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvCreateFailed));
  }
  // From here on the store owns the environment and closes it on every failure.
  store->env_ = env;
  store->opening_ = nextStoreOpening();
  if (int rc = mdb_env_set_mapsize(env, store->mapSize_); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  if (int rc = mdb_env_set_maxdbs(env, kMaxTables); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMaxdbsFailed));
  }
  if (int rc = mdb_env_set_maxreaders(env, kMaxReaders); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMaxReadersFailed));
  }
  unsigned flags = MDB_NOTLS | (options.noLock ? MDB_NOLOCK : 0);
  // The files LMDB creates here are the owner's alone, whatever the umask.
  const std::string dataFile = store->folder_ + "/data.mdb";
  const std::string lockFile = store->folder_ + "/lock.mdb";
  const bool newData = ::access(dataFile.c_str(), F_OK) != 0 && errno == ENOENT;
  const bool newLock = ::access(lockFile.c_str(), F_OK) != 0 && errno == ENOENT;
  if (int rc = mdb_env_open(env, store->folder_.c_str(), flags, kPrivateFileMode);
      rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvOpenFailed));
  }
  if (newData) KORVANE_TRY_VOID(makeFilePrivate(dataFile));
  if (newLock && !options.noLock) KORVANE_TRY_VOID(makeFilePrivate(lockFile));

  MDB_txn* raw = nullptr;
  if (int rc = mdb_txn_begin(env, nullptr, 0, &raw); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  OwnTransaction txn(raw);
  auto& dbis = store->dbis_;
  if (int rc = mdb_dbi_open(raw, nullptr, 0, &dbis[0]); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  KORVANE_TRY_VOID(putRaw(raw, dbis[0], kStorageFormatKey, kStorageFormat));
  for (std::size_t tag = 1; tag < kTableCount; ++tag) {
    std::string name(kTableNames[tag]);
    if (int rc = mdb_dbi_open(raw, name.c_str(), MDB_CREATE, &dbis[tag]); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
    }
  }
  MDB_dbi catalog = dbis[static_cast<std::size_t>(Table::kCatalog)];
  KORVANE_TRY_VOID(putRaw(raw, catalog, kCatalogFormatKey, kStorageFormat));
  KORVANE_TRY_VOID(putRaw(raw, catalog, kCatalogVersionKey, kStorageVersion));
  if (int rc = mdb_txn_commit(txn.release()); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env));
  }
  return store;
}

LayoutBStore::~LayoutBStore() { close(); }

void LayoutBStore::close() {
  if (!env_) return;
  mdb_env_close(env_);
  env_ = nullptr;
  recordedTxn_ = nullptr;
  writeTxn_ = nullptr;
  instructions_.clear();
  vertexLabelNames_.clear();
  edgeLabelNames_.clear();
}

std::uint32_t LayoutBStore::readerSlots() const {
  unsigned slots = 0;
  if (env_ != nullptr && mdb_env_get_maxreaders(env_, &slots) == MDB_SUCCESS && slots > 0) {
    return slots;
  }
  return kMaxReaders;
}

void LayoutBStore::readerCheck() {
  if (!env_) return;
  int dead = 0;
  if (int rc = mdb_reader_check(env_, &dead); rc != MDB_SUCCESS) {
    log::warn("", "mdb_reader_check failed: rc=", rc, " (", lmdbText(rc), ")");
  }
}

// ---- recorded writes, dictionaries, counters ----

bool LayoutBStore::recorded(Transaction txn, Table table, std::string_view key) const {
  if (wal_ == nullptr || txn == nullptr || txn != recordedTxn_) return false;
  if (table == Table::kUnnamed) return false;
  return !(table == Table::kCatalog && isReservedKey(key));
}

Result<std::optional<std::string_view>> LayoutBStore::get(Transaction txn, Table table,
                                                          std::string_view key, Error readError) {
  MDB_val k = valOf(key);
  MDB_val v;
  int rc = mdb_get(txn, dbi(table), &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, readError));
  return std::optional<std::string_view>(viewOf(v));
}

Result<void> LayoutBStore::walPut(Transaction txn, Table table, std::string_view key,
                                  std::string_view value) {
  bool record = recorded(txn, table, key);
  // A write the log could not carry is refused before LMDB is touched.
  if (record) KORVANE_TRY_VOID(instructions_.checkPut(key.size(), value.size()));
  KORVANE_TRY_VOID(putRaw(txn, dbi(table), key, value));
  if (!record) return {};
  try {
    return instructions_.put(static_cast<std::uint8_t>(table), key, value);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> LayoutBStore::recordDirectPut(Transaction txn, Table table, std::string_view key,
                                           std::string_view value) {
  if (!recorded(txn, table, key)) return {};
  try {
    return instructions_.put(static_cast<std::uint8_t>(table), key, value);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<bool> LayoutBStore::walDel(Transaction txn, Table table, std::string_view key) {
  bool record = recorded(txn, table, key);
  if (record) KORVANE_TRY_VOID(instructions_.checkDelete(key.size()));
  MDB_val k = valOf(key);
  int rc = mdb_del(txn, dbi(table), &k, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbDelFailed, env_));
  if (record) {
    try {
      KORVANE_TRY_VOID(instructions_.del(static_cast<std::uint8_t>(table), key));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  return true;
}

Result<std::uint16_t> LayoutBStore::dictGetOrCreate(Transaction txn, Table dictionary,
                                                    std::string_view name) {
  KORVANE_TRY_VOID(checkName(name));
  auto known = get(txn, dictionary, name);
  if (!known) return fail(known.error());
  if (*known && (*known)->size() >= 2) return loadBe16((*known)->data());

  auto last = get(txn, dictionary, kNextIdKey);
  if (!last) return fail(last.error());
  std::uint16_t id = 1;
  if (*last && (*last)->size() >= 2) {
    std::uint16_t stored = loadBe16((*last)->data());
    if (stored >= kMaxLabelId) return fail(Error::LabelLimitReached);
    id = static_cast<std::uint16_t>(stored + 1);
  }
  std::string idBytes;
  appendBe16(idBytes, id);
  KORVANE_TRY_VOID(walPut(txn, dictionary, kNextIdKey, idBytes));
  KORVANE_TRY_VOID(walPut(txn, dictionary, name, idBytes));
  KORVANE_TRY_VOID(walPut(txn, dictionary, dictReverseKey(id), name));
  return id;
}

Result<std::optional<std::uint16_t>> LayoutBStore::dictLookup(Transaction txn, Table dictionary,
                                                              std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || isReservedDictionaryName(name)) {
    return std::optional<std::uint16_t>();
  }
  auto found = get(txn, dictionary, name);
  if (!found) return fail(found.error());
  if (!*found || (*found)->size() < 2) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(loadBe16((*found)->data()));
}

Result<std::optional<std::string>> LayoutBStore::dictName(Transaction txn, Table dictionary,
                                                          std::uint16_t id) {
  auto found = get(txn, dictionary, dictReverseKey(id));
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**found));
}

Result<std::optional<std::string_view>> LayoutBStore::labelName(Transaction txn, Table dictionary,
                                                                std::uint16_t id) {
  LabelNames& names = dictionary == Table::kVertexLabelDict ? vertexLabelNames_ : edgeLabelNames_;
  if (const std::string* kept = names.find(id)) return std::optional<std::string_view>(*kept);
  auto found = get(txn, dictionary, dictReverseKey(id));
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string_view>();
  if (txn == writeTxn_.load(std::memory_order_acquire)) return found;
  try {
    return std::optional<std::string_view>(*names.remember(id, **found));
  } catch (const std::bad_alloc&) {
    return found;
  }
}

Result<std::uint64_t> LayoutBStore::nextCounterValue(Transaction txn,
                                                     std::string_view counterName) {
  auto stored = get(txn, Table::kIds, counterName);
  if (!stored) return fail(stored.error());
  std::uint64_t value = 1;
  if (*stored && (*stored)->size() >= 8) {
    std::uint64_t last = loadBe64((*stored)->data());
    if (last == std::numeric_limits<std::uint64_t>::max()) return fail(Error::CounterOverflow);
    value = last + 1;
  }
  std::string bytes;
  appendBe64(bytes, value);
  KORVANE_TRY_VOID(walPut(txn, Table::kIds, counterName, bytes));
  return value;
}

// ---- transactions and the log ----

Result<Transaction> LayoutBStore::beginWrite() {
  if (!env_) return fail(Error::EnvClosed);
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  writeTxn_ = txn;
  if (wal_) {
    recordedTxn_ = txn;
    instructions_.clear();
  }
  return txn;
}

std::optional<CommitMark> LayoutBStore::commitMark(Transaction txn) const {
  if (txn == nullptr) return std::nullopt;
  return CommitMark{opening_, mdb_txn_id(txn)};
}

Result<Transaction> LayoutBStore::beginRead() {
  if (!env_) return fail(Error::EnvClosed);
  auto txn = beginReadTransaction(env_);
  if (!txn) return fail(txn.error());
  return *txn;
}

void LayoutBStore::abort(Transaction txn) {
  if (txn == nullptr) return;
  if (txn == recordedTxn_) recordedTxn_ = nullptr;
  if (txn == writeTxn_) writeTxn_ = nullptr;
  mdb_txn_abort(txn);
}

Result<void> LayoutBStore::commit(Transaction txn) {
  if (txn == nullptr) return fail(Error::Unexpected);
  // Only the recorded transaction itself gives up the slot: ending a read
  // transaction while a writer is open must not drop the writer's record.
  bool isRecorded = txn == recordedTxn_;
  if (isRecorded) recordedTxn_ = nullptr;
  const bool isWrite = txn == writeTxn_;
  if (isWrite) writeTxn_ = nullptr;
  if (!isRecorded || wal_ == nullptr || instructions_.empty()) {
    if (int rc = mdb_txn_commit(txn); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
    }
    // No record in the log stands for this write, so LMDB's meta page must reach the
    // disk now (attachWal turned its sync off).
    if (isWrite && wal_ != nullptr) {
      if (int rc = mdb_env_sync(env_, 1); rc != MDB_SUCCESS) {
        return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
      }
    }
    return {};
  }

  OwnTransaction own(txn);
  auto stored = get(txn, Table::kCatalog, kWalAppliedKey);
  if (!stored) return fail(stored.error());
  std::uint64_t applied = (*stored && (*stored)->size() == 8) ? loadLe64((*stored)->data()) : 0;
  auto txId = wal_->takeTxId(applied);
  if (!txId) return fail(txId.error());
  // An id whose record did not stay in the log is handed out again, so that the
  // log's ids stay dense.
  auto giveBack = [&] { wal_->setNextTxId(*txId); };
  if (auto put = putRaw(txn, dbi(Table::kCatalog), kWalAppliedKey, appliedIdValue(*txId)); !put) {
    giveBack();
    return fail(put.error());
  }
  auto start = wal_->appendWalRecord(*txId, instructions_.count(), instructions_.bytes());
  if (!start) {
    giveBack();
    return fail(start.error());
  }
  if (int rc = mdb_txn_commit(own.release()); rc != MDB_SUCCESS) {
    // The transaction is not in LMDB, so its record must not be replayed either.
    // When the record cannot be cut, recovery replays it and its id stays used.
    if (wal_->removeWalRecord(*start)) giveBack();
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
  }
  if (wal_->truncationDue()) {
    // The records the reset drops are in LMDB only once its meta page is on disk.
    if (int rc = mdb_env_sync(env_, 1); rc != MDB_SUCCESS) {
      log::warn("", "WAL: log kept, mdb_env_sync failed: rc=", rc, " (", lmdbText(rc), ")");
      return {};
    }
    wal_->truncateWalIfLarge();
  }
  return {};
}

void LayoutBStore::attachWal(Wal* wal) {
  if (env_ != nullptr) {
    // Detaching: what the log held is made durable in LMDB before it stops relying on it.
    if (wal == nullptr && wal_ != nullptr) mdb_env_sync(env_, 1);
    mdb_env_set_flags(env_, MDB_NOMETASYNC, wal != nullptr ? 1 : 0);
  }
  wal_ = wal;
}

Result<std::uint64_t> LayoutBStore::walAppliedTxId() {
  auto begun = beginRead();
  if (!begun) return fail(begun.error());
  OwnTransaction txn(*begun);
  auto stored = get(txn.get(), Table::kCatalog, kWalAppliedKey);
  if (!stored) return fail(stored.error());
  if (!*stored || (*stored)->size() != 8) return std::uint64_t{0};
  return loadLe64((*stored)->data());
}

Result<void> LayoutBStore::applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                               std::uint32_t instructionCount) {
  if (!env_) return fail(Error::EnvClosed);
  MDB_txn* raw = nullptr;
  // Not through beginWrite: applied records are never recorded again.
  if (int rc = mdb_txn_begin(env_, nullptr, 0, &raw); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  OwnTransaction txn(raw);
  bool buildVertexIndexes = false;
  bool buildEdgeIndexes = false;
  WalInstructionReader reader(instructions, instructionCount);
  for (;;) {
    auto next = reader.next();
    if (!next) return fail(next.error());
    if (!*next) break;
    const WalInstruction& ins = **next;
    if (ins.tag < static_cast<std::uint8_t>(Table::kIds) ||
        ins.tag > static_cast<std::uint8_t>(Table::kCatalog)) {
      return fail(Error::MalformedWalRecord);
    }
    auto table = static_cast<Table>(ins.tag);
    if (table == Table::kCatalog && isReservedKey(ins.key)) {
      return fail(Error::LocalCatalogKeyInWal);
    }
    if (ins.op == static_cast<std::uint8_t>(WalOp::kPut)) {
      if (table == Table::kCatalog) {
        auto existing = get(raw, table, ins.key);
        if (!existing) return fail(existing.error());
        if (!*existing) {
          if (ins.key.size() >= 11 && ins.key.starts_with("idx:vertex:")) buildVertexIndexes = true;
          if (ins.key.size() >= 9 && ins.key.starts_with("idx:edge:")) buildEdgeIndexes = true;
        }
      }
      KORVANE_TRY_VOID(putRaw(raw, dbi(table), ins.key, ins.value));
    } else if (ins.op == static_cast<std::uint8_t>(WalOp::kDelete)) {
      MDB_val k = valOf(ins.key);
      int rc = mdb_del(raw, dbi(table), &k, nullptr);
      if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
        return fail(lmdbError(rc, Error::LmdbDelFailed, env_));
      }
    }
  }
  if (buildVertexIndexes) KORVANE_TRY_VOID(rebuildIndexes(raw, ElementKind::kVertex));
  if (buildEdgeIndexes) KORVANE_TRY_VOID(rebuildIndexes(raw, ElementKind::kEdge));
  KORVANE_TRY_VOID(putRaw(raw, dbi(Table::kCatalog), kWalAppliedKey, appliedIdValue(txId)));
  if (int rc = mdb_txn_commit(txn.release()); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
  }
  // A record applied while a log is attached need not be in that log.
  if (wal_ != nullptr) {
    if (int rc = mdb_env_sync(env_, 1); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
    }
  }
  return {};
}

Result<void> LayoutBStore::resizeMap(std::uint64_t newMapSize) {
  if (!env_) return fail(Error::EnvClosed);
  if (int rc = mdb_env_set_mapsize(env_, newMapSize); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  mapSize_ = newMapSize;
  return {};
}

Result<void> LayoutBStore::compactCopy(std::string_view destinationPath) {
  if (!env_) return fail(Error::EnvClosed);
  std::string path(destinationPath);
  if (int rc = mdb_env_copy2(env_, path.c_str(), MDB_CP_COMPACT); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbCopyFailed));
  }
  return {};
}

// ---- fixed answers of this layout ----

Result<void> LayoutBStore::addVertexWithId(Transaction, std::string_view, std::uint64_t) {
  return fail(Error::UserSuppliedIdsUnsupported);
}
Result<std::uint64_t> LayoutBStore::nextVertexId(Transaction) {
  return fail(Error::UserSuppliedIdsUnsupported);
}
Result<void> LayoutBStore::setNextVertexId(Transaction, std::uint64_t) { return {}; }
Result<void> LayoutBStore::relabelVertex(Transaction, std::uint64_t, std::string_view) {
  return fail(Error::LabelsAreFinal);
}
Result<void> LayoutBStore::addEdgeWithId(Transaction, std::uint64_t, std::uint64_t, std::uint64_t,
                                         std::string_view, std::span<const PropertyEntry>) {
  return fail(Error::UserSuppliedIdsUnsupported);
}
Result<std::optional<EdgeRecord>> LayoutBStore::getEdgeRecord(Transaction, std::uint64_t) {
  return std::optional<EdgeRecord>();
}

}  // namespace korvane::storage::layout_b
