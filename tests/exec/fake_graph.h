#pragma once
// An in-memory GraphStore for step-library tests: vertices and edges in plain
// containers, so a test can hold states a real layout never produces (an edge whose
// vertex is gone, a read that fails). Operations a test does not need answer
// Unsupported.

#include <map>
#include <string>
#include <vector>

#include "engine/storage/graph_store.h"

namespace korvane::exec::testing {

using namespace korvane::storage;  // NOLINT: the fake spells the interface's own types

class FakeGraph final : public GraphStore {
 public:
  std::map<std::uint64_t, std::string> vertexLabels;
  std::vector<EdgeEntry> edgeList;
  // getVertex of this id fails with this error.
  std::uint64_t failingVertex = 0;
  Error failingError = Error::LmdbGetFailed;

  StorageLayout layout() const override { return StorageLayout::kLayoutB; }
  Result<VertexRecord> getVertex(Transaction /*txn*/, std::uint64_t vertexId) override {
    if (vertexId == failingVertex) return fail(failingError);
    auto it = vertexLabels.find(vertexId);
    if (it == vertexLabels.end()) return fail(Error::NotFound);
    return VertexRecord{vertexId, it->second};
  }
  Result<StoreIteratorPtr<EdgeEntry>> outEdges(Transaction /*txn*/, std::uint64_t vertexId,
                                               std::string_view label,
                                               ScanBookmark* /*bookmark*/) override {
    return select(label, [&](const EdgeEntry& e) { return e.outVertexId == vertexId; });
  }
  Result<StoreIteratorPtr<EdgeEntry>> inEdges(Transaction /*txn*/, std::uint64_t vertexId,
                                              std::string_view label,
                                              ScanBookmark* /*bookmark*/) override {
    return select(label, [&](const EdgeEntry& e) { return e.inVertexId == vertexId; });
  }

  Result<StoreIteratorPtr<AdjacencyEntry>> adjacency(Transaction /*txn*/,
                                                     std::uint64_t /*vertexId*/,
                                                     Direction /*direction*/,
                                                     std::string_view /*label*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<std::string>> getVertexLabel(Transaction /*txn*/,
                                                    std::uint64_t /*vertexId*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> addVertex(Transaction /*txn*/, std::string_view /*label*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> addVertexWithId(Transaction /*txn*/, std::string_view /*label*/,
                               std::uint64_t /*vertexId*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> nextVertexId(Transaction /*txn*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> setNextVertexId(Transaction /*txn*/, std::uint64_t /*vertexId*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> registerIndex(Transaction /*txn*/, std::string_view /*elementKind*/,
                             std::string_view /*label*/,
                             std::string_view /*propertyKey*/) override {
    return fail(Error::Unsupported);
  }
  Result<bool> hasPropertyIndex(Transaction /*txn*/, std::string_view /*elementKind*/,
                                std::string_view /*label*/,
                                std::string_view /*propertyKey*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<std::uint64_t>> findVertexByKey(Transaction /*txn*/,
                                                       std::string_view /*propertyKey*/,
                                                       const PropertyValue& /*value*/,
                                                       storage::Deadline /*deadline*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      Transaction /*txn*/, std::string_view /*propertyKey*/, PredicateKind /*predicate*/,
      const PropertyValue& /*value*/, const PropertyValue* /*upper*/,
      ScanBookmark* /*bookmark*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> deleteVertex(Transaction /*txn*/, std::uint64_t /*vertexId*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> relabelVertex(Transaction /*txn*/, std::uint64_t /*vertexId*/,
                             std::string_view /*label*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> setProperty(Transaction /*txn*/, std::uint64_t /*vertexId*/,
                           std::string_view /*key*/, const PropertyValue& /*value*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> setEdgeProperty(Transaction /*txn*/, std::uint64_t /*edgeId*/,
                               std::string_view /*key*/, const PropertyValue& /*value*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<PropertyValue>> getVertexProperty(Transaction /*txn*/,
                                                         std::uint64_t /*vertexId*/,
                                                         std::string_view /*key*/) override {
    return fail(Error::Unsupported);
  }
  Result<bool> vertexPropertyEquals(Transaction /*txn*/, std::uint64_t /*vertexId*/,
                                    std::string_view /*key*/, std::string_view /*text*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::string>> vertexPropertyKeys(Transaction /*txn*/,
                                                           std::uint64_t /*vertexId*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::string>> edgePropertyKeys(Transaction /*txn*/,
                                                         std::uint64_t /*edgeId*/) override {
    return fail(Error::Unsupported);
  }
  Result<bool> vertexExists(Transaction /*txn*/, std::uint64_t /*vertexId*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> addEdge(Transaction /*txn*/, std::uint64_t /*outVertexId*/,
                                std::uint64_t /*inVertexId*/, std::string_view /*label*/,
                                std::span<const PropertyEntry> /*properties*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> addEdgeWithId(Transaction /*txn*/, std::uint64_t /*edgeId*/,
                             std::uint64_t /*outVertexId*/, std::uint64_t /*inVertexId*/,
                             std::string_view /*label*/,
                             std::span<const PropertyEntry> /*properties*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::uint64_t>> outNeighbors(Transaction /*txn*/,
                                                       std::uint64_t /*vertexId*/,
                                                       std::string_view /*label*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::uint64_t>> inNeighbors(Transaction /*txn*/,
                                                      std::uint64_t /*vertexId*/,
                                                      std::string_view /*label*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<PropertyValue>> getEdgeProperty(Transaction /*txn*/,
                                                       std::uint64_t /*edgeId*/,
                                                       std::string_view /*key*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::optional<EdgeRecord>> getEdgeRecord(Transaction /*txn*/,
                                                  std::uint64_t /*edgeId*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<PropertyEntry>> edgeProperties(Transaction /*txn*/,
                                                         std::uint64_t /*edgeId*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::uint64_t>> vertices(Transaction /*txn*/,
                                                   ScanBookmark* /*bookmark*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<EdgeEntry>> edges(Transaction /*txn*/,
                                            ScanBookmark* /*bookmark*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<std::uint64_t>> verticesByLabel(Transaction /*txn*/,
                                                          std::string_view /*label*/,
                                                          ScanBookmark* /*bookmark*/) override {
    return fail(Error::Unsupported);
  }
  Result<StoreIteratorPtr<EdgeEntry>> edgesByLabel(Transaction /*txn*/, std::string_view /*label*/,
                                                   ScanBookmark* /*bookmark*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> vertexCount(Transaction /*txn*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::vector<LabelCount>> labelCounts(Transaction /*txn*/, ElementKind /*kind*/) override {
    return fail(Error::Unsupported);
  }
  Result<std::uint64_t> edgeCount(Transaction /*txn*/) override { return fail(Error::Unsupported); }
  Result<void> deleteEdge(Transaction /*txn*/, std::uint64_t /*edgeId*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> deleteOutEdgesWithLabel(Transaction /*txn*/, std::uint64_t /*vertexId*/,
                                       std::string_view /*label*/) override {
    return fail(Error::Unsupported);
  }
  Result<Transaction> beginWrite() override { return fail(Error::Unsupported); }
  Result<Transaction> beginRead() override { return fail(Error::Unsupported); }
  Result<void> commit(Transaction /*txn*/) override { return fail(Error::Unsupported); }
  void abort(Transaction /*txn*/) override {}
  Result<void> resizeMap(std::uint64_t /*newMapSize*/) override { return fail(Error::Unsupported); }
  void deinit() override {}
  std::string_view path() const override { return {}; }
  Result<void> compactCopy(std::string_view /*destinationPath*/) override {
    return fail(Error::Unsupported);
  }
  Result<void> reloadEnv() override { return fail(Error::Unsupported); }
  void attachWal(Wal* /*wal*/) override {}
  Result<std::uint64_t> walAppliedTxId() override { return fail(Error::Unsupported); }
  Result<void> applyWalTransaction(std::uint64_t /*txId*/, std::string_view /*instructions*/,
                                   std::uint32_t /*instructionCount*/) override {
    return fail(Error::Unsupported);
  }

 private:
  class ListIterator final : public StoreIterator<EdgeEntry> {
   public:
    explicit ListIterator(std::vector<EdgeEntry> items) : items_(std::move(items)) {}
    Result<std::optional<EdgeEntry>> next() override {
      if (next_ >= items_.size()) return std::optional<EdgeEntry>();
      return std::optional<EdgeEntry>(items_[next_++]);
    }

   private:
    std::vector<EdgeEntry> items_;
    std::size_t next_ = 0;
  };

  template <class Match>
  StoreIteratorPtr<EdgeEntry> select(std::string_view label, Match match) {
    std::vector<EdgeEntry> picked;
    for (const auto& e : edgeList) {
      if (match(e) && (label.empty() || e.label == label)) picked.push_back(e);
    }
    return std::make_unique<ListIterator>(std::move(picked));
  }
};

}  // namespace korvane::exec::testing
