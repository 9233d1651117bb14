/*
 * Gives executor tests a base graph that keeps no data members and fails in a controlled way. Its
 * methods neither call one another nor read their arguments, so the order of calls never changes a
 * result. Where a slot returns a Result, the failure reaches the caller as an error value it has
 * to test; the slots without a Result hand back a fixed value or return at once. A derived graph
 * brings its own storage and replaces the slots its test goes through, including the ones that
 * open and commit transactions if the test uses them.
 */
#pragma once
// A GraphStore that holds nothing: every operation answers Unsupported (or does
// nothing, where a slot cannot fail), and it calls itself Layout B. The in-memory
// graphs of the executor tests derive from it and override only what their tests
// reach, so an operation a test did not expect fails loudly instead of answering
// an empty graph.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/graph_store.h"

namespace korvane::exec::testing {

// Overriding one slot does not bring a related one to life: a derived graph that implements
// addEdge still fails in addEdgeWithId, and one that implements getVertex still fails in
// vertexExists. The override keyword turns a changed signature in GraphStore into a compile error
// here, instead of leaving a stray method that the interface never reaches.
class StubGraph : public storage::GraphStore {
 public:
  // The return type has no room for an error, so a layout must be named. Code that branches on the
  // layout takes its Layout B path with a derived graph, unless that graph overrides this too.
  storage::StorageLayout layout() const override { return storage::StorageLayout::kLayoutB; }
  // The failure comes before an iterator exists, so a caller has to test the Result before it
  // takes the pointer out. A successful but empty iterator would read as a vertex without
  // neighbours.
  Result<storage::StoreIteratorPtr<storage::AdjacencyEntry>> adjacency(storage::Transaction,
                                                                       std::uint64_t,
                                                                       storage::Direction,
                                                                       std::string_view) override {
    return fail(Error::Unsupported);
  }
  // The nested type keeps two outcomes apart: the error says the operation is not available, while
  // a success holding an empty optional would be an answer about the vertex.
  Result<std::optional<std::string>> getVertexLabel(storage::Transaction, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> addVertex(storage::Transaction, std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<void> addVertexWithId(storage::Transaction, std::string_view, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  // No id counter is kept, so this and setNextVertexId fail independently. A derived graph that
  // hands out ids holds its own counter, and overrides both if its test reads back what it set.
  Result<std::uint64_t> nextVertexId(storage::Transaction) override {
    return fail(Error::Unsupported);
  }
  Result<void> setNextVertexId(storage::Transaction, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<void> registerIndex(storage::Transaction, std::string_view, std::string_view,
                             std::string_view) override {
    return fail(Error::Unsupported);
  }
  // A plain false would be a valid reply that there is no index, and could steer a caller onto
  // another path unnoticed.
  Result<bool> hasPropertyIndex(storage::Transaction, std::string_view, std::string_view,
                                std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<std::uint64_t>> findVertexByKey(storage::Transaction, std::string_view,
                                                       const storage::PropertyValue&,
                                                       storage::Deadline) override {
    return fail(Error::Unsupported);
  }
  // The second PropertyValue and the bookmark arrive as pointers. Neither is dereferenced here, so
  // null makes no difference; an override that reads them has to deal with null itself.
  Result<storage::StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      storage::Transaction, std::string_view, storage::PredicateKind, const storage::PropertyValue&,
      const storage::PropertyValue*, storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  Result<void> deleteVertex(storage::Transaction, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<void> relabelVertex(storage::Transaction, std::uint64_t, std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<void> setProperty(storage::Transaction, std::uint64_t, std::string_view,
                           const storage::PropertyValue&) override {
    return fail(Error::Unsupported);
  }
  Result<void> setEdgeProperty(storage::Transaction, std::uint64_t, std::string_view,
                               const storage::PropertyValue&) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<storage::PropertyValue>> getVertexProperty(storage::Transaction,
                                                                  std::uint64_t,
                                                                  std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<bool> vertexPropertyEquals(storage::Transaction, std::uint64_t, std::string_view,
                                    std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<std::string>> vertexPropertyKeys(storage::Transaction,
                                                                    std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<std::string>> edgePropertyKeys(storage::Transaction,
                                                                  std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<storage::VertexRecord> getVertex(storage::Transaction, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  // Answering false would claim that the vertex is absent, which a caller could act on; the error
  // makes no claim about it.
  Result<bool> vertexExists(storage::Transaction, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  // Fails without allotting an id or walking the property span, so nothing is left half written.
  Result<std::uint64_t> addEdge(storage::Transaction, std::uint64_t, std::uint64_t,
                                std::string_view,
                                std::span<const storage::PropertyEntry>) override {
    return fail(Error::Unsupported);
  }
  Result<void> addEdgeWithId(storage::Transaction, std::uint64_t, std::uint64_t, std::uint64_t,
                             std::string_view, std::span<const storage::PropertyEntry>) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> outEdges(storage::Transaction,
                                                                 std::uint64_t, std::string_view,
                                                                 storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> inEdges(storage::Transaction, std::uint64_t,
                                                                std::string_view,
                                                                storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> outNeighbors(storage::Transaction, std::uint64_t,
                                                                std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> inNeighbors(storage::Transaction, std::uint64_t,
                                                               std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<storage::PropertyValue>> getEdgeProperty(storage::Transaction, std::uint64_t,
                                                                std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<storage::EdgeRecord>> getEdgeRecord(storage::Transaction,
                                                           std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<storage::PropertyEntry>> edgeProperties(storage::Transaction,
                                                                           std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> vertices(storage::Transaction,
                                                            storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> edges(storage::Transaction,
                                                              storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> verticesByLabel(
      storage::Transaction, std::string_view, storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> edgesByLabel(
      storage::Transaction, std::string_view, storage::ScanBookmark*) override {
    return fail(Error::Unsupported);
  }
  // Zero would be a believable count for an empty graph, so the count slots fail as well.
  Result<std::uint64_t> vertexCount(storage::Transaction) override {
    return fail(Error::Unsupported);
  }
  Result<std::vector<storage::LabelCount>> labelCounts(storage::Transaction,
                                                       storage::ElementKind) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> edgeCount(storage::Transaction) override {
    return fail(Error::Unsupported);
  }
  Result<void> deleteEdge(storage::Transaction, std::uint64_t) override {
    return fail(Error::Unsupported);
  }
  Result<void> deleteOutEdgesWithLabel(storage::Transaction, std::uint64_t,
                                       std::string_view) override {
    return fail(Error::Unsupported);
  }
  // Code that gets its transaction from the store stops here, before it reaches any read or write
  // slot the derived graph has overridden. Such a test needs beginWrite or beginRead overridden
  // along with commit.
  Result<storage::Transaction> beginWrite() override { return fail(Error::Unsupported); }
  Result<storage::Transaction> beginRead() override { return fail(Error::Unsupported); }
  Result<void> commit(storage::Transaction) override { return fail(Error::Unsupported); }
  // Unlike commit, this has no error channel. Since nothing was written, there is nothing to roll
  // back, and cleanup code can call it after a failure without hiding the first error.
  void abort(storage::Transaction) override {}
  Result<void> resizeMap(std::uint64_t) override { return fail(Error::Unsupported); }
  // This class acquires nothing, so there is nothing to release; a derived graph that owns
  // resources needs its own version if callers rely on this call.
  void deinit() override {}
  // A default string_view has length 0 and a null data pointer, so it must be read through its
  // size and not as a C string.
  std::string_view path() const override { return {}; }
  Result<void> compactCopy(std::string_view) override { return fail(Error::Unsupported); }
  Result<void> reloadEnv() override { return fail(Error::Unsupported); }
  // The pointer is dropped, neither stored nor owned. Attaching a log therefore changes nothing
  // later: walAppliedTxId still fails.
  void attachWal(storage::Wal*) override {}
  Result<std::uint64_t> walAppliedTxId() override { return fail(Error::Unsupported); }
  Result<void> applyWalTransaction(std::uint64_t, std::string_view, std::uint32_t) override {
    return fail(Error::Unsupported);
  }
};

}  // namespace korvane::exec::testing
