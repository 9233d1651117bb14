// A store read that fails while a property filter runs ends the run with that
// error: it is never taken for a missing property, a missing key or the end of a
// key listing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/service.h"
#include "engine/storage/storage_backend.h"
#include "exec_session.h"

namespace korvane::exec {
namespace {

using namespace korvane::storage;  // NOLINT: the decorator spells the interface's types

// The real store, except that reads of one vertex's properties, or the listing of
// its keys, fail.
class FailingGraph final : public GraphStore {
 public:
  explicit FailingGraph(GraphStore& real) : real_(real) {}

  std::uint64_t failReadsOf = 0;
  std::uint64_t failKeysOf = 0;
  Error failingError = Error::LmdbGetFailed;
  // The failing key listing yields this many keys, then fails.
  int keysBeforeFailure = 1;

  std::optional<Capabilities> capabilities() const override { return real_.capabilities(); }
  StorageLayout layout() const override { return real_.layout(); }
  Result<StoreIteratorPtr<AdjacencyEntry>> adjacency(Transaction txn, std::uint64_t id, Direction d,
                                                     std::string_view label) override {
    return real_.adjacency(txn, id, d, label);
  }
  Result<std::optional<std::string>> getVertexLabel(Transaction txn, std::uint64_t id) override {
    return real_.getVertexLabel(txn, id);
  }
  Result<std::uint64_t> addVertex(Transaction txn, std::string_view label) override {
    return real_.addVertex(txn, label);
  }
  Result<void> addVertexWithId(Transaction txn, std::string_view label, std::uint64_t id) override {
    return real_.addVertexWithId(txn, label, id);
  }
  Result<std::uint64_t> nextVertexId(Transaction txn) override { return real_.nextVertexId(txn); }
  Result<void> setNextVertexId(Transaction txn, std::uint64_t id) override {
    return real_.setNextVertexId(txn, id);
  }
  Result<void> registerIndex(Transaction txn, std::string_view kind, std::string_view label,
                             std::string_view key) override {
    return real_.registerIndex(txn, kind, label, key);
  }
  Result<bool> hasPropertyIndex(Transaction txn, std::string_view kind, std::string_view label,
                                std::string_view key) override {
    return real_.hasPropertyIndex(txn, kind, label, key);
  }
  Result<std::optional<std::uint64_t>> findVertexByKey(Transaction txn, std::string_view key,
                                                       const PropertyValue& value,
                                                       storage::Deadline deadline) override {
    return real_.findVertexByKey(txn, key, value, deadline);
  }
  Result<StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      Transaction txn, std::string_view key, PredicateKind predicate, const PropertyValue& value,
      const PropertyValue* upper, ScanBookmark* bookmark) override {
    return real_.findVerticesByProperty(txn, key, predicate, value, upper, bookmark);
  }
  Result<void> deleteVertex(Transaction txn, std::uint64_t id) override {
    return real_.deleteVertex(txn, id);
  }
  Result<void> relabelVertex(Transaction txn, std::uint64_t id, std::string_view label) override {
    return real_.relabelVertex(txn, id, label);
  }
  Result<void> setProperty(Transaction txn, std::uint64_t id, std::string_view key,
                           const PropertyValue& value) override {
    return real_.setProperty(txn, id, key, value);
  }
  Result<void> setEdgeProperty(Transaction txn, std::uint64_t id, std::string_view key,
                               const PropertyValue& value) override {
    return real_.setEdgeProperty(txn, id, key, value);
  }
  Result<std::optional<PropertyValue>> getVertexProperty(Transaction txn, std::uint64_t id,
                                                         std::string_view key) override {
    if (id == failReadsOf) return fail(failingError);
    return real_.getVertexProperty(txn, id, key);
  }
  Result<bool> vertexPropertyEquals(Transaction txn, std::uint64_t id, std::string_view key,
                                    std::string_view text) override {
    return real_.vertexPropertyEquals(txn, id, key, text);
  }
  Result<StoreIteratorPtr<std::string>> vertexPropertyKeys(Transaction txn,
                                                           std::uint64_t id) override {
    auto keys = real_.vertexPropertyKeys(txn, id);
    if (!keys || id != failKeysOf) return keys;
    return StoreIteratorPtr<std::string>(
        std::make_unique<FailingKeys>(std::move(*keys), keysBeforeFailure, failingError));
  }
  Result<StoreIteratorPtr<std::string>> edgePropertyKeys(Transaction txn,
                                                         std::uint64_t id) override {
    return real_.edgePropertyKeys(txn, id);
  }
  Result<VertexRecord> getVertex(Transaction txn, std::uint64_t id) override {
    return real_.getVertex(txn, id);
  }
  Result<bool> vertexExists(Transaction txn, std::uint64_t id) override {
    return real_.vertexExists(txn, id);
  }
  Result<std::uint64_t> addEdge(Transaction txn, std::uint64_t out, std::uint64_t in,
                                std::string_view label,
                                std::span<const PropertyEntry> props) override {
    return real_.addEdge(txn, out, in, label, props);
  }
  Result<void> addEdgeWithId(Transaction txn, std::uint64_t id, std::uint64_t out, std::uint64_t in,
                             std::string_view label,
                             std::span<const PropertyEntry> props) override {
    return real_.addEdgeWithId(txn, id, out, in, label, props);
  }
  Result<StoreIteratorPtr<EdgeEntry>> outEdges(Transaction txn, std::uint64_t id,
                                               std::string_view label,
                                               ScanBookmark* bookmark) override {
    return real_.outEdges(txn, id, label, bookmark);
  }
  Result<StoreIteratorPtr<EdgeEntry>> inEdges(Transaction txn, std::uint64_t id,
                                              std::string_view label,
                                              ScanBookmark* bookmark) override {
    return real_.inEdges(txn, id, label, bookmark);
  }
  Result<StoreIteratorPtr<std::uint64_t>> outNeighbors(Transaction txn, std::uint64_t id,
                                                       std::string_view label) override {
    return real_.outNeighbors(txn, id, label);
  }
  Result<StoreIteratorPtr<std::uint64_t>> inNeighbors(Transaction txn, std::uint64_t id,
                                                      std::string_view label) override {
    return real_.inNeighbors(txn, id, label);
  }
  Result<std::optional<PropertyValue>> getEdgeProperty(Transaction txn, std::uint64_t id,
                                                       std::string_view key) override {
    return real_.getEdgeProperty(txn, id, key);
  }
  Result<std::optional<EdgeRecord>> getEdgeRecord(Transaction txn, std::uint64_t id) override {
    return real_.getEdgeRecord(txn, id);
  }
  Result<StoreIteratorPtr<PropertyEntry>> edgeProperties(Transaction txn,
                                                         std::uint64_t id) override {
    return real_.edgeProperties(txn, id);
  }
  Result<StoreIteratorPtr<std::uint64_t>> vertices(Transaction txn,
                                                   ScanBookmark* bookmark) override {
    return real_.vertices(txn, bookmark);
  }
  Result<StoreIteratorPtr<EdgeEntry>> edges(Transaction txn, ScanBookmark* bookmark) override {
    return real_.edges(txn, bookmark);
  }
  Result<StoreIteratorPtr<std::uint64_t>> verticesByLabel(Transaction txn, std::string_view label,
                                                          ScanBookmark* bookmark) override {
    return real_.verticesByLabel(txn, label, bookmark);
  }
  Result<StoreIteratorPtr<EdgeEntry>> edgesByLabel(Transaction txn, std::string_view label,
                                                   ScanBookmark* bookmark) override {
    return real_.edgesByLabel(txn, label, bookmark);
  }
  Result<std::uint64_t> vertexCount(Transaction txn) override { return real_.vertexCount(txn); }
  Result<std::vector<LabelCount>> labelCounts(Transaction txn, ElementKind kind) override {
    return real_.labelCounts(txn, kind);
  }
  Result<std::uint64_t> edgeCount(Transaction txn) override { return real_.edgeCount(txn); }
  Result<void> deleteEdge(Transaction txn, std::uint64_t id) override {
    return real_.deleteEdge(txn, id);
  }
  Result<void> deleteOutEdgesWithLabel(Transaction txn, std::uint64_t id,
                                       std::string_view label) override {
    return real_.deleteOutEdgesWithLabel(txn, id, label);
  }
  Result<Transaction> beginWrite() override { return real_.beginWrite(); }
  Result<Transaction> beginRead() override { return real_.beginRead(); }
  Result<void> commit(Transaction txn) override { return real_.commit(txn); }
  void abort(Transaction txn) override { real_.abort(txn); }
  Result<void> resizeMap(std::uint64_t size) override { return real_.resizeMap(size); }
  // The real store belongs to the session's registry, which closes it.
  void deinit() override {}
  std::string_view path() const override { return real_.path(); }
  Result<void> compactCopy(std::string_view destination) override {
    return real_.compactCopy(destination);
  }
  Result<void> reloadEnv() override { return real_.reloadEnv(); }
  void attachWal(Wal* /*wal*/) override {}
  Result<std::uint64_t> walAppliedTxId() override { return real_.walAppliedTxId(); }
  Result<void> applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                   std::uint32_t count) override {
    return real_.applyWalTransaction(txId, instructions, count);
  }

 private:
  class FailingKeys final : public StoreIterator<std::string> {
   public:
    FailingKeys(StoreIteratorPtr<std::string> inner, int left, Error error)
        : inner_(std::move(inner)), left_(left), error_(error) {}
    Result<std::optional<std::string>> next() override {
      if (left_-- <= 0) return fail(error_);
      return inner_->next();
    }

   private:
    StoreIteratorPtr<std::string> inner_;
    int left_;
    Error error_;
  };

  GraphStore& real_;
};

// A backend whose graph is the failing decorator; the rest is never reached.
class FailingBackend final : public StorageBackend {
 public:
  explicit FailingBackend(GraphStore& real) : graph_(real) {}
  FailingGraph& failing() { return graph_; }

  GraphStore& graph() override { return graph_; }
  void close() override {}
  void readerCheck() override {}
  Result<bool> hasUsers() override { return fail(Error::Unsupported); }
  bool isWriteExclusive() override { return false; }
  Result<std::optional<CapabilityMask>> verifyUser(std::string_view, std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<void> addUser(std::string_view, std::string_view, CapabilityMask) override {
    return fail(Error::Unsupported);
  }
  Result<bool> deleteUser(std::string_view) override { return fail(Error::Unsupported); }
  Result<std::vector<std::string>> listUsers() override { return fail(Error::Unsupported); }
  Result<std::vector<std::string>> listLabels() override { return fail(Error::Unsupported); }
  Result<std::vector<IndexListing>> listIndexes() override { return fail(Error::Unsupported); }

 private:
  FailingGraph graph_;
};

class PropertyFilterStoreFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage::GraphStore& graph = session.service().graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    for (int i = 0; i < 5; ++i) {
      auto id = graph.addVertex(*txn, "person");
      ASSERT_TRUE(id);
      ASSERT_TRUE(graph.setProperty(*txn, *id, "age", PropertyValue::ofInteger(30 + i)));
      ASSERT_TRUE(graph.setProperty(*txn, *id, "name", PropertyValue::ofString("p")));
      ids.push_back(*id);
    }
    ASSERT_TRUE(graph.commit(*txn));
    backend = std::make_shared<FailingBackend>(graph);
    service = std::make_unique<Service>(backend, false);
    backend->failing().failReadsOf = ids[2];
    backend->failing().failKeysOf = ids[2];
  }

  // The five vertices as input, run against the failing store.
  testing::RunSetup setup() {
    testing::RunSetup run;
    run.options = [this](exec::InterpretOptions& options) { options.service = service.get(); };
    for (auto id : ids) {
      values::Vertex v;
      v.id = id;
      v.label = "person";
      run.inputs.push_back(exec::newTraverser(values::GremlinValue(std::move(v))));
    }
    return run;
  }

  testing::ExecSession session;
  std::vector<std::uint64_t> ids;
  std::shared_ptr<FailingBackend> backend;
  std::unique_ptr<Service> service;
};

TEST_F(PropertyFilterStoreFailureTest, TheThirdOfFiveEndsTheRunWithTheStoresError) {
  for (const char* script : {"g.has('age')", "g.has('age', gt(1))", "g.hasKey('age')",
                             "g.hasNot('age')", "g.hasValue('q')", "g.hasKey(startingWith('x'))"}) {
    auto ran = session.run(script, setup());
    ASSERT_FALSE(ran) << script;
    EXPECT_EQ(ran.error(), Error::LmdbGetFailed) << script;
  }
  // Without the failing reads the same runs succeed.
  backend->failing().failReadsOf = 0;
  backend->failing().failKeysOf = 0;
  auto ran = session.run("g.has('age', gt(31))", setup());
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->size(), 3u);
}

TEST_F(PropertyFilterStoreFailureTest, AKeyListingThatFailsIsNotItsEnd) {
  FailingGraph& failing = backend->failing();
  failing.failReadsOf = 0;
  failing.failingError = Error::LmdbCursorFailed;
  for (int before : {0, 1, 2}) {
    failing.keysBeforeFailure = before;
    for (const char* script : {"g.hasValue('no such value')", "g.hasKey(startingWith('x'))"}) {
      auto ran = session.run(script, setup());
      ASSERT_FALSE(ran) << script << " after " << before;
      EXPECT_EQ(ran.error(), Error::LmdbCursorFailed) << script << " after " << before;
    }
  }
}

}  // namespace
}  // namespace korvane::exec
