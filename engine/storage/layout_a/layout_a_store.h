#pragma once
// The Layout A store: the older on-disk layout, one LMDB environment with the unnamed
// table and five named ones (see layout_a_format.h), serving as both the
// StorageBackend and the GraphStore of its database.
//
// Writes go through `walPutLegacy`, `walDelLegacy` and `walCursorDelLegacy`: they
// change LMDB and, inside the store's recorded write transaction (a log is attached
// and `beginWrite` made it), append one log instruction to the store's buffer. The
// buffer, the recorded transaction and the counters rely on LMDB's single writer.
//
// The environment (lmdb_environment.h) counts the transactions begun and not ended;
// it is only resized or reopened while none is open (TransactionsStillOpen otherwise).

#include <lmdb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/confirmed_vertices.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/layout_a/layout_a_format.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/lmdb_environment.h"
#include "engine/storage/open_options.h"
#include "engine/storage/storage_backend.h"
#include "engine/storage/wal_format.h"

namespace korvane::storage::layout_a {

using layout_b::Cursor;
using layout_b::CursorRow;

inline constexpr unsigned kMaxTables = 16;
inline constexpr unsigned kMaxReaders = 512;
// Rows per page of a scan resumed from a bookmark.
inline constexpr std::uint32_t kPageRows = 5000;

class LayoutAStore final : public StorageBackend, public GraphStore {
 public:
  // Opens (creating what is missing) the environment in `options.folder` and runs the
  // format checks, the manifest check and the index format upgrade. Opened read-only,
  // nothing is created or written: a database that lacks a table, its label counters
  // or the current index format is DatabaseNeedsUpgrade (logged).
  static Result<std::unique_ptr<LayoutAStore>> open(const OpenOptions& options);
  ~LayoutAStore() override;

  // ---- building blocks of every Layout A operation ----

  MDB_env* env() const { return environment_.get(); }
  LmdbEnvironment& environment() { return environment_; }
  MDB_dbi dbi(Table table) const { return dbis_[static_cast<std::size_t>(table)]; }
  ValueForm valueForm() const { return valueForm_; }

  // One key: the value (valid until the transaction writes again or ends), none
  // when absent, `readError` for any other failure.
  Result<std::optional<std::string_view>> get(MDB_txn* txn, Table table, std::string_view key,
                                              Error readError = Error::LmdbGetFailed);

  // The recorded writes. They answer LMDB's code (0 on success); a code is no error
  // here, the caller decides. WalUnmappedTable, WalRecordTooLarge and OutOfMemory are.
  Result<int> walPutLegacy(MDB_txn* txn, Table table, std::string_view key, std::string_view value);
  Result<int> walDelLegacy(MDB_txn* txn, Table table, std::string_view key);
  Result<int> walCursorDelLegacy(MDB_txn* txn, MDB_cursor* cursor, Table table);
  // The same with a refused write as LmdbPutFailed / LmdbDelFailed; `del` answers
  // whether a key was removed.
  Result<void> put(MDB_txn* txn, Table table, std::string_view key, std::string_view value);
  Result<bool> del(MDB_txn* txn, Table table, std::string_view key);

  // Labels and counters (layout_a_labels.cpp).
  Result<std::uint32_t> getOrRegisterLabelId(MDB_txn* txn, ElementKind kind,
                                             std::string_view label);
  Result<std::optional<std::uint32_t>> lookupLabelId(MDB_txn* txn, ElementKind kind,
                                                     std::string_view label);
  Result<std::string> labelName(MDB_txn* txn, ElementKind kind, std::uint32_t labelId);
  // The id under which the vertices of `label` are listed in vertex_labels (the
  // built-in label's is 0); none for a label no vertex ever had.
  Result<std::optional<std::uint32_t>> vertexLabelRowsId(MDB_txn* txn, std::string_view label);
  Result<void> adjustCounter(MDB_txn* txn, ElementKind kind, bool decrement);
  Result<void> adjustLabelCounter(MDB_txn* txn, ElementKind kind, std::uint32_t labelId,
                                  bool decrement);
  Result<std::uint64_t> recountLabelRows(MDB_txn* txn, ElementKind kind);
  Result<std::uint64_t> takeNextId(MDB_txn* txn, std::string_view counterKey);
  Result<void> advanceIdCounter(MDB_txn* txn, std::string_view counterKey, std::uint64_t id);

  // Edges (layout_a_edges.cpp). An edge is found through its label index row; with
  // `fullScan`, an edge without one is looked for among every forward row. The record
  // is a view into LMDB's page.
  Result<std::optional<std::string_view>> findEdgeById(MDB_txn* txn, std::uint64_t edgeId,
                                                       bool fullScan = true);
  Result<std::optional<std::string>> findEdgeKeyById(MDB_txn* txn, std::uint64_t edgeId);
  Result<void> deleteEdgeRows(MDB_txn* txn, std::uint64_t edgeId, std::uint64_t outId,
                              std::uint64_t inId, std::string_view label);

  // Property indexes (layout_a_index.cpp).
  Result<bool> isIndexRegistered(MDB_txn* txn, ElementKind kind, std::string_view name);
  Result<bool> isIndexComplete(MDB_txn* txn, std::string_view name);
  bool inIndexedSet(std::string_view name) const;
  void addIndexedKey(std::string_view name);
  Result<void> storeIndexedProperty(MDB_txn* txn, ElementKind kind, std::string_view name);
  // Adds or removes the index row of (name, value, id). A value the index cannot hold
  // marks the index incomplete instead of being dropped in silence.
  Result<void> updateIndex(MDB_txn* txn, std::uint64_t id, std::string_view name,
                           const PropertyValue& value, bool add);
  // The properties among one element's rows (those under `propertyPrefix`) whose key
  // has an index of `kind`, with their stored values, in key order: the index rows an
  // element's removal must take with it, read before any of its rows goes.
  Result<std::vector<PropertyEntry>> indexedProperties(MDB_txn* txn, ElementKind kind,
                                                       std::string_view propertyPrefix);
  Result<std::uint64_t> backfillVertexIndex(MDB_txn* txn, std::string_view name);
  Result<void> upgradeIndexFormat(MDB_txn* txn);

  // The recorded transaction's instructions so far.
  std::string_view instructions() const { return instructions_.bytes(); }
  std::uint32_t instructionCount() const { return instructions_.count(); }

  // ---- StorageBackend ----
  GraphStore& graph() override { return *this; }
  void close() override { deinit(); }
  void readerCheck() override;
  Result<bool> hasUsers() override;
  bool isWriteExclusive() override { return writeExclusive_; }
  Result<std::optional<CapabilityMask>> verifyUser(std::string_view name,
                                                   std::string_view password) override;
  Result<void> addUser(std::string_view name, std::string_view password,
                       CapabilityMask mask) override;
  Result<bool> deleteUser(std::string_view name) override;
  Result<std::vector<std::string>> listUsers() override;
  Result<std::vector<std::string>> listLabels() override;
  Result<std::vector<IndexListing>> listIndexes() override;

  // ---- GraphStore ----
  std::optional<Capabilities> capabilities() const override { return kLayoutACapabilities; }
  StorageLayout layout() const override { return StorageLayout::kLayoutA; }
  Result<StoreIteratorPtr<AdjacencyEntry>> adjacency(Transaction txn, std::uint64_t vertexId,
                                                     Direction direction,
                                                     std::string_view label) override;
  Result<std::optional<std::string>> getVertexLabel(Transaction txn,
                                                    std::uint64_t vertexId) override;
  Result<std::uint64_t> addVertex(Transaction txn, std::string_view label) override;
  Result<void> addVertexWithId(Transaction txn, std::string_view label,
                               std::uint64_t vertexId) override;
  Result<std::uint64_t> nextVertexId(Transaction txn) override;
  Result<void> setNextVertexId(Transaction txn, std::uint64_t vertexId) override;
  Result<void> registerIndex(Transaction txn, std::string_view elementKind, std::string_view label,
                             std::string_view propertyKey) override;
  Result<bool> hasPropertyIndex(Transaction txn, std::string_view elementKind,
                                std::string_view label, std::string_view propertyKey) override;
  Result<std::optional<std::uint64_t>> findVertexByKey(Transaction txn,
                                                       std::string_view propertyKey,
                                                       const PropertyValue& value,
                                                       Deadline deadline = kNoDeadline) override;
  Result<StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      Transaction txn, std::string_view propertyKey, PredicateKind predicate,
      const PropertyValue& value, const PropertyValue* upper, ScanBookmark* bookmark) override;
  bool hasNumberIndexWalk() const override { return true; }
  Result<StoreIteratorPtr<NumberIndexRow>> walkNumberIndex(Transaction txn,
                                                           std::optional<std::string_view> label,
                                                           std::string_view propertyKey,
                                                           bool fromHighest) override;
  Result<void> deleteVertex(Transaction txn, std::uint64_t vertexId) override;
  Result<void> relabelVertex(Transaction txn, std::uint64_t vertexId,
                             std::string_view label) override;
  Result<void> setProperty(Transaction txn, std::uint64_t vertexId, std::string_view key,
                           const PropertyValue& value) override;
  Result<void> setEdgeProperty(Transaction txn, std::uint64_t edgeId, std::string_view key,
                               const PropertyValue& value) override;
  Result<std::optional<PropertyValue>> getVertexProperty(Transaction txn, std::uint64_t vertexId,
                                                         std::string_view key) override;
  Result<bool> vertexPropertyEquals(Transaction txn, std::uint64_t vertexId, std::string_view key,
                                    std::string_view text) override;
  Result<StoreIteratorPtr<std::string>> vertexPropertyKeys(Transaction txn,
                                                           std::uint64_t vertexId) override;
  Result<StoreIteratorPtr<std::string>> edgePropertyKeys(Transaction txn,
                                                         std::uint64_t edgeId) override;
  Result<VertexRecord> getVertex(Transaction txn, std::uint64_t vertexId) override;
  Result<bool> vertexExists(Transaction txn, std::uint64_t vertexId) override;
  Result<std::uint64_t> addEdge(Transaction txn, std::uint64_t outVertexId,
                                std::uint64_t inVertexId, std::string_view label,
                                std::span<const PropertyEntry> properties) override;
  Result<void> addEdgeWithId(Transaction txn, std::uint64_t edgeId, std::uint64_t outVertexId,
                             std::uint64_t inVertexId, std::string_view label,
                             std::span<const PropertyEntry> properties) override;
  Result<StoreIteratorPtr<EdgeEntry>> outEdges(Transaction txn, std::uint64_t vertexId,
                                               std::string_view label,
                                               ScanBookmark* bookmark) override;
  Result<StoreIteratorPtr<EdgeEntry>> inEdges(Transaction txn, std::uint64_t vertexId,
                                              std::string_view label,
                                              ScanBookmark* bookmark) override;
  Result<StoreIteratorPtr<std::uint64_t>> outNeighbors(Transaction txn, std::uint64_t vertexId,
                                                       std::string_view label) override;
  Result<StoreIteratorPtr<std::uint64_t>> inNeighbors(Transaction txn, std::uint64_t vertexId,
                                                      std::string_view label) override;
  Result<std::optional<PropertyValue>> getEdgeProperty(Transaction txn, std::uint64_t edgeId,
                                                       std::string_view key) override;
  Result<std::optional<EdgeRecord>> getEdgeRecord(Transaction txn, std::uint64_t edgeId) override;
  Result<StoreIteratorPtr<PropertyEntry>> edgeProperties(Transaction txn,
                                                         std::uint64_t edgeId) override;
  Result<StoreIteratorPtr<std::uint64_t>> vertices(Transaction txn,
                                                   ScanBookmark* bookmark) override;
  Result<StoreIteratorPtr<EdgeEntry>> edges(Transaction txn, ScanBookmark* bookmark) override;
  Result<StoreIteratorPtr<std::uint64_t>> verticesByLabel(Transaction txn, std::string_view label,
                                                          ScanBookmark* bookmark) override;
  Result<StoreIteratorPtr<EdgeEntry>> edgesByLabel(Transaction txn, std::string_view label,
                                                   ScanBookmark* bookmark) override;
  Result<std::uint64_t> vertexCount(Transaction txn) override;
  Result<std::vector<LabelCount>> labelCounts(Transaction txn, ElementKind kind) override;
  Result<std::uint64_t> edgeCount(Transaction txn) override;
  Result<void> deleteEdge(Transaction txn, std::uint64_t edgeId) override;
  Result<void> deleteOutEdgesWithLabel(Transaction txn, std::uint64_t vertexId,
                                       std::string_view label) override;
  Result<void> removeVertexProperty(Transaction txn, std::uint64_t vertexId,
                                    std::string_view key) override;
  Result<void> removeEdgeProperty(Transaction txn, std::uint64_t edgeId,
                                  std::string_view key) override;
  Result<Transaction> beginWrite() override;
  Result<Transaction> beginRead() override;
  Result<void> commit(Transaction txn) override;
  void abort(Transaction txn) override;
  Result<void> resizeMap(std::uint64_t newMapSize) override;
  void deinit() override;
  std::string_view path() const override { return folder_; }
  Result<void> compactCopy(std::string_view destinationPath) override;
  Result<void> reloadEnv() override;
  void attachWal(Wal* wal) override { wal_ = wal; }
  std::optional<CommitMark> commitMark(Transaction txn) const override;
  Result<std::uint64_t> walAppliedTxId() override;
  Result<void> applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                   std::uint32_t instructionCount) override;

 private:
  LayoutAStore() = default;

  // Opens the environment with this store's settings (a data file larger than the
  // map size is mapped whole).
  Result<void> openEnvironment(bool logOpenFailure, std::shared_ptr<FolderClaim> claim);
  // Opens the tables, runs the format checks and loads the store's sets in `txn` (the
  // shared part of the first open and of a reload).
  Result<void> prepareTables(MDB_txn* txn, bool firstOpen);
  bool recorded(MDB_txn* txn) const;
  // Forgets the write transaction `txn` when it is the one beginWrite made.
  void endWrite(MDB_txn* txn);
  bool isWriteTxn(MDB_txn* txn) const {
    return txn != nullptr && txn == writeTxn_.load(std::memory_order_acquire);
  }
  Result<void> recordInstruction(MDB_txn* txn, WalOp op, Table table, std::string_view key,
                                 std::string_view value);
  // The vertex insert shared by addVertex and addVertexWithId.
  Result<void> insertVertex(MDB_txn* txn, std::string_view label, std::uint64_t id);
  // The edge body shared by addEdge and addEdgeWithId.
  Result<void> insertEdge(MDB_txn* txn, std::uint64_t edgeId, std::uint64_t outId,
                          std::uint64_t inId, std::string_view label,
                          std::span<const PropertyEntry> properties);
  Result<void> checkEdgeInput(MDB_txn* txn, std::uint64_t outId, std::uint64_t inId,
                              std::string_view label, std::span<const PropertyEntry> properties);
  // Removes the label index row of a vertex and moves its label counter down (and the
  // vertex count with `countVertex`) when a row was there.
  Result<void> deleteVertexLabelRow(MDB_txn* txn, std::uint32_t labelId, std::uint64_t id,
                                    bool countVertex);
  // Logs the "has no index" warning once per key.
  void warnUnindexedLookup(std::string_view key);
  Result<std::optional<std::uint64_t>> scanForVertexByKey(MDB_txn* txn, std::string_view key,
                                                          const PropertyValue& value,
                                                          Deadline deadline);

  std::string folder_;
  std::uint64_t mapSize_ = 0;
  bool noLock_ = false;
  bool readOnly_ = false;
  std::optional<std::int32_t> pageSize_;
  LmdbEnvironment environment_;
  std::array<MDB_dbi, kTableCount> dbis_{};
  bool writeExclusive_ = false;
  ValueForm valueForm_ = ValueForm::kLegacy;

  Wal* wal_ = nullptr;
  // Written only by the single writer; compared against by transactions ending on
  // other threads.
  std::atomic<MDB_txn*> recordedTxn_{nullptr};
  // The open write transaction begun through beginWrite, if any, and the vertices it
  // made or found (touched only inside it).
  std::atomic<MDB_txn*> writeTxn_{nullptr};
  ConfirmedVertices confirmedVertices_;
  WalInstructionBuffer instructions_;

  // Names of every registered index, both kinds.
  mutable std::shared_mutex indexedLock_;
  std::set<std::string, std::less<>> indexed_;
  // Keys whose un-indexed lookup has been warned about.
  std::mutex warnedLock_;
  std::set<std::string, std::less<>> warned_;
};

// A new iterator from `make`, or OutOfMemory when it cannot be allocated.
template <class T, class Make>
Result<StoreIteratorPtr<T>> allocateIterator(Make make) {
  try {
    return StoreIteratorPtr<T>(make());
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// LMDB's key or value record as failure lines print it: its size and location.
std::string describeRecord(std::string_view bytes);

}  // namespace korvane::storage::layout_a
