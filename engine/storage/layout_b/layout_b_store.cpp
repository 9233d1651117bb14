/*
 * Opens the LMDB environment and its tables, runs transactions over them and keeps a record of
 * writes for a write-ahead log. With a log attached, beginWrite makes its transaction the recorded
 * one, walPut and walDel change LMDB and then add the same change to instructions_, and commit
 * hands that record to the environment. writeTxn_, recordedTxn_ and nestedParent_ tell which
 * transaction is current, and a nested transaction takes the first two over until it ends. Replay
 * goes the other way: applyWalTransaction writes a log record to the tables and moves the applied
 * mark in one transaction. The log has to be attached before beginWrite, since a writer begun
 * without one is not recorded.
 */
#include "engine/storage/layout_b/layout_b_store.h"

#include <limits>
#include <new>
#include <utility>

#include "base/byte_order.h"
#include "base/log.h"
#include "engine/storage/database_files.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal.h"
#include "engine/storage/wal_applied_mark.h"

namespace korvane::storage::layout_b {

namespace {

// 1 GiB, or 1,073,741,824 bytes, taken when the options give a map size of 0.
constexpr std::uint64_t kDefaultMapSize = 1ull << 30;
// LMDB refuses to open more named tables than this, so it must not fall below kTableCount - 1, the
// tables opened by name.
constexpr unsigned kMaxTables = 32;
// Also the answer of readerSlots when the environment reports none.
constexpr unsigned kMaxReaders = 126;

// Writes without recording, and replaces the value of a key that exists. Replay and the format
// rows use it; a change that has to reach the log goes through walPut.
Result<void> putRaw(MDB_txn* txn, MDB_dbi dbi, std::string_view key, std::string_view value) {
  MDB_val k = valOf(key);
  MDB_val v = valOf(value);
  if (int rc = mdb_put(txn, dbi, &k, &v, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbPutFailed, mdb_txn_env(txn)));
  }
  return {};
}

}  // namespace

// A writable open creates missing tables and writes the format rows in a single transaction, so a
// crash midway leaves none of it behind. A read-only open writes no rows and expects the tables to
// be there.
Result<std::unique_ptr<LayoutBStore>> LayoutBStore::open(const OpenOptions& options) {
  KORVANE_TRY_VOID(createFolder(options.folder));

  std::unique_ptr<LayoutBStore> store(new LayoutBStore());
  store->folder_ = options.folder;
  EnvironmentSettings settings;
  settings.folder = options.folder;
  settings.mapSize = options.mapSize == 0 ? kDefaultMapSize : options.mapSize;
  settings.maxTables = kMaxTables;
  settings.maxReaders = kMaxReaders;
  settings.noLock = options.noLock;
  settings.readOnly = options.readOnly;
  settings.claim = options.claim;
  KORVANE_TRY_VOID(store->environment_.open(settings));
  if (options.readOnly) {
    KORVANE_TRY_VOID(store->environment_.openTablesForReading(
        [&](MDB_txn* txn) { return store->openExistingTables(txn); }));
    return store;
  }

  EnvTxn txn(store->environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  MDB_txn* raw = txn.get();
  auto& dbis = store->dbis_;
  // A null name opens LMDB's main table, which lists the named ones. It takes slot 0, so the named
  // tables start at tag 1 and a Table value is its own index into dbis_.
  if (int rc = mdb_dbi_open(raw, nullptr, 0, &dbis[0]); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  KORVANE_TRY_VOID(putRaw(raw, dbis[0], kStorageFormatKey, kStorageFormat));
  for (std::size_t tag = 1; tag < kTableCount; ++tag) {
    std::string name(kTableNames[tag]);
    // MDB_CREATE makes a missing table and opens one that exists, so new and old databases take
    // the same path.
    if (int rc = mdb_dbi_open(raw, name.c_str(), MDB_CREATE, &dbis[tag]); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
    }
  }
  MDB_dbi catalog = dbis[static_cast<std::size_t>(Table::kCatalog)];
  KORVANE_TRY_VOID(putRaw(raw, catalog, kCatalogFormatKey, kStorageFormat));
  KORVANE_TRY_VOID(putRaw(raw, catalog, kCatalogVersionKey, kStorageVersion));
  // LMDB keeps handles opened in a transaction private to it until it commits. Without this commit
  // the handles in dbis_ would not be usable later.
  KORVANE_TRY_VOID(txn.commit());
  return store;
}

// Passes no MDB_CREATE, since a read-only transaction cannot make tables. A missing table is
// therefore an error here, where the writable open would create it.
Result<void> LayoutBStore::openExistingTables(MDB_txn* txn) {
  if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbis_[0]); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  for (std::size_t tag = 1; tag < kTableCount; ++tag) {
    std::string name(kTableNames[tag]);
    const int rc = mdb_dbi_open(txn, name.c_str(), 0, &dbis_[tag]);
    // The first commit of a database makes every table, so one is never missing.
    if (rc == MDB_NOTFOUND) {
      log::error("lmdb_b", "database folder ", folder_, " lacks its table '", name, "'");
      return fail(Error::StorageCorrupt);
    }
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  return {};
}

LayoutBStore::~LayoutBStore() { close(); }

// A second call returns at once, so the destructor can follow an explicit close. The transaction
// pointers and remembered names belong to the closed environment and are dropped with it.
void LayoutBStore::close() {
  if (!environment_.isOpen()) return;
  environment_.close();
  recordedTxn_ = nullptr;
  writeTxn_ = nullptr;
  nestedParent_ = nullptr;
  confirmedVertices_.clear();
  instructions_.clear();
  vertexLabelNames_.clear();
  edgeLabelNames_.clear();
}

std::uint32_t LayoutBStore::readerSlots() const {
  const std::uint32_t slots = environment_.readerSlots();
  return slots > 0 ? slots : kMaxReaders;
}

void LayoutBStore::readerCheck() { environment_.readerCheck(); }

// ---- recorded writes, dictionaries, counters ----

bool LayoutBStore::recorded(Transaction txn, Table table, std::string_view key) const {
  // The null test on txn matters: recordedTxn_ is null while nothing is recorded, and a null txn
  // would otherwise equal it.
  if (wal_ == nullptr || txn == nullptr || txn != recordedTxn_) return false;
  if (table == Table::kUnnamed) return false;
  // Reserved catalog keys describe this database alone. Replay rejects a log record that holds
  // one, so they must be kept out here.
  return !(table == Table::kCatalog && isReservedKey(key));
}

Result<std::optional<std::string_view>> LayoutBStore::get(Transaction txn, Table table,
                                                          std::string_view key, Error readError) {
  // A missing key gives an empty optional, while an empty value gives a view of length 0. The view
  // points into LMDB's own memory and holds only until the transaction ends or writes again, so
  // callers that keep the bytes copy them.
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
  // The put comes before the recording, so a put that LMDB refuses leaves no instruction behind to
  // be replayed.
  KORVANE_TRY_VOID(putRaw(txn, dbi(table), key, value));
  if (!record) return {};
  try {
    // The row is already in LMDB at this point. If recording fails, the transaction holds a change
    // that its record lacks, so the caller has to abort it.
    return instructions_.put(static_cast<std::uint8_t>(table), key, value);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// For a row that the caller has put into LMDB itself: only the record is extended here, and
// nothing is written to the table.
Result<void> LayoutBStore::recordDirectPut(Transaction txn, Table table, std::string_view key,
                                           std::string_view value) {
  if (!recorded(txn, table, key)) return {};
  try {
    return instructions_.put(static_cast<std::uint8_t>(table), key, value);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// Returns whether a row was removed. A missing key gives false and is not recorded, so the log
// carries only deletions that took place.
Result<bool> LayoutBStore::walDel(Transaction txn, Table table, std::string_view key) {
  bool record = recorded(txn, table, key);
  if (record) KORVANE_TRY_VOID(instructions_.checkDelete(key.size()));
  // What is remembered about vertices may stop being true once a vertex row goes, so all of it is
  // dropped, even if the delete then finds nothing.
  if (table == Table::kVertices) confirmedVertices_.clear();
  MDB_val k = valOf(key);
  int rc = mdb_del(txn, dbi(table), &k, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbDelFailed, env()));
  if (record) {
    try {
      KORVANE_TRY_VOID(instructions_.del(static_cast<std::uint8_t>(table), key));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  return true;
}

// Gives a known name its stored id, or assigns the next one. The row under kNextIdKey holds the
// last id given out: with 7 stored, a new name gets 8, and the first name in an empty dictionary
// gets 1.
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
    // Tested before adding and before the first write, so the id cannot pass the limit or wrap,
    // and a full dictionary is left unchanged.
    if (stored >= kMaxLabelId) return fail(Error::LabelLimitReached);
    id = static_cast<std::uint16_t>(stored + 1);
  }
  std::string idBytes;
  appendBe16(idBytes, id);
  // The three rows belong together: the last id, name to id, and id to name. They share the
  // caller's transaction, so an abort takes all of them back and the id can be given out again.
  KORVANE_TRY_VOID(walPut(txn, dictionary, kNextIdKey, idBytes));
  KORVANE_TRY_VOID(walPut(txn, dictionary, name, idBytes));
  KORVANE_TRY_VOID(walPut(txn, dictionary, dictReverseKey(id), name));
  return id;
}

Result<std::optional<std::uint16_t>> LayoutBStore::dictLookup(Transaction txn, Table dictionary,
                                                              std::string_view name) {
  // Such names get no id rather than an error. The dictionary also holds the last-id row and the
  // reverse rows, whose values must not be taken for the id of a label.
  if (name.empty() || name.size() > kMaxNameBytes || isReservedDictionaryName(name)) {
    return std::optional<std::uint16_t>();
  }
  auto found = get(txn, dictionary, name);
  if (!found) return fail(found.error());
  if (!*found || (*found)->size() < 2) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(loadBe16((*found)->data()));
}

// Returns a copy that outlives the transaction, where labelName returns a view.
Result<std::optional<std::string>> LayoutBStore::dictName(Transaction txn, Table dictionary,
                                                          std::uint16_t id) {
  auto found = get(txn, dictionary, dictReverseKey(id));
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**found));
}

Result<std::optional<std::string_view>> LayoutBStore::labelName(Transaction txn, Table dictionary,
                                                                std::uint16_t id) {
  // Anything but the vertex dictionary is taken for the edge dictionary, so only these two tables
  // may be passed. They need separate caches, as the same id can stand for a different name in
  // each.
  LabelNames& names = dictionary == Table::kVertexLabelDict ? vertexLabelNames_ : edgeLabelNames_;
  if (const std::string* kept = names.find(id)) return std::optional<std::string_view>(*kept);
  auto found = get(txn, dictionary, dictReverseKey(id));
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string_view>();
  // The writer may have created this name itself and could still abort, after which the id might
  // go to another name. Its names are therefore returned from LMDB and not remembered.
  if (txn == writeTxn_.load(std::memory_order_acquire)) return found;
  try {
    return std::optional<std::string_view>(*names.remember(id, **found));
  } catch (const std::bad_alloc&) {
    // Failing to remember the name is no failure of the lookup: the view into LMDB still serves
    // within this transaction.
    return found;
  }
}

// The row holds the last value given out: a missing row gives 1, a stored 41 gives 42. The new
// value is written in the caller's transaction, so an abort makes it available again.
Result<std::uint64_t> LayoutBStore::nextCounterValue(Transaction txn,
                                                     std::string_view counterName) {
  auto stored = get(txn, Table::kIds, counterName);
  if (!stored) return fail(stored.error());
  std::uint64_t value = 1;
  if (*stored && (*stored)->size() >= 8) {
    std::uint64_t last = loadBe64((*stored)->data());
    // Adding one to the largest 64-bit value would wrap to 0 and start handing out used values
    // again.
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
  auto txn = environment_.begin(0);
  if (!txn) return fail(txn.error());
  // The writer's fields are reset only once begin has succeeded, so a failed begin leaves them as
  // they were.
  confirmedVertices_.clear();
  nestedMergeFailed_ = false;
  writeTxn_ = *txn;
  if (wal_) {
    recordedTxn_ = *txn;
    // abort does not empty the record, so leftovers of an aborted writer are dropped here before
    // they can mix with the new one.
    instructions_.clear();
  }
  return *txn;
}

Result<Transaction> LayoutBStore::beginRead() { return environment_.begin(MDB_RDONLY); }

// A transaction id alone can recur after the environment is opened again, so it is paired with the
// number of the opening.
std::optional<CommitMark> LayoutBStore::commitMark(Transaction txn) const {
  if (txn == nullptr) return std::nullopt;
  return CommitMark{environment_.opening(), mdb_txn_id(txn)};
}

Result<Transaction> LayoutBStore::beginNestedWrite(Transaction parent) {
  // Only the current writer can be a parent, and only one level of nesting is kept, since
  // nestedParent_ and nestedMark_ have room for one.
  if (parent == nullptr || parent != writeTxn_.load(std::memory_order_acquire) ||
      nestedParent_ != nullptr) {
    return fail(Error::Unexpected);
  }
  auto child = environment_.beginNested(parent);
  if (!child) return fail(child.error());
  nestedParent_ = parent;
  writeTxn_ = *child;
  // The child takes over recording, and the mark notes where its part begins. With 5 instructions
  // from the parent and 2 from the child, an abort of the child cuts the record back to 5.
  if (recordedTxn_ == parent) {
    recordedTxn_ = *child;
    nestedMark_ = instructions_.mark();
  }
  return *child;
}

Result<void> LayoutBStore::endNested(Transaction txn, bool commit) {
  // The fields return to the parent before LMDB ends the child, so they do not point at a finished
  // transaction whatever the outcome.
  Transaction parent = std::exchange(nestedParent_, nullptr);
  const bool isRecorded = txn == recordedTxn_;
  if (isRecorded) recordedTxn_ = parent;
  writeTxn_ = parent;
  int rc = MDB_SUCCESS;
  if (commit) {
    rc = environment_.commitNested(txn);
  } else {
    environment_.abortNested(txn);
  }
  // After a merge the child's instructions stay where they are and count as the parent's.
  if (commit && rc == MDB_SUCCESS) return {};
  // What the nested transaction did is gone from LMDB, so from the record and from
  // what the writer remembers too.
  if (isRecorded) instructions_.cutTo(nestedMark_);
  confirmedVertices_.clear();
  if (!commit) return {};
  // A merge that failed half-way may have left part of it in the parent: the parent
  // is not committed then.
  nestedMergeFailed_ = true;
  return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env()));
}

void LayoutBStore::abort(Transaction txn) {
  if (txn == nullptr) return;
  // While a nested transaction is open, writeTxn_ is the child, so this picks out the child and
  // leaves the parent open.
  if (nestedParent_ != nullptr && txn == writeTxn_) {
    (void)endNested(txn, /*commit=*/false);
    return;
  }
  // Ending a read transaction matches neither pointer, so an open writer keeps its state and its
  // record.
  if (txn == recordedTxn_) recordedTxn_ = nullptr;
  if (txn == writeTxn_) {
    writeTxn_ = nullptr;
    confirmedVertices_.clear();
  }
  environment_.abort(txn);
}

// Ends a nested transaction by merging it into its parent; otherwise commits either plainly or
// together with its log record. The store forgets the transaction first, so a failed commit does
// not leave its pointer in use.
Result<void> LayoutBStore::commit(Transaction txn) {
  if (txn == nullptr) return fail(Error::Unexpected);
  if (nestedParent_ != nullptr && txn == writeTxn_) return endNested(txn, /*commit=*/true);
  // Only the recorded transaction itself gives up the slot: ending a read
  // transaction while a writer is open must not drop the writer's record.
  bool isRecorded = txn == recordedTxn_;
  if (isRecorded) recordedTxn_ = nullptr;
  const bool isWrite = txn == writeTxn_;
  if (isWrite) {
    writeTxn_ = nullptr;
    confirmedVertices_.clear();
  }
  // The caller sees the nested failure again here, even if it ignored the first one, and the whole
  // write is given up.
  if (isWrite && nestedMergeFailed_) {
    environment_.abort(txn);
    return fail(Error::LmdbTxnCommitFailed);
  }
  // Nothing goes to the log for a read transaction, without a log, or when no change was recorded.
  // A writer that touched only reserved catalog keys is such a case: it still wrote, so the
  // environment is told of an unrecorded write.
  if (!isRecorded || wal_ == nullptr || instructions_.empty()) {
    return environment_.commit(txn, /*unrecordedWrite=*/isWrite);
  }
  return environment_.commitRecorded(txn, *wal_, dbi(Table::kCatalog), kWalAppliedKey,
                                     instructions_);
}

// Null detaches the log and ends the deferred sync with it. The store keeps the bare pointer and
// does not delete it, so the log must outlive its attachment.
void LayoutBStore::attachWal(Wal* wal) {
  environment_.deferMetaSync(wal != nullptr);
  wal_ = wal;
}

Result<std::uint64_t> LayoutBStore::walAppliedTxId() {
  return committedWalAppliedMark(environment_, dbi(Table::kCatalog), kWalAppliedKey);
}

Result<void> LayoutBStore::applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                               std::uint32_t instructionCount) {
  // Not through beginWrite: applied records are never recorded again.
  EnvTxn txn(environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  MDB_txn* raw = txn.get();
  // Read in this transaction: another process may have committed or replayed past the
  // record since the log was read, and the record must not go over that newer data.
  auto mark = readWalAppliedMark(raw, dbi(Table::kCatalog), kWalAppliedKey);
  if (!mark) return fail(mark.error());
  // A record at or below the mark counts as done: with the mark at 12, records 9 and 12 change
  // nothing and still succeed, and 13 is applied.
  if (*mark && **mark >= txId) return {};
  bool buildVertexIndexes = false;
  bool buildEdgeIndexes = false;
  WalInstructionReader reader(instructions, instructionCount);
  for (;;) {
    auto next = reader.next();
    if (!next) return fail(next.error());
    if (!*next) break;
    const WalInstruction& ins = **next;
    // Checked before the cast, because the tag becomes an index into dbis_ and a value out of
    // range would read past the tables.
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
        // Looked up before the put, which would make the key exist. Only an index entry that is
        // new here asks for a build; one written again does not.
        auto existing = get(raw, table, ins.key);
        if (!existing) return fail(existing.error());
        if (!*existing) {
          // The size tests equal the prefix lengths, 11 for "idx:vertex:" and 9 for "idx:edge:".
          if (ins.key.size() >= 11 && ins.key.starts_with("idx:vertex:")) buildVertexIndexes = true;
          if (ins.key.size() >= 9 && ins.key.starts_with("idx:edge:")) buildEdgeIndexes = true;
        }
      }
      KORVANE_TRY_VOID(putRaw(raw, dbi(table), ins.key, ins.value));
    } else if (ins.op == static_cast<std::uint8_t>(WalOp::kDelete)) {
      MDB_val k = valOf(ins.key);
      int rc = mdb_del(raw, dbi(table), &k, nullptr);
      // A key that is already gone is what the record wanted, so it does not stop the replay.
      if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
        return fail(lmdbError(rc, Error::LmdbDelFailed, env()));
      }
    }
  }
  // Built after the loop, so elements that come later in the same record than the index entry are
  // indexed too.
  if (buildVertexIndexes) KORVANE_TRY_VOID(rebuildIndexes(raw, ElementKind::kVertex));
  if (buildEdgeIndexes) KORVANE_TRY_VOID(rebuildIndexes(raw, ElementKind::kEdge));
  // The mark commits together with the rows, so a crash cannot leave one without the other and a
  // repeated replay finds the record done.
  KORVANE_TRY_VOID(putRaw(raw, dbi(Table::kCatalog), kWalAppliedKey, walAppliedMarkValue(txId)));
  // A record applied while a log is attached need not be in that log, so the commit
  // is synced at once.
  return txn.commit();
}

Result<void> LayoutBStore::resizeMap(std::uint64_t newMapSize) {
  return environment_.resize(newMapSize);
}

Result<void> LayoutBStore::compactCopy(std::string_view destinationPath) {
  return environment_.compactCopy(destinationPath);
}

// ---- fixed answers of this layout ----

Result<void> LayoutBStore::addVertexWithId(Transaction, std::string_view, std::uint64_t) {
  return fail(Error::UserSuppliedIdsUnsupported);
}
Result<std::uint64_t> LayoutBStore::nextVertexId(Transaction) {
  return fail(Error::UserSuppliedIdsUnsupported);
}
// Accepted and ignored, unlike its neighbours, so a caller that sets the next id gets no error but
// no effect either.
Result<void> LayoutBStore::setNextVertexId(Transaction, std::uint64_t) { return {}; }
// The label is part of the id, so another label would mean another id.
Result<void> LayoutBStore::relabelVertex(Transaction, std::uint64_t, std::string_view) {
  return fail(Error::LabelsAreFinal);
}
Result<void> LayoutBStore::addEdgeWithId(Transaction, std::uint64_t, std::uint64_t, std::uint64_t,
                                         std::string_view, std::span<const PropertyEntry>) {
  return fail(Error::UserSuppliedIdsUnsupported);
}
// Reports no record instead of an error, even for an edge that exists, so an empty answer says
// nothing about the edge.
Result<std::optional<EdgeRecord>> LayoutBStore::getEdgeRecord(Transaction, std::uint64_t) {
  return std::optional<EdgeRecord>();
}

}  // namespace korvane::storage::layout_b
