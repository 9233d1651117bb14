#pragma once
// The table behind group() and groupCount(), anonymous or named (group('a')): one
// entry per key, keys in order of first appearance, each traverser counted as many
// times as its bulk.
//
// groupCount() counts. group() gathers each key's values through its value by():
// none or a property key or token (by('name'), by(T.label)) gives the list of those
// values; a traversal ending in count, sum, mean, max, min or fold, with only
// per-traverser steps before it, is reduced as traversers arrive (so a million
// traversers under by(count()) cost a million counter additions, not a million held
// traversers); a traversal of per-traverser steps runs for each member and the key
// keeps the first value it yields for the last member it yields one for
// (by(constant(1)) is 1, not [1, 1]: Gremlin folds only a key, a token or the
// identity); any other traversal (one that orders, cuts or deduplicates) runs once
// over all the traversers of its key when the table is read, as Gremlin runs it, and
// gives its first result. A key whose value traversal gave nothing is left out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/number_reducer.h"
#include "engine/exec/steps/fold_operator.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

class GroupTable {
 public:
  // groupCount(): counts per key.
  static std::unique_ptr<GroupTable> counting();
  // group() with its value modulator (null: the values themselves).
  static Result<std::unique_ptr<GroupTable>> grouping(const gremlin::CompiledStep* valueBy);

  // Files `member` (whose value is what the value by() reads) under `key`.
  Result<void> add(Frame& frame, const values::GremlinValue& key, const exec::Traverser& member);
  // The map as it stands; the table keeps what it holds.
  Result<values::GremlinValue> value(Frame& frame) const;
  // Empties the table and credits what it held.
  void clear();

 private:
  enum class Mode : std::uint8_t {
    kCount,
    // The value by() gives one value per member.
    kMapped,
    // A traversal of per-traverser steps: the last member's value.
    kCollect,
    // Per-traverser steps (maybe none) and a reducing step: reduced on arrival.
    kReduce,
    // Anything else: the members wait, and the traversal runs over them all.
    kDeferred,
  };
  enum class Tail : std::uint8_t { kCount, kNumbers, kFold, kFoldSeeded };

  struct Entry {
    values::GremlinValue key;
    std::uint64_t count = 0;
    std::vector<values::GremlinValue> values;
    std::optional<NumberReducer> numbers;
    std::optional<values::GremlinValue> folded;
    std::vector<exec::Traverser> members;
  };

  Result<Entry*> entryFor(Frame& frame, const values::GremlinValue& key);
  Result<void> reduce(Frame& frame, Entry& entry, const values::GremlinValue& value,
                      std::uint64_t bulk);
  Result<std::optional<values::GremlinValue>> finish(Frame& frame, const Entry& entry) const;

  Mode mode_ = Mode::kCount;
  const gremlin::CompiledStep* valueBy_ = nullptr;
  // kCollect: the traversal; kReduce: the steps before the reducing one (null: none).
  const gremlin::CompiledTraversal* child_ = nullptr;
  gremlin::CompiledRef prefix_;
  Tail tail_ = Tail::kCount;
  NumberReduction reduction_ = NumberReduction::kSum;
  values::GremlinValue seed_;
  FoldOperator foldOperator_ = FoldOperator::kSum;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> indexOf_;
  // Keys, values, members and folds, charged to the query's budget as they arrive.
  values::HeldBytes held_;
};

// Appends `bulk` copies of `value`, charged to `held` (a holder of the query's
// budget) before they are made; QueryResultTooLarge past the run's pending bound or
// past the budget.
Result<void> appendCopies(Frame& frame, values::HeldBytes& held,
                          std::vector<values::GremlinValue>& into,
                          const values::GremlinValue& value, std::uint64_t bulk);

}  // namespace korvane::exec::steps
