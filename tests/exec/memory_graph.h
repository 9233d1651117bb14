/*
 * Runs Gremlin scripts against a graph held in plain tables, so that a test can shape the data,
 * count reads and make a chosen read fail. A test fills the tables and sets the hooks through
 * MemorySession::graph(), then runs a script, which is parsed, normalised and interpreted over a
 * service whose backend hands out that same graph. Reads of stored data first ask the failure
 * hook, then answer from the tables; list reads copy their answer into an iterator that asks the
 * hook again as it is pulled. Tables, counters and hooks carry over from one script to the next.
 */
#pragma once
// An in-memory graph for executor tests that need what a real layout never does: an
// edge whose vertex is gone, a read that fails, a scan of thousands of vertices
// watched id by id, a property key order of the test's choosing. Scripts run on it
// the way ExecSession runs them. Operations no test here needs answer Unsupported, as
// StubGraph does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/predicates.h"
#include "engine/exec/run_options.h"
#include "engine/exec/traversal_state.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/parser.h"
#include "engine/storage/service.h"
#include "engine/storage/storage_backend.h"
#include "stub_graph.h"
#include "support/gremlin_case.h"

namespace korvane::exec::testing {

using Properties = std::vector<std::pair<std::string, storage::PropertyValue>>;

// The data reads call check before they count or look anything up, so a read that the hook fails
// leaves its counter as it was.
class MemoryGraph final : public StubGraph {
 public:
  using StubGraph::addEdge;
  using StubGraph::addVertex;

  struct Vertex {
    std::string label;
    Properties properties;  // in key-listing order
  };
  // Scanned in ascending id order, as Layout B does.
  std::map<std::uint64_t, Vertex> vertexTable;
  // Edges of a vertex come in list order.
  std::vector<storage::EdgeEntry> edgeList;
  // Keyed by edge id. addEdge does not touch it, so a test gives an edge properties by filling
  // this table itself; an edge without an entry reads as one with no properties.
  std::map<std::uint64_t, Properties> edgePropertyTable;

  // A read named by operation ("getVertex", "vertices", "vertices.next",
  // "outEdges", "getVertexProperty", "vertexPropertyKeys", ...) and id fails with the
  // error this returns, if any.
  std::function<std::optional<Error>(std::string_view operation, std::uint64_t id)> failure;
  // Called with the number of ids the vertex scan has handed out so far.
  std::function<void(std::uint64_t pulled)> afterVertexPulled;
  // Ids handed out by vertices and verticesByLabel together, added up over all scans; nothing in
  // this class sets it back to zero.
  std::uint64_t vertexPulls = 0;
  // Reads a test may count: getVertex calls, vertex property reads, index lookups.
  std::uint64_t vertexReads = 0;
  // Counts getVertexProperty alone: edge properties and the values an index lookup compares are
  // not in it.
  std::uint64_t propertyReads = 0;
  std::uint64_t indexLookups = 0;
  // Keys findVerticesByProperty answers (others: PropertyNotIndexed).
  std::set<std::string> indexedKeys;
  // What capabilities() answers; none: the store does not say.
  std::optional<storage::Capabilities> capabilityFlags;

  void addVertex(std::uint64_t id, std::string label, Properties properties = {}) {
    vertexTable[id] = Vertex{std::move(label), std::move(properties)};
  }
  // Neither end is looked up, which is how a test gets a dangling edge: an edge from 1 to 9 is
  // accepted with no vertex 9. The same edge id added twice gives two entries.
  void addEdge(std::uint64_t id, std::uint64_t from, std::uint64_t to, std::string label) {
    storage::EdgeEntry edge;
    edge.edgeId = id;
    edge.outVertexId = from;
    edge.inVertexId = to;
    edge.label = std::move(label);
    edgeList.push_back(std::move(edge));
  }

  std::optional<storage::Capabilities> capabilities() const override { return capabilityFlags; }

  // An id the table lacks still counts as a read and answers NotFound; only a failure from the
  // hook goes uncounted.
  Result<storage::VertexRecord> getVertex(storage::Transaction, std::uint64_t id) override {
    KORVANE_TRY_VOID(check("getVertex", id));
    ++vertexReads;
    auto it = vertexTable.find(id);
    if (it == vertexTable.end()) return fail(Error::NotFound);
    return storage::VertexRecord{id, it->second.label};
  }

  Result<storage::StoreIteratorPtr<std::uint64_t>> vertices(storage::Transaction,
                                                            storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("vertices", 0));
    std::vector<std::uint64_t> ids;
    // The scan walks this copy of the ids, so a hook may change vertexTable in mid-scan without
    // breaking the iterator; a vertex added then is not seen.
    for (const auto& [id, vertex] : vertexTable) ids.push_back(id);
    return storage::StoreIteratorPtr<std::uint64_t>(
        std::make_unique<VertexScan>(*this, std::move(ids)));
  }

  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> outEdges(storage::Transaction,
                                                                 std::uint64_t id,
                                                                 std::string_view label,
                                                                 storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("outEdges", id));
    // A vertex that does not exist gives an empty list, not an error. A loop such as 4 -> 4 meets
    // this test and the one in inEdges, so it comes up once in each direction.
    return select(label, [&](const storage::EdgeEntry& e) { return e.outVertexId == id; });
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> inEdges(storage::Transaction,
                                                                std::uint64_t id,
                                                                std::string_view label,
                                                                storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("inEdges", id));
    return select(label, [&](const storage::EdgeEntry& e) { return e.inVertexId == id; });
  }

  Result<std::optional<storage::PropertyValue>> getVertexProperty(storage::Transaction,
                                                                  std::uint64_t id,
                                                                  std::string_view key) override {
    KORVANE_TRY_VOID(check("getVertexProperty", id));
    ++propertyReads;
    auto it = vertexTable.find(id);
    // A missing vertex reads like a missing key, as an empty value, where getVertex answers
    // NotFound.
    if (it == vertexTable.end()) return std::optional<storage::PropertyValue>();
    return find(it->second.properties, key);
  }
  Result<std::optional<storage::PropertyValue>> getEdgeProperty(storage::Transaction,
                                                                std::uint64_t id,
                                                                std::string_view key) override {
    KORVANE_TRY_VOID(check("getEdgeProperty", id));
    auto it = edgePropertyTable.find(id);
    if (it == edgePropertyTable.end()) return std::optional<storage::PropertyValue>();
    return find(it->second, key);
  }
  Result<storage::StoreIteratorPtr<std::string>> vertexPropertyKeys(storage::Transaction,
                                                                    std::uint64_t id) override {
    KORVANE_TRY_VOID(check("vertexPropertyKeys", id));
    auto it = vertexTable.find(id);
    // Either branch yields a temporary, which is enough because keys copies the names out before
    // it returns.
    return keys(it == vertexTable.end() ? Properties{} : it->second.properties, "keys.next");
  }
  Result<storage::StoreIteratorPtr<std::string>> edgePropertyKeys(storage::Transaction,
                                                                  std::uint64_t id) override {
    KORVANE_TRY_VOID(check("edgePropertyKeys", id));
    auto it = edgePropertyTable.find(id);
    return keys(it == edgePropertyTable.end() ? Properties{} : it->second, "keys.next");
  }

  Result<storage::StoreIteratorPtr<std::uint64_t>> findVerticesByProperty(
      storage::Transaction, std::string_view key, storage::PredicateKind kind,
      const storage::PropertyValue& value, const storage::PropertyValue* upper,
      storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("findVerticesByProperty", 0));
    // Refused before the count, so indexLookups holds only lookups on an indexed key.
    if (!indexedKeys.contains(std::string(key))) return fail(Error::PropertyNotIndexed);
    ++indexLookups;
    std::vector<values::GremlinValue> args{storedAsValue(value)};
    if (upper != nullptr) args.push_back(storedAsValue(*upper));
    std::vector<std::uint64_t> ids;
    // Index order: by value, not by id.
    std::vector<std::pair<storage::PropertyValue, std::uint64_t>> rows;
    for (const auto& [id, vertex] : vertexTable) {
      auto stored = find(vertex.properties, key);
      // A vertex without the key is left out before the predicate is asked, so even a not-equal
      // test does not return it.
      if (stored && exec::matchesPredicate(kind, *stored, args)) rows.emplace_back(*stored, id);
    }
    // Largest id first: an order no scan has.
    std::reverse(rows.begin(), rows.end());
    for (const auto& row : rows) ids.push_back(row.second);
    return storage::StoreIteratorPtr<std::uint64_t>(
        std::make_unique<ListIterator<std::uint64_t>>(*this, std::move(ids), "index.next"));
  }
  Result<bool> vertexExists(storage::Transaction, std::uint64_t id) override {
    KORVANE_TRY_VOID(check("vertexExists", id));
    // Leaves vertexReads alone: confirming that a neighbour exists does not count as reading the
    // vertex.
    return vertexTable.contains(id);
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> outNeighbors(storage::Transaction,
                                                                std::uint64_t id,
                                                                std::string_view label) override {
    KORVANE_TRY_VOID(check("outNeighbors", id));
    // No value means that the edge does not leave id; otherwise the lambda names the far end. Ids
    // come one per edge, so 3000 edges from 1 to 2 give the id 2 as many times.
    return neighbours(label, [&](const storage::EdgeEntry& e) -> std::optional<std::uint64_t> {
      if (e.outVertexId != id) return std::nullopt;
      return e.inVertexId;
    });
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> inNeighbors(storage::Transaction,
                                                               std::uint64_t id,
                                                               std::string_view label) override {
    KORVANE_TRY_VOID(check("inNeighbors", id));
    return neighbours(label, [&](const storage::EdgeEntry& e) -> std::optional<std::uint64_t> {
      if (e.inVertexId != id) return std::nullopt;
      return e.outVertexId;
    });
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> edges(storage::Transaction,
                                                              storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("edges", 0));
    return select("", [](const storage::EdgeEntry&) { return true; });
  }
  Result<storage::StoreIteratorPtr<std::uint64_t>> verticesByLabel(
      storage::Transaction, std::string_view label, storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("verticesByLabel", 0));
    std::vector<std::uint64_t> ids;
    for (const auto& [id, vertex] : vertexTable) {
      // An exact match: an empty label finds only vertices whose label is empty, unlike the edge
      // reads, where it lifts the filter.
      if (vertex.label == label) ids.push_back(id);
    }
    return storage::StoreIteratorPtr<std::uint64_t>(
        std::make_unique<VertexScan>(*this, std::move(ids)));
  }
  Result<storage::StoreIteratorPtr<storage::EdgeEntry>> edgesByLabel(
      storage::Transaction, std::string_view label, storage::ScanBookmark*) override {
    KORVANE_TRY_VOID(check("edgesByLabel", 0));
    return select(label, [](const storage::EdgeEntry&) { return true; });
  }

 private:
  // An unset hook lets the read go on; an error the hook returns becomes the read's own result. It
  // is const because ListIterator holds the graph by const reference.
  Result<void> check(std::string_view operation, std::uint64_t id) const {
    if (failure) {
      if (auto error = failure(operation, id)) return fail(*error);
    }
    return {};
  }

  static std::optional<storage::PropertyValue> find(const Properties& properties,
                                                    std::string_view key) {
    for (const auto& [k, v] : properties) {
      if (k == key) return v;
    }
    return std::nullopt;
  }

  // Owns its items but only refers to the graph and the operation's name: the graph must outlive
  // it, and the name must be a literal or last as long.
  template <class T>
  class ListIterator final : public storage::StoreIterator<T> {
   public:
    ListIterator(const MemoryGraph& graph, std::vector<T> items, std::string_view operation)
        : graph_(graph), items_(std::move(items)), operation_(operation) {}
    Result<std::optional<T>> next() override {
      // The hook gets the position, not an id, and is asked before the end test: a list of 2 items
      // asks with 0, 1 and 2, so a test can also fail the step that would report the end. A failed
      // step does not advance.
      KORVANE_TRY_VOID(graph_.check(operation_, next_));
      if (next_ >= items_.size()) return std::optional<T>();
      return std::optional<T>(items_[next_++]);
    }

   private:
    const MemoryGraph& graph_;
    std::vector<T> items_;
    std::string_view operation_;
    std::size_t next_ = 0;
  };

  // Differs from ListIterator in that the hook gets the real vertex id and is not asked once the
  // ids run out, and in that each pull is counted and reported.
  class VertexScan final : public storage::StoreIterator<std::uint64_t> {
   public:
    VertexScan(MemoryGraph& graph, std::vector<std::uint64_t> ids)
        : graph_(graph), ids_(std::move(ids)) {}
    Result<std::optional<std::uint64_t>> next() override {
      if (next_ >= ids_.size()) return std::optional<std::uint64_t>();
      KORVANE_TRY_VOID(graph_.check("vertices.next", ids_[next_]));
      std::uint64_t id = ids_[next_++];
      // Counted before the callback, so the first vertex reports 1. The id is already taken from
      // the list, so a callback that sets a stop flag still lets this vertex out.
      ++graph_.vertexPulls;
      if (graph_.afterVertexPulled) graph_.afterVertexPulled(graph_.vertexPulls);
      return std::optional<std::uint64_t>(id);
    }

   private:
    MemoryGraph& graph_;
    std::vector<std::uint64_t> ids_;
    std::size_t next_ = 0;
  };

  // Copies the entries that match at the time of the call, so edges added later do not reach an
  // open iterator. An empty label takes every label.
  template <class Match>
  storage::StoreIteratorPtr<storage::EdgeEntry> select(std::string_view label, Match match) {
    std::vector<storage::EdgeEntry> picked;
    for (const auto& e : edgeList) {
      if (match(e) && (label.empty() || e.label == label)) picked.push_back(e);
    }
    return std::make_unique<ListIterator<storage::EdgeEntry>>(*this, std::move(picked),
                                                              "edges.next");
  }

  // The id that far gives is not looked up in vertexTable: an edge 1 -> 9 yields 9 whether or not
  // vertex 9 exists, and the caller has to confirm it.
  template <class Far>
  storage::StoreIteratorPtr<std::uint64_t> neighbours(std::string_view label, Far far) {
    std::vector<std::uint64_t> ids;
    for (const auto& e : edgeList) {
      auto id = far(e);
      if (id && (label.empty() || e.label == label)) ids.push_back(*id);
    }
    return std::make_unique<ListIterator<std::uint64_t>>(*this, std::move(ids), "neighbours.next");
  }

  // Turns a stored value into the form in which matchesPredicate takes its arguments. Integral
  // kinds become a long, and a kind that none of the tests names ends as null.
  static values::GremlinValue storedAsValue(const storage::PropertyValue& value) {
    if (value.isText()) return values::GremlinValue::ofString(value.bytes());
    if (value.isIntegral()) return values::GremlinValue::ofLong(value.asInt());
    if (value.isReal()) return values::GremlinValue::ofDouble(value.asDouble());
    if (value.kind() == storage::PropertyKind::kBoolean) {
      return values::GremlinValue::ofBool(value.asBool());
    }
    return values::GremlinValue::null();
  }

  storage::StoreIteratorPtr<std::string> keys(const Properties& properties,
                                              std::string_view operation) {
    std::vector<std::string> names;
    for (const auto& [k, v] : properties) names.push_back(k);
    return std::make_unique<ListIterator<std::string>>(*this, std::move(names), operation);
  }
};

// Gives the service its graph and little else: it reports no users, and the calls that manage
// users or list labels and indexes answer Unsupported.
class MemoryBackend final : public storage::StorageBackend {
 public:
  MemoryGraph graphStore;

  storage::GraphStore& graph() override { return graphStore; }
  void close() override {}
  void readerCheck() override {}
  Result<bool> hasUsers() override { return false; }
  bool isWriteExclusive() override { return false; }
  Result<std::optional<storage::CapabilityMask>> verifyUser(std::string_view,
                                                            std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<void> addUser(std::string_view, std::string_view, storage::CapabilityMask) override {
    return fail(Error::Unsupported);
  }
  Result<bool> deleteUser(std::string_view) override { return fail(Error::Unsupported); }
  Result<std::vector<std::string>> listUsers() override { return fail(Error::Unsupported); }
  Result<std::vector<std::string>> listLabels() override { return fail(Error::Unsupported); }
  Result<std::vector<storage::IndexListing>> listIndexes() override {
    return fail(Error::Unsupported);
  }
};

// Runs scripts on a MemoryGraph: parse, normalise, InterpretInternal (no transaction:
// the memory graph needs none).
class MemorySession {
 public:
  MemorySession() : backend_(std::make_shared<MemoryBackend>()), service_(backend_, false) {}

  MemoryGraph& graph() { return backend_->graphStore; }

  // inputs serves both ways: it holds the starting traversers and, after the run, the results,
  // which InterpretInternal leaves in the same vector. An error from parsing, normalising or
  // running comes back in the same form, without any traversers.
  Result<std::vector<exec::Traverser>> runTraversers(
      std::string_view script, std::vector<exec::Traverser> inputs = {},
      const std::function<void(exec::InterpretOptions&)>& adjust = {}) {
    auto parsed = gremlin::parseGremlin(script);
    if (!parsed) return fail(parsed.error());
    auto steps = gremlin::normalizeSteps(parsed->steps, true);
    if (!steps) return fail(steps.error());
    exec::InterpretOptions options;
    options.service = &service_;
    // Tests look at the paths of the traversers a run ends with.
    options.keepPaths = true;
    // Runs after the defaults are set, so a test can override them, keepPaths included, or add a
    // shutdown flag.
    if (adjust) adjust(options);
    // Made anew for each run, so traversal state does not pass from one script to the next, though
    // the graph does.
    exec::TraversalState state;
    exec::initTraversalState(state);
    KORVANE_TRY_VOID(InterpretInternal(options, *steps, inputs, monotonicMillis(), nullptr, state));
    return inputs;
  }

  Result<std::vector<values::GremlinValue>> run(
      std::string_view script, const std::function<void(exec::InterpretOptions&)>& adjust = {}) {
    auto traversers = runTraversers(script, {}, adjust);
    if (!traversers) return fail(traversers.error());
    std::vector<values::GremlinValue> values;
    // Takes only the value; the rest of the traverser, its path included, is dropped. A test that
    // looks at paths needs runTraversers.
    for (auto& traverser : *traversers) values.push_back(std::move(traverser.value));
    return values;
  }

  // What `script` gave, for the Gremlin case tables (support/gremlin_case.h).
  korvane::testing::Outcome outcome(std::string_view script) {
    return korvane::testing::runOutcome([&] { return run(script); });
  }

  // Runs each case, in order.
  void expectCases(const std::vector<korvane::testing::GremlinCase>& cases) {
    korvane::testing::expectGremlinCases(
        cases, [this](std::string_view script) { return outcome(script); });
  }

 private:
  // Declared before service_ because members are built in this order and the service's constructor
  // takes the backend.
  std::shared_ptr<MemoryBackend> backend_;
  storage::Service service_;
};

}  // namespace korvane::exec::testing
