/*
 * Forwards the graph store interface to a borrowed store and lets a test callback turn chosen
 * calls into errors. A forwarding method that can report an error first hands its own name and an
 * id to check(), which consults `failure`; on an error the method returns at once and the real
 * store is not touched. Key listings go further: keys() wraps the real iterator in Keys, which
 * comes back to the same check() on each step. The callback is read afresh each time, so a rule
 * changed while a listing is open applies from its next step.
 */
#pragma once
// A real store behind a fault point: every operation asks `failure` first and fails
// with the error it names, and otherwise is the real store's own. Tests plant a
// failure a real layout gives only on a damaged or full disk, and check that the
// run ends with that error instead of taking it for an empty answer.
//
// Operation names are the slot names ("getVertexProperty", "vertexPropertyKeys",
// ...); the id is the element the operation reads or writes, 0 when it names none.
// A key listing also asks before each key it yields ("vertexPropertyKeys.next",
// "edgePropertyKeys.next", with the element's id), and once more before it ends.
// The optional fast paths (property readers, labelled index lookups) stay off, so
// that every read passes a fault point; the real store stays open while the
// wrapper does, and its owner closes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/graph_store.h"

namespace korvane::exec::testing {

class FaultyGraph final : public storage::GraphStore {
 public:
  // The store is borrowed, not owned: it must stay alive as long as this wrapper and the key
  // listings it hands out.
  explicit FaultyGraph(storage::GraphStore& real) : real_(real) {}

  // Left empty, it lets all operations through; when set, returning nullopt lets the one call
  // through. For example, a rule that returns Error::LmdbGetFailed for "getVertex" with id 3 fails
  // getVertex(3), while getVertex(4) and vertexExists(3) still reach the real store. It runs once
  // per fault point, so a callback that counts its calls can fail the nth one.
  std::function<std::optional<Error>(std::string_view operation, std::uint64_t id)> failure;

  // The return type has no place for an Error, so this is no fault point; layout() and path() are
  // the same.
  std::optional<storage::Capabilities> capabilities() const override {
    return real_.capabilities();
  }
  storage::StorageLayout layout() const override { return real_.layout(); }
  Result<storage::StoreIteratorPtr<storage::AdjacencyEntry>> adjacency(
      storage::Transaction txn, std::uint64_t id, storage::Direction direction,
      std::string_view label) override {
    // Asked once, when the listing is opened. The iterator handed back is the real store's own, so
    // its later steps do not consult `failure`.
    KORVANE_TRY_VOID(check("adjacency", id));
    return real_.adjacency(txn, id, direction, label);
  }
  Result<std::optional<std::string>> getVertexLabel(storage::Transaction txn,
                                                    std::uint64_t id) override {
    KORVANE_TRY_VOID(check("getVertexLabel", id));
    return real_.getVertexLabel(txn, id);
  }
  Result<std::uint64_t> addVertex(storage::Transaction txn, std::string_view label) override {
    // The new vertex has no id until the real store assigns one, so a rule can pick this call out
    // by name but not by vertex.
    KORVANE_TRY_VOID(check("addVertex", 0));
    return real_.addVertex(txn, label);
  }
  Result<void> addVertexWithId(storage::Transaction txn, std::string_view label,
                               std::uint64_t id) override {
    KORVANE_TRY_VOID(check("addVertexWithId", id));
    return real_.addVertexWithId(txn, label, id);
  }
  Result<std::uint64_t> nextVertexId(storage::Transaction txn) override {
    KORVANE_TRY_VOID(check("nextVertexId", 0));
    return real_.nextVertexId(txn);
  }
  Result<void> setNextVertexId(storage::Transaction txn, std::uint64_t id) override {
    // Here the id is the counter value being set, not an existing element, so a rule that matches
    // on id alone would also catch this call.
    KORVANE_TRY_VOID(check("setNextVertexId", id));
    return real_.setNextVertexId(txn, id);
  }
  Result<void> registerIndex(storage::Transaction txn, std::string_view kind,
                             std::string_view label, std::string_view key) override {
    KORVANE_TRY_VOID(check("registerIndex", 0));
    return real_.registerIndex(txn, kind, label, key);
  }
  Result<bool> hasPropertyIndex(storage::Transaction txn, std::string_view kind,
                                std::string_view label, std::string_view key) override {
    KORVANE_TRY_VOID(check("hasPropertyIndex", 0));
    return real_.hasPropertyIndex(txn, kind, label, key);
  }
  Result<std::optional<std::uint64_t>> findVertexByKey(storage::Transaction txn,
                                                       std::string_view key,
                                                       const storage::PropertyValue& value,
                                                       storage::Deadline deadline) override {
    // The key and value searched for are not passed to the callback, so a rule cannot single out
    // one lookup except by counting calls.
    KORVANE_TRY_VOID(check("findVertexByKey", 0));
    return real_.findVertexByKey(txn, key, value, deadline);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      storage::Transaction txn, std::string_view key, storage::PredicateKind predicate,
      const storage::PropertyValue& value, const storage::PropertyValue* upper,
      storage::ScanBookmark* bookmark) override {
    KORVANE_TRY_VOID(check("findVerticesByProperty", 0));
    return real_.findVerticesByProperty(txn, key, predicate, value, upper, bookmark);
  }
  Result<void> deleteVertex(storage::Transaction txn, std::uint64_t id) override {
    KORVANE_TRY_VOID(check("deleteVertex", id));
    return real_.deleteVertex(txn, id);
  }
  Result<void> relabelVertex(storage::Transaction txn, std::uint64_t id,
                             std::string_view label) override {
    KORVANE_TRY_VOID(check("relabelVertex", id));
    return real_.relabelVertex(txn, id, label);
  }
  Result<void> setProperty(storage::Transaction txn, std::uint64_t id, std::string_view key,
                           const storage::PropertyValue& value) override {
    KORVANE_TRY_VOID(check("setProperty", id));
    return real_.setProperty(txn, id, key, value);
  }
  Result<void> setEdgeProperty(storage::Transaction txn, std::uint64_t id, std::string_view key,
                               const storage::PropertyValue& value) override {
    KORVANE_TRY_VOID(check("setEdgeProperty", id));
    return real_.setEdgeProperty(txn, id, key, value);
  }
  Result<std::optional<storage::PropertyValue>> getVertexProperty(storage::Transaction txn,
                                                                  std::uint64_t id,
                                                                  std::string_view key) override {
    // A planted failure comes back as an error, which the caller can tell apart from the empty
    // optional inside a successful result.
    KORVANE_TRY_VOID(check("getVertexProperty", id));
    return real_.getVertexProperty(txn, id, key);
  }
  Result<bool> vertexPropertyEquals(storage::Transaction txn, std::uint64_t id,
                                    std::string_view key, std::string_view text) override {
    // The comparison has a name of its own, so a rule for "getVertexProperty" does not catch it.
    // Calls the real store makes on itself while comparing do not come back through this wrapper
    // either.
    KORVANE_TRY_VOID(check("vertexPropertyEquals", id));
    return real_.vertexPropertyEquals(txn, id, key, text);
  }
  Result<storage::StoreIteratorPtr<std::string>> vertexPropertyKeys(storage::Transaction txn,
                                                                    std::uint64_t id) override {
    // Two separate fault points: this one fails the opening of the listing, while the name given
    // to keys() below fails a step of a listing that opened well.
    KORVANE_TRY_VOID(check("vertexPropertyKeys", id));
    return keys(real_.vertexPropertyKeys(txn, id), "vertexPropertyKeys.next", id);
  }
  Result<storage::StoreIteratorPtr<std::string>> edgePropertyKeys(storage::Transaction txn,
                                                                  std::uint64_t id) override {
    KORVANE_TRY_VOID(check("edgePropertyKeys", id));
    return keys(real_.edgePropertyKeys(txn, id), "edgePropertyKeys.next", id);
  }
  Result<storage::VertexRecord> getVertex(storage::Transaction txn, std::uint64_t id) override {
    KORVANE_TRY_VOID(check("getVertex", id));
    return real_.getVertex(txn, id);
  }
  Result<bool> vertexExists(storage::Transaction txn, std::uint64_t id) override {
    KORVANE_TRY_VOID(check("vertexExists", id));
    return real_.vertexExists(txn, id);
  }
  Result<std::uint64_t> addEdge(storage::Transaction txn, std::uint64_t out, std::uint64_t in,
                                std::string_view label,
                                std::span<const storage::PropertyEntry> properties) override {
    // Passes 0 because the edge has no id yet; neither the endpoints nor the label reach the
    // callback.
    KORVANE_TRY_VOID(check("addEdge", 0));
    return real_.addEdge(txn, out, in, label, properties);
  }
  Result<void> addEdgeWithId(storage::Transaction txn, std::uint64_t id, std::uint64_t out,
                             std::uint64_t in, std::string_view label,
                             std::span<const storage::PropertyEntry> properties) override {
    // The id is that of the new edge, not of either endpoint.
    KORVANE_TRY_VOID(check("addEdgeWithId", id));
    return real_.addEdgeWithId(txn, id, out, in, label, properties);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> outEdges(
      storage::Transaction txn, std::uint64_t id, std::string_view label,
      storage::ScanBookmark* bookmark) override {
    // The id is the vertex whose edges are listed, so a rule written for an edge id does not match
    // here.
    KORVANE_TRY_VOID(check("outEdges", id));
    return real_.outEdges(txn, id, label, bookmark);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> inEdges(
      storage::Transaction txn, std::uint64_t id, std::string_view label,
      storage::ScanBookmark* bookmark) override {
    KORVANE_TRY_VOID(check("inEdges", id));
    return real_.inEdges(txn, id, label, bookmark);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> outNeighbors(storage::Transaction txn,
                                                                std::uint64_t id,
                                                                std::string_view label) override {
    KORVANE_TRY_VOID(check("outNeighbors", id));
    return real_.outNeighbors(txn, id, label);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> inNeighbors(storage::Transaction txn,
                                                               std::uint64_t id,
                                                               std::string_view label) override {
    KORVANE_TRY_VOID(check("inNeighbors", id));
    return real_.inNeighbors(txn, id, label);
  }
  Result<std::optional<storage::PropertyValue>> getEdgeProperty(storage::Transaction txn,
                                                                std::uint64_t id,
                                                                std::string_view key) override {
    KORVANE_TRY_VOID(check("getEdgeProperty", id));
    return real_.getEdgeProperty(txn, id, key);
  }
  Result<std::optional<storage::EdgeRecord>> getEdgeRecord(storage::Transaction txn,
                                                           std::uint64_t id) override {
    KORVANE_TRY_VOID(check("getEdgeRecord", id));
    return real_.getEdgeRecord(txn, id);
  }
  Result<storage::StoreIteratorPtr<storage::PropertyEntry>> edgeProperties(
      storage::Transaction txn, std::uint64_t id) override {
    // Unlike edgePropertyKeys(), the entries come from the real iterator directly, so this is the
    // one point at which the listing can be made to fail.
    KORVANE_TRY_VOID(check("edgeProperties", id));
    return real_.edgeProperties(txn, id);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> vertices(
      storage::Transaction txn, storage::ScanBookmark* bookmark) override {
    KORVANE_TRY_VOID(check("vertices", 0));
    return real_.vertices(txn, bookmark);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> edges(
      storage::Transaction txn, storage::ScanBookmark* bookmark) override {
    KORVANE_TRY_VOID(check("edges", 0));
    return real_.edges(txn, bookmark);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> verticesByLabel(
      storage::Transaction txn, std::string_view label, storage::ScanBookmark* bookmark) override {
    KORVANE_TRY_VOID(check("verticesByLabel", 0));
    return real_.verticesByLabel(txn, label, bookmark);
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> edgesByLabel(
      storage::Transaction txn, std::string_view label, storage::ScanBookmark* bookmark) override {
    KORVANE_TRY_VOID(check("edgesByLabel", 0));
    return real_.edgesByLabel(txn, label, bookmark);
  }
  Result<std::uint64_t> vertexCount(storage::Transaction txn) override {
    KORVANE_TRY_VOID(check("vertexCount", 0));
    return real_.vertexCount(txn);
  }
  Result<std::vector<storage::LabelCount>> labelCounts(storage::Transaction txn,
                                                       storage::ElementKind kind) override {
    KORVANE_TRY_VOID(check("labelCounts", 0));
    return real_.labelCounts(txn, kind);
  }
  Result<std::uint64_t> edgeCount(storage::Transaction txn) override {
    KORVANE_TRY_VOID(check("edgeCount", 0));
    return real_.edgeCount(txn);
  }
  Result<void> deleteEdge(storage::Transaction txn, std::uint64_t id) override {
    KORVANE_TRY_VOID(check("deleteEdge", id));
    return real_.deleteEdge(txn, id);
  }
  Result<void> deleteOutEdgesWithLabel(storage::Transaction txn, std::uint64_t id,
                                       std::string_view label) override {
    KORVANE_TRY_VOID(check("deleteOutEdgesWithLabel", id));
    return real_.deleteOutEdgesWithLabel(txn, id, label);
  }
  Result<storage::Transaction> beginWrite() override {
    // A failure here returns before the real store begins anything, so the caller holds no
    // transaction that it would have to abort.
    KORVANE_TRY_VOID(check("beginWrite", 0));
    return real_.beginWrite();
  }
  Result<storage::Transaction> beginRead() override {
    KORVANE_TRY_VOID(check("beginRead", 0));
    return real_.beginRead();
  }
  Result<void> commit(storage::Transaction txn) override {
    KORVANE_TRY_VOID(check("commit", 0));
    return real_.commit(txn);
  }
  // Has no fault point since it returns nothing and could not report an error. A run that ends on
  // a planted failure can therefore still release its transaction in the real store.
  void abort(storage::Transaction txn) override { real_.abort(txn); }
  Result<void> resizeMap(std::uint64_t size) override {
    // The requested size is not passed on as the id; the callback sees 0.
    KORVANE_TRY_VOID(check("resizeMap", 0));
    return real_.resizeMap(size);
  }
  // The real store belongs to its owner, which closes it.
  void deinit() override {}
  std::string_view path() const override { return real_.path(); }
  Result<void> compactCopy(std::string_view destination) override {
    KORVANE_TRY_VOID(check("compactCopy", 0));
    return real_.compactCopy(destination);
  }
  Result<void> reloadEnv() override {
    KORVANE_TRY_VOID(check("reloadEnv", 0));
    return real_.reloadEnv();
  }
  // The real store's log stays the one its owner attached.
  void attachWal(storage::Wal* /*wal*/) override {}
  Result<std::uint64_t> walAppliedTxId() override {
    KORVANE_TRY_VOID(check("walAppliedTxId", 0));
    return real_.walAppliedTxId();
  }
  Result<void> applyWalTransaction(std::uint64_t txId, std::string_view instructions,
                                   std::uint32_t count) override {
    // The id is the transaction's, not an element's, so a rule meant for element ids should test
    // the operation name as well.
    KORVANE_TRY_VOID(check("applyWalTransaction", txId));
    return real_.applyWalTransaction(txId, instructions, count);
  }

 private:
  // Turns the callback's answer into a Result that the forwarding methods can return early on. It
  // is const so that Keys can call it through its const reference; the callback may still change
  // state it captured.
  Result<void> check(std::string_view operation, std::uint64_t id) const {
    // Calling an empty std::function throws std::bad_function_call, so an unset rule has to be
    // tested for first.
    if (failure) {
      if (auto error = failure(operation, id)) return fail(*error);
    }
    return {};
  }

  // Steps through a real key listing with a fault point before each step. As a nested class it may
  // call the private check() of the graph that made it.
  class Keys final : public storage::StoreIterator<std::string> {
   public:
    Keys(const FaultyGraph& graph, storage::StoreIteratorPtr<std::string> inner,
         std::string_view operation, std::uint64_t id)
        : graph_(graph), inner_(std::move(inner)), operation_(operation), id_(id) {}
    Result<std::optional<std::string>> next() override {
      // Asking comes before the inner iterator moves, so a failed step consumes no key: if the
      // rule then lets the next call through, that call yields the key the failed one would have
      // given. A vertex with two keys asks three times when read to its end, the third time before
      // the empty optional.
      KORVANE_TRY_VOID(graph_.check(operation_, id_));
      return inner_->next();
    }

   private:
    // Refers back to the wrapper for its current rule, so a listing must not outlive the
    // FaultyGraph that made it.
    const FaultyGraph& graph_;
    storage::StoreIteratorPtr<std::string> inner_;
    // Does not own its text. The callers pass string literals, which live for the whole program; a
    // name built at run time would dangle here.
    std::string_view operation_;
    std::uint64_t id_;
  };

  // Takes the already opened listing as a Result, so the two callers can pass the real store's
  // answer straight in, and moves the iterator into a Keys that owns it from then on.
  Result<storage::StoreIteratorPtr<std::string>> keys(
      Result<storage::StoreIteratorPtr<std::string>> inner, std::string_view operation,
      std::uint64_t id) const {
    // An error of the real store's own passes through unchanged; there is no iterator to wrap in
    // that case.
    if (!inner) return inner;
    return storage::StoreIteratorPtr<std::string>(
        std::make_unique<Keys>(*this, std::move(*inner), operation, id));
  }

  // A reference, so the wrapper stays tied to one store for its lifetime and deinit() leaves that
  // store open.
  storage::GraphStore& real_;
};

}  // namespace korvane::exec::testing
