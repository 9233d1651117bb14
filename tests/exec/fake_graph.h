#pragma once
// An in-memory GraphStore for step-library tests: vertices and edges in plain
// containers, so a test can hold states a real layout never produces (an edge whose
// vertex is gone, a read that fails). Operations a test does not need answer
// Unsupported, as StubGraph does.

#include <map>
#include <string>
#include <vector>

#include "engine/storage/graph_store.h"
#include "stub_graph.h"

namespace korvane::exec::testing {

using namespace korvane::storage;  // NOLINT: the fake spells the interface's own types

class FakeGraph final : public StubGraph {
 public:
  std::map<std::uint64_t, std::string> vertexLabels;
  std::vector<EdgeEntry> edgeList;
  // getVertex of this id fails with this error.
  std::uint64_t failingVertex = 0;
  Error failingError = Error::LmdbGetFailed;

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
