#pragma once
// The graph operations of one open database. Both layouts implement this
// interface; everything above the storage engine reaches the graph only through
// it. The virtual functions are declared in slot order (the numbers in the
// comments); a slot a layout leaves empty answers as documented below.
//
// Calling order: `beginRead` or `beginWrite`, graph operations with that
// transaction, then `commit` or `abort`. Graph operations (slots 2..41) run inside
// the caller's transaction; a failed one leaves its partial work there and the
// caller aborts. Slots 42..53 open their own transactions where they need one.
// A GraphStore has no lock of its own: callers begin their transactions through
// their Service's access objects (which serialise writers and admit readers up to
// the reader slots), and LMDB admits one writer.
//
// Every failure is returned as an error; a storage failure is never reported as
// "not found", as the end of a scan, or as success.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/deadline.h"
#include "engine/storage/predicate_kind.h"
#include "engine/storage/property_value.h"
#include "engine/storage/storage_types.h"
#include "engine/storage/store_iterator.h"

struct MDB_txn;

namespace korvane::storage {

// An LMDB transaction handle, begun and ended by the same GraphStore.
using Transaction = MDB_txn*;

// The open write-ahead log of a database (owned by its Service).
class Wal;

// Repeated reads of one vertex property without resolving the key each time.
// Valid only inside the transaction it was made for.
class VertexPropertyReader {
 public:
  virtual ~VertexPropertyReader() = default;
  virtual Result<std::optional<PropertyValue>> read(std::uint64_t vertexId) = 0;
};

// A row of walkNumberIndex: a vertex and the number its index form stands for. The
// form is the value's double, so an integer of magnitude 2^53 or more may differ
// from it (read the live value there); every other value equals it, and every NaN
// value has a NaN form.
struct NumberIndexRow {
  std::uint64_t vertexId = 0;
  double form = 0;
};

class GraphStore {
 public:
  virtual ~GraphStore() = default;

  // 0. Optional: an empty optional means the store does not say; callers then use
  // kDefaultCapabilities.
  virtual std::optional<Capabilities> capabilities() const { return std::nullopt; }
  // 1.
  virtual StorageLayout layout() const = 0;
  // 2. Edges of one vertex in one direction; an empty label means any label.
  virtual Result<StoreIteratorPtr<AdjacencyEntry>> adjacency(Transaction txn,
                                                             std::uint64_t vertexId,
                                                             Direction direction,
                                                             std::string_view label) = 0;
  // 3. Empty when the vertex does not exist.
  virtual Result<std::optional<std::string>> getVertexLabel(Transaction txn,
                                                            std::uint64_t vertexId) = 0;
  // 4. Optional (Layout B only): the id a label and counter compose.
  virtual bool hasVertexIdForLabelCounter() const { return false; }
  virtual Result<std::uint64_t> vertexIdForLabelCounter(Transaction /*txn*/,
                                                        std::string_view /*label*/,
                                                        std::uint64_t /*counter*/) {
    return fail(Error::Unsupported);
  }
  // 5.
  virtual Result<std::uint64_t> addVertex(Transaction txn, std::string_view label) = 0;
  // 6.
  virtual Result<void> addVertexWithId(Transaction txn, std::string_view label,
                                       std::uint64_t vertexId) = 0;
  // 7.
  virtual Result<std::uint64_t> nextVertexId(Transaction txn) = 0;
  // 8. Raises the vertex id counter to at least `vertexId`.
  virtual Result<void> setNextVertexId(Transaction txn, std::uint64_t vertexId) = 0;
  // 9. Registers a property index ("vertex" or "edge") and fills it from existing data.
  virtual Result<void> registerIndex(Transaction txn, std::string_view elementKind,
                                     std::string_view label, std::string_view propertyKey) = 0;
  // 10.
  virtual Result<bool> hasPropertyIndex(Transaction txn, std::string_view elementKind,
                                        std::string_view label, std::string_view propertyKey) = 0;
  // 11. The first vertex whose property equals the value (comparePropertyValues: 5
  // finds 5.0), through the key's index or, without one, by reading vertex after
  // vertex within UnindexedScanBudget (maxScanRows() vertices, until `deadline`).
  virtual Result<std::optional<std::uint64_t>> findVertexByKey(Transaction txn,
                                                               std::string_view propertyKey,
                                                               const PropertyValue& value,
                                                               Deadline deadline = kNoDeadline) = 0;
  // 12. PropertyNotIndexed when the key has no vertex index. `upper` is the upper
  // bound of inside and between.
  virtual Result<StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      Transaction txn, std::string_view propertyKey, PredicateKind predicate,
      const PropertyValue& value, const PropertyValue* upper, ScanBookmark* bookmark) = 0;
  // 12a. Optional (Layout B only): the same lookup narrowed to the vertices of one
  // label, reading no index row of another label; an unknown label finds nothing.
  virtual bool hasLabelledIndexLookup() const { return false; }
  virtual Result<StoreIteratorPtr<std::uint64_t>> findVerticesOfLabelByProperty(
      Transaction /*txn*/, std::string_view /*label*/, std::string_view /*propertyKey*/,
      PredicateKind /*predicate*/, const PropertyValue& /*value*/, const PropertyValue* /*upper*/) {
    return fail(Error::Unsupported);
  }
  // 12b. Optional (Layout B only): the vertices (of one label, or of every label) that
  // hold `propertyKey`, in the order of its index from the highest value down
  // (`fromHighest`) or from the lowest up, read from the index alone. Rows of one index
  // form come in ascending vertex id order, and forms of every label merge into one
  // order (equal forms in ascending label order, so ascending id order again).
  // PropertyNotIndexed without a vertex index on the key; Unsupported unless every
  // value the walk could meet is a number and its lowest is no NaN (the only kind
  // whose index order is its value order, NaN's sign aside): callers then read the
  // values another way. An unknown label walks nothing.
  virtual bool hasNumberIndexWalk() const { return false; }
  virtual Result<StoreIteratorPtr<NumberIndexRow>> walkNumberIndex(
      Transaction /*txn*/, std::optional<std::string_view> /*label*/,
      std::string_view /*propertyKey*/, bool /*fromHighest*/) {
    return fail(Error::Unsupported);
  }
  // 13. Removes the vertex with its edges, properties, index entries and counters.
  virtual Result<void> deleteVertex(Transaction txn, std::uint64_t vertexId) = 0;
  // 14.
  virtual Result<void> relabelVertex(Transaction txn, std::uint64_t vertexId,
                                     std::string_view label) = 0;
  // 15.
  virtual Result<void> setProperty(Transaction txn, std::uint64_t vertexId, std::string_view key,
                                   const PropertyValue& value) = 0;
  // 16.
  virtual Result<void> setEdgeProperty(Transaction txn, std::uint64_t edgeId, std::string_view key,
                                       const PropertyValue& value) = 0;
  // 17.
  virtual Result<std::optional<PropertyValue>> getVertexProperty(Transaction txn,
                                                                 std::uint64_t vertexId,
                                                                 std::string_view key) = 0;
  // 18. Optional (Layout B only).
  virtual bool hasVertexPropertyReader() const { return false; }
  virtual Result<std::unique_ptr<VertexPropertyReader>> vertexPropertyReader(
      Transaction /*txn*/, std::string_view /*key*/) {
    return fail(Error::Unsupported);
  }
  // 19. Whether a stored text property equals `text`.
  virtual Result<bool> vertexPropertyEquals(Transaction txn, std::uint64_t vertexId,
                                            std::string_view key, std::string_view text) = 0;
  // 20.
  virtual Result<StoreIteratorPtr<std::string>> vertexPropertyKeys(Transaction txn,
                                                                   std::uint64_t vertexId) = 0;
  // 21.
  virtual Result<StoreIteratorPtr<std::string>> edgePropertyKeys(Transaction txn,
                                                                 std::uint64_t edgeId) = 0;
  // 22. NotFound when absent.
  virtual Result<VertexRecord> getVertex(Transaction txn, std::uint64_t vertexId) = 0;
  // 23.
  virtual Result<bool> vertexExists(Transaction txn, std::uint64_t vertexId) = 0;
  // 24.
  virtual Result<std::uint64_t> addEdge(Transaction txn, std::uint64_t outVertexId,
                                        std::uint64_t inVertexId, std::string_view label,
                                        std::span<const PropertyEntry> properties) = 0;
  // 25.
  virtual Result<void> addEdgeWithId(Transaction txn, std::uint64_t edgeId,
                                     std::uint64_t outVertexId, std::uint64_t inVertexId,
                                     std::string_view label,
                                     std::span<const PropertyEntry> properties) = 0;
  // 26. An empty label means any label.
  virtual Result<StoreIteratorPtr<EdgeEntry>> outEdges(Transaction txn, std::uint64_t vertexId,
                                                       std::string_view label,
                                                       ScanBookmark* bookmark) = 0;
  // 27.
  virtual Result<StoreIteratorPtr<EdgeEntry>> inEdges(Transaction txn, std::uint64_t vertexId,
                                                      std::string_view label,
                                                      ScanBookmark* bookmark) = 0;
  // 28.
  virtual Result<StoreIteratorPtr<std::uint64_t>> outNeighbors(Transaction txn,
                                                               std::uint64_t vertexId,
                                                               std::string_view label) = 0;
  // 29.
  virtual Result<StoreIteratorPtr<std::uint64_t>> inNeighbors(Transaction txn,
                                                              std::uint64_t vertexId,
                                                              std::string_view label) = 0;
  // 30.
  virtual Result<std::optional<PropertyValue>> getEdgeProperty(Transaction txn,
                                                               std::uint64_t edgeId,
                                                               std::string_view key) = 0;
  // 31. Layout A's stored edge record; Layout B answers none.
  virtual Result<std::optional<EdgeRecord>> getEdgeRecord(Transaction txn,
                                                          std::uint64_t edgeId) = 0;
  // 32.
  virtual Result<StoreIteratorPtr<PropertyEntry>> edgeProperties(Transaction txn,
                                                                 std::uint64_t edgeId) = 0;
  // 33.
  virtual Result<StoreIteratorPtr<std::uint64_t>> vertices(Transaction txn,
                                                           ScanBookmark* bookmark) = 0;
  // 34.
  virtual Result<StoreIteratorPtr<EdgeEntry>> edges(Transaction txn, ScanBookmark* bookmark) = 0;
  // 35.
  virtual Result<StoreIteratorPtr<std::uint64_t>> verticesByLabel(Transaction txn,
                                                                  std::string_view label,
                                                                  ScanBookmark* bookmark) = 0;
  // 36.
  virtual Result<StoreIteratorPtr<EdgeEntry>> edgesByLabel(Transaction txn, std::string_view label,
                                                           ScanBookmark* bookmark) = 0;
  // 37.
  virtual Result<std::uint64_t> vertexCount(Transaction txn) = 0;
  // 38.
  virtual Result<std::vector<LabelCount>> labelCounts(Transaction txn, ElementKind kind) = 0;
  // 39.
  virtual Result<std::uint64_t> edgeCount(Transaction txn) = 0;
  // 40.
  virtual Result<void> deleteEdge(Transaction txn, std::uint64_t edgeId) = 0;
  // 41. An empty label means every label.
  virtual Result<void> deleteOutEdgesWithLabel(Transaction txn, std::uint64_t vertexId,
                                               std::string_view label) = 0;
  // 41a. Removes one vertex property with its index rows. An absent property (or
  // vertex) is no change, not an error.
  virtual Result<void> removeVertexProperty(Transaction /*txn*/, std::uint64_t /*vertexId*/,
                                            std::string_view /*key*/) {
    return fail(Error::Unsupported);
  }
  // 41b. Removes one edge property; "weight" leaves the edge without a weight (what
  // adjacency reports as 0). An absent property (or edge) is no change.
  virtual Result<void> removeEdgeProperty(Transaction /*txn*/, std::uint64_t /*edgeId*/,
                                          std::string_view /*key*/) {
    return fail(Error::Unsupported);
  }
  // 42. With a log attached, the transaction becomes the store's recorded one.
  virtual Result<Transaction> beginWrite() = 0;
  // 43.
  virtual Result<Transaction> beginRead() = 0;
  // 44. Ends a write transaction through the log protocol; also ends a read one.
  virtual Result<void> commit(Transaction txn) = 0;
  // 45.
  virtual void abort(Transaction txn) = 0;
  // 46. Only while this process has no transaction open on the environment.
  virtual Result<void> resizeMap(std::uint64_t newMapSize) = 0;
  // 47. Releases the environment and buffers; idempotent. Later calls that need the
  // environment answer EnvClosed.
  virtual void deinit() = 0;
  // 48. The database folder path.
  virtual std::string_view path() const = 0;
  // 49. A compacting copy of the environment into `destinationPath`.
  virtual Result<void> compactCopy(std::string_view destinationPath) = 0;
  // 50. Reopens the environment (Layout A); Layout B does nothing.
  virtual Result<void> reloadEnv() = 0;
  // 51. Sets (or clears, with nullptr) the link to the database's log. Only
  // transactions begun afterwards are recorded.
  virtual void attachWal(Wal* wal) = 0;
  // 52. The id of the last log transaction applied (0 when none), read in a
  // transaction of its own.
  virtual Result<std::uint64_t> walAppliedTxId() = 0;
  // 53. Applies one logged transaction (instruction bytes in the log's instruction
  // format, `instructionCount` of them) in a write transaction of its own, and sets
  // the applied id to `txId`; nothing when the applied id that transaction reads is
  // already `txId` or above, so that the applied data and id never go back.
  virtual Result<void> applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                           std::uint32_t instructionCount) = 0;

  // How many read transactions the environment admits at once (its LMDB reader
  // slots, shared by every process that opens it).
  virtual std::uint32_t readerSlots() const { return kLmdbDefaultReaderSlots; }

  // The committed state `txn` reads (see CommitMark); none when the store cannot
  // tell, and callers then take every read as new.
  virtual std::optional<CommitMark> commitMark(Transaction /*txn*/) const { return std::nullopt; }

  // Writes that share one durable commit: a write transaction nested in the open
  // write transaction `parent` (begun with beginWrite), made the store's write (and
  // recorded) transaction while it lives. Its commit merges it into `parent` with
  // nothing written to disk; its abort drops only what it did. `parent` is then the
  // write transaction again, and its commit makes durable the work of every nested
  // one merged into it. Unsupported when the store cannot nest (hasNestedWrites).
  virtual bool hasNestedWrites() const { return false; }
  virtual Result<Transaction> beginNestedWrite(Transaction /*parent*/) {
    return fail(Error::Unsupported);
  }
  // The bytes the open write transaction will log at its commit so far (0 when the
  // store keeps no log).
  virtual std::size_t recordedBytes() const { return 0; }

  // The label of a vertex an adjacency row names, for walks that build one vertex
  // value per neighbour. Empty when the vertex does not exist. A store whose vertex
  // ids carry their label and whose rows never outlive their vertices (Layout B)
  // answers without reading the vertex; by default the vertex is read.
  virtual Result<std::optional<std::string>> neighbourVertexLabel(Transaction txn,
                                                                  std::uint64_t vertexId) {
    auto vertex = getVertex(txn, vertexId);
    if (!vertex) {
      if (vertex.error() == Error::NotFound) return std::optional<std::string>();
      return fail(vertex.error());
    }
    return std::optional<std::string>(std::move(vertex->label));
  }
};

// Whether `graph`'s vertex scans run in ascending id order and resume just after a
// vertex id (ScanBookmark::afterVertex).
inline bool vertexScansResumeAfterId(const GraphStore& graph) {
  return graph.capabilities().value_or(kDefaultCapabilities).vertexScansResumeAfterId();
}

}  // namespace korvane::storage
