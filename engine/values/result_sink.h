#pragma once
// ResultSink: where the results of one traversal go, one value at a time and in
// order, as the engine produces them. The engine knows nothing of the transport; the
// wire library encodes results for TESK (BinaryValue frames), and other encoders
// (GraphBinary, JSON) are further sinks. A sink belongs to the thread running the
// traversal.
//
// A sink may refuse a value (QueryResultTooLarge when a value or the buffered results
// pass its bounds, or the transport's error); the traversal then ends with that
// error.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/query_budget.h"
#include "engine/values/value_size.h"

namespace korvane::values {

// The properties stored for one edge, in the store's order, already converted to
// values. Given by a run over its own transaction.
class EdgePropertySource {
 public:
  virtual ~EdgePropertySource() = default;
  virtual Result<std::vector<std::pair<std::string, GremlinValue>>> edgeProperties(
      std::uint64_t edgeId) = 0;
};

class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // One result, handed over.
  virtual Result<void> write(GremlinValue value) = 0;
  // Whether the sink's format carries a count with a result (GraphBinary traversers):
  // a result standing for many equal ones (a bulked traverser) then goes to writeBulk
  // once; otherwise it is written as many times as it stands for.
  virtual bool countsBulk() const { return false; }
  virtual Result<void> writeBulk(GremlinValue value, std::uint64_t /*bulk*/) {
    return write(std::move(value));
  }
  // Pushes what is buffered towards the consumer; called once the run has ended.
  virtual Result<void> flush() = 0;
  // Whether the sink's format carries the stored properties of the edges among the
  // results (GraphBinary). The run then hands readEdgeProperties a source read in its
  // own transaction, so the properties belong to the snapshot the results came from;
  // it is called after the results it concerns were written and before flush.
  virtual bool wantsEdgeProperties() const { return false; }
  virtual Result<void> readEdgeProperties(EdgePropertySource& /*edges*/) { return {}; }
};

// Keeps every result in memory, up to a budget of (approximate) bytes, for
// in-process callers and for results that must wait for a commit.
class CollectingSink final : public ResultSink {
 public:
  // A budget of its own of `byteBudget` bytes (0: none).
  explicit CollectingSink(std::uint64_t byteBudget = 0) : own_(byteBudget) {}
  // Charges what it keeps to the query's budget, which the run that fills it shares:
  // results waiting for a commit and the values the run still holds count together.
  explicit CollectingSink(QueryBudget& budget) : budget_(&budget) {}
  Result<void> write(GremlinValue value) override;
  Result<void> flush() override { return {}; }

  std::vector<GremlinValue>& values() { return values_; }

 private:
  std::vector<GremlinValue> values_;
  QueryBudget own_;
  QueryBudget* budget_ = &own_;
  // Declared after the budgets it is charged to, so it is credited before they go.
  HeldBytes held_;
};

// Drops every result (profile runs and iterate()).
class DiscardingSink final : public ResultSink {
 public:
  Result<void> write(GremlinValue) override { return {}; }
  Result<void> flush() override { return {}; }
};

}  // namespace korvane::values
