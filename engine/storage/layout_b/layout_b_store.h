#pragma once
// The Layout B store: one LMDB environment with thirteen named tables (see
// layout_b_format.h), serving as both the StorageBackend and the GraphStore of its
// database.
//
// Writes go through `walPut` and `walDel`: they change LMDB and, inside the store's
// recorded write transaction (a log is attached and `beginWrite` made it), append
// one log instruction to the store's instruction buffer. The buffer, the recorded
// transaction and the counters rely on LMDB's single writer and carry no lock.

#include <lmdb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/confirmed_vertices.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/layout_b/layout_b_label_names.h"
#include "engine/storage/lmdb_environment.h"
#include "engine/storage/open_options.h"
#include "engine/storage/storage_backend.h"
#include "engine/storage/wal_format.h"

namespace korvane::storage::layout_b {

class LayoutBStore final : public StorageBackend, public GraphStore {
 public:
  // Opens (creating what is missing) the environment in `options.folder`: map size
  // (1 GiB when 0), 32 tables, 126 readers, the format marks and the tables. Opened
  // read-only, nothing is created or marked: a missing table is StorageCorrupt.
  static Result<std::unique_ptr<LayoutBStore>> open(const OpenOptions& options);
  ~LayoutBStore() override;

  // ---- Layout B building blocks, used by every Layout B operation ----

  MDB_env* env() const { return environment_.get(); }
  LmdbEnvironment& environment() { return environment_; }
  MDB_dbi dbi(Table table) const { return dbis_[static_cast<std::size_t>(table)]; }
  std::uint64_t mapSize() const { return environment_.mapSize(); }

  // A read of one key. The view points into LMDB's memory and stays valid until the
  // transaction ends or writes again. Absent is an empty optional; any other failure
  // is `readError`.
  Result<std::optional<std::string_view>> get(Transaction txn, Table table, std::string_view key,
                                              Error readError = Error::LmdbGetFailed);

  // Adds or replaces a key (LmdbPutFailed) and records it when the transaction is
  // the recorded one. Writes to the unnamed table and to reserved catalog keys are
  // never recorded.
  Result<void> walPut(Transaction txn, Table table, std::string_view key, std::string_view value);
  // Records a put the caller has already made through a cursor of `txn` (the bulk
  // writer's appends), exactly as walPut would have recorded it.
  Result<void> recordDirectPut(Transaction txn, Table table, std::string_view key,
                               std::string_view value);
  // Deletes a key: true when removed, false when absent (nothing recorded);
  // LmdbDelFailed otherwise.
  Result<bool> walDel(Transaction txn, Table table, std::string_view key);

  // The id of `name` in a dictionary, allocating the next id (1..32767) for a new
  // name. LabelLimitReached when the dictionary is full; the name checks of
  // `checkName` apply.
  Result<std::uint16_t> dictGetOrCreate(Transaction txn, Table dictionary, std::string_view name);
  // The id of a known name; none for an unknown one (and for names that could only
  // collide with the dictionary's own rows).
  Result<std::optional<std::uint16_t>> dictLookup(Transaction txn, Table dictionary,
                                                  std::string_view name);
  // The name of an id; none when the id was never handed out.
  Result<std::optional<std::string>> dictName(Transaction txn, Table dictionary, std::uint16_t id);
  // The name of a vertex or edge label id (`dictionary` is b_vl_dict or b_el_dict),
  // from memory once it was read in a committed snapshot. The view stays valid until
  // the transaction ends or writes.
  Result<std::optional<std::string_view>> labelName(Transaction txn, Table dictionary,
                                                    std::uint16_t id);

  // Writes the link rows of the edges a killed bulk load committed ahead of them (the
  // edges from the counter kLoadLinksKey names on), in logged transactions of a bounded
  // size, then removes the key; returns the edges seen. Puts are idempotent, so a
  // repair that is itself cut short is simply done again. Nothing without the key.
  Result<std::uint64_t> completeInterruptedLoad();

  // The next value of "v_counter" or "e_counter" (1 for a new database), stored back.
  Result<std::uint64_t> nextCounterValue(Transaction txn, std::string_view counterName);

  // The recorded transaction's instructions so far.
  std::string_view instructions() const { return instructions_.bytes(); }
  std::uint32_t instructionCount() const { return instructions_.count(); }
  Transaction recordedTransaction() const { return recordedTxn_.load(std::memory_order_relaxed); }
  Wal* attachedWal() const { return wal_; }
  // Progress lines of index builds (off when opened; the administration tool turns
  // them on around its own builds).
  bool logIndexProgress() const { return logIndexProgress_; }
  void setLogIndexProgress(bool on) { logIndexProgress_ = on; }

  // ---- StorageBackend ----
  GraphStore& graph() override { return *this; }
  void close() override;
  void readerCheck() override;
  Result<bool> hasUsers() override;
  bool isWriteExclusive() override { return false; }
  Result<std::optional<CapabilityMask>> verifyUser(std::string_view name,
                                                   std::string_view password) override;
  Result<void> addUser(std::string_view name, std::string_view password,
                       CapabilityMask mask) override;
  Result<bool> deleteUser(std::string_view name) override;
  Result<std::vector<std::string>> listUsers() override;
  Result<std::vector<std::string>> listLabels() override;
  Result<std::vector<IndexListing>> listIndexes() override;
  Result<void> finishInterruptedWork() override;

  // ---- GraphStore ----
  std::optional<Capabilities> capabilities() const override { return kLayoutBCapabilities; }
  StorageLayout layout() const override { return StorageLayout::kLayoutB; }
  Result<StoreIteratorPtr<AdjacencyEntry>> adjacency(Transaction txn, std::uint64_t vertexId,
                                                     Direction direction,
                                                     std::string_view label) override;
  Result<std::optional<std::string>> getVertexLabel(Transaction txn,
                                                    std::uint64_t vertexId) override;
  bool hasVertexIdForLabelCounter() const override { return true; }
  Result<std::uint64_t> vertexIdForLabelCounter(Transaction txn, std::string_view label,
                                                std::uint64_t counter) override;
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
  bool hasLabelledIndexLookup() const override { return true; }
  Result<StoreIteratorPtr<std::uint64_t>> findVerticesOfLabelByProperty(
      Transaction txn, std::string_view label, std::string_view propertyKey,
      PredicateKind predicate, const PropertyValue& value, const PropertyValue* upper) override;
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
  bool hasVertexPropertyReader() const override { return true; }
  Result<std::unique_ptr<VertexPropertyReader>> vertexPropertyReader(Transaction txn,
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
  void deinit() override { close(); }
  std::string_view path() const override { return folder_; }
  Result<void> compactCopy(std::string_view destinationPath) override;
  Result<void> reloadEnv() override { return {}; }
  // With a log attached, LMDB leaves the sync of its meta page to the next commit
  // (MDB_NOMETASYNC): each commit's record is synced in the log first, so a commit
  // whose meta page a power failure loses is replayed from the log at the next open.
  // That is one sync per commit less. The log is reset only after LMDB's own sync.
  void attachWal(Wal* wal) override;
  Result<std::uint64_t> walAppliedTxId() override;
  Result<void> applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                   std::uint32_t instructionCount) override;
  std::uint32_t readerSlots() const override;
  std::optional<CommitMark> commitMark(Transaction txn) const override;
  bool hasNestedWrites() const override { return true; }
  Result<Transaction> beginNestedWrite(Transaction parent) override;
  std::size_t recordedBytes() const override { return instructions_.bytes().size(); }
  Result<std::optional<std::string>> neighbourVertexLabel(Transaction txn,
                                                          std::uint64_t vertexId) override;

 private:
  LayoutBStore() = default;
  // The handles of the tables of an existing database, none created.
  Result<void> openExistingTables(MDB_txn* txn);
  bool recorded(Transaction txn, Table table, std::string_view key) const;
  // Ends the open nested write transaction: merged into its parent, or dropped with
  // its instructions.
  Result<void> endNested(Transaction txn, bool commit);
  bool isWriteTxn(Transaction txn) const {
    return txn != nullptr && txn == writeTxn_.load(std::memory_order_acquire);
  }
  // Whether `key` has a label-less index registration for `kind` (every registered
  // key has one). A key too long for a registration is never indexed.
  Result<bool> keyIsIndexed(Transaction txn, ElementKind kind, std::string_view key);
  // Writes one property row of a vertex or an edge and keeps its index row current.
  Result<void> putElementProperty(Transaction txn, ElementKind kind, std::uint64_t id,
                                  std::string_view key, const PropertyValue& value);
  // The decoded property row of an element; none when the key or the row is absent.
  Result<std::optional<PropertyValue>> readElementProperty(Transaction txn, ElementKind kind,
                                                           std::uint64_t id, std::string_view key);
  // Removes every property row of an element with the index row each one implies.
  Result<void> deleteElementProperties(Transaction txn, ElementKind kind, std::uint64_t id);
  // Removes one property row of an element with the index row it implies; false when
  // there was none.
  Result<bool> deleteElementProperty(Transaction txn, ElementKind kind, std::uint64_t id,
                                     std::string_view key);
  // Fills the property indexes of one element kind from the property rows.
  Result<void> rebuildIndexes(Transaction txn, ElementKind kind);
  // findVerticesByProperty over every label section, or over one label's.
  Result<StoreIteratorPtr<std::uint64_t>> indexLookup(
      Transaction txn, std::optional<std::string_view> label, std::string_view propertyKey,
      PredicateKind predicate, const PropertyValue& value, const PropertyValue* upper,
      ScanBookmark* bookmark);
  // Appends the ids of the edges linked to a vertex in one direction (of one label
  // when given). Deleters collect first: no cursor may walk link rows being removed.
  Result<void> collectLinkedEdges(Transaction txn, std::uint64_t vertexId, Direction direction,
                                  std::string_view label, std::vector<std::uint64_t>& edgeIds);

  std::string folder_;
  LmdbEnvironment environment_;
  Wal* wal_ = nullptr;
  // Written only by the single writer; read transactions compare against it when they
  // end, from their own threads.
  std::atomic<Transaction> recordedTxn_{nullptr};
  // The open write transaction begun through beginWrite, if any: every other
  // transaction reads committed data only.
  std::atomic<Transaction> writeTxn_{nullptr};
  // Vertices the write transaction made or found; touched only inside it.
  ConfirmedVertices confirmedVertices_;
  LabelNames vertexLabelNames_;
  LabelNames edgeLabelNames_;
  WalInstructionBuffer instructions_;
  // While a nested write transaction is open: the write transaction it is nested in,
  // and where that one's instructions ended when it began.
  Transaction nestedParent_ = nullptr;
  WalInstructionBuffer::Mark nestedMark_;
  // A nested transaction's merge failed: its parent is aborted, never committed.
  bool nestedMergeFailed_ = false;
  std::array<MDB_dbi, kTableCount> dbis_{};
  bool logIndexProgress_ = false;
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

}  // namespace korvane::storage::layout_b
