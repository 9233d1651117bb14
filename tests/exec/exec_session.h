#pragma once
// A small user session for executor tests: a temporary database, and scripts run
// the way the interpreter entry runs them (parse, normalise, one transaction,
// InterpretInternal).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/run_options.h"
#include "engine/exec/step_table.h"
#include "engine/exec/traversal_state.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/parser.h"
#include "engine/gremlin/step_classifiers.h"
#include "engine/planner/planner_plan.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/registry.h"
#include "support/allocation_failures.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"

namespace korvane::exec::testing {

struct RunSetup {
  // Adjusts the options before the run.
  std::function<void(exec::InterpretOptions&)> options;
  // The start of the run's time limit; defaults to now.
  std::optional<std::int64_t> startMillis;
  std::vector<exec::Traverser> inputs;
  bool profile = false;
};

class ExecSession {
 public:
  ExecSession() {
    auto made = storage::Registry::init((dir_ / "data").string(), 64ull << 20, std::nullopt);
    EXPECT_TRUE(made) << errorName(made.error());
    registry_ = std::move(*made);
    registry_->newDatabaseLayout = korvane::testing::testLayout();
    auto service = registry_->initDatabase("test");
    EXPECT_TRUE(service) << errorName(service.error());
    service_ = *service;
  }
  ~ExecSession() { registry_->deinit(); }

  storage::Service& service() { return *service_; }

  // The traversers the script's run finished with. With allocation failures on
  // (allocation_failures.h), the script first runs with each chosen allocation failing.
  Result<std::vector<exec::Traverser>> runTraversers(std::string_view script, RunSetup setup = {}) {
    auto runs = korvane::testing::allocationFailureRuns();
    if (!runs) return runOnce(script, std::move(setup));
    return korvane::testing::checkedWithAllocationFailures(script, *runs,
                                                           [&] { return runOnce(script, setup); });
  }

  Result<std::vector<exec::Traverser>> runOnce(std::string_view script, RunSetup setup) {
    auto parsed = gremlin::parseGremlin(script);
    if (!parsed) return fail(parsed.error());
    auto steps = gremlin::normalizeSteps(parsed->steps, true);
    if (!steps) return fail(steps.error());
    exec::InterpretOptions options;
    options.service = service_.get();
    // Tests look at the paths of the traversers a run ends with.
    options.keepPaths = true;
    if (setup.options) setup.options(options);
    storage::GraphStore& graph = service_->graph();
    bool writes = gremlin::hasMutationStep(*steps);
    auto txn = writes ? graph.beginWrite() : graph.beginRead();
    if (!txn) return fail(txn.error());
    // An allocation failure that escapes the run must not leave the transaction open:
    // the next write would wait for it forever.
    storage::Transaction open = *txn;
    try {
      return finishRun(*steps, options, setup, graph, open);
    } catch (...) {
      if (open != nullptr) graph.abort(open);
      throw;
    }
  }

  Result<std::vector<exec::Traverser>> finishRun(const values::StepList& steps,
                                                 exec::InterpretOptions& options, RunSetup& setup,
                                                 storage::GraphStore& graph,
                                                 storage::Transaction& txn) {
    exec::TraversalState state;
    exec::initTraversalState(state);
    state.profileEnabled = setup.profile;
    lastState_ = {};
    std::vector<exec::Traverser> traversers = std::move(setup.inputs);
    auto ran = InterpretInternal(options, steps, traversers,
                                 setup.startMillis.value_or(monotonicMillis()), txn, state);
    lastState_ = std::move(state);
    // The transaction has ended once it is handed to abort or commit, whatever they do.
    if (!ran) {
      graph.abort(std::exchange(txn, nullptr));
      return fail(ran.error());
    }
    auto committed = graph.commit(std::exchange(txn, nullptr));
    if (!committed) return fail(committed.error());
    return traversers;
  }

  Result<std::vector<values::GremlinValue>> run(std::string_view script, RunSetup setup = {}) {
    auto traversers = runTraversers(script, std::move(setup));
    if (!traversers) return fail(traversers.error());
    // A bulked traverser is as many results as it stands for, as a client sees them.
    std::vector<values::GremlinValue> values;
    for (auto& traverser : *traversers) {
      for (std::uint64_t i = 1; i < traverser.bulk; ++i) values.push_back(traverser.value);
      values.push_back(std::move(traverser.value));
    }
    return values;
  }

  // The values of a run that must succeed. A plain reading script the planner takes
  // runs once more on the planner, through the entry a client's request takes, and
  // must give the same values in the same order: every step table of the executor
  // holds on both engine roads.
  std::vector<values::GremlinValue> values(std::string_view script, RunSetup setup = {}) {
    const bool plain =
        !setup.options && !setup.startMillis && setup.inputs.empty() && !setup.profile;
    auto result = run(script, std::move(setup));
    EXPECT_TRUE(result) << script << ": " << errorName(result.error());
    if (!result) return {};
    if (plain) expectPlannerAgrees(script, *result);
    return std::move(*result);
  }

  // Runs `script` on the planner alone when the planner takes it, and expects
  // `interpreted`.
  void expectPlannerAgrees(std::string_view script,
                           const std::vector<values::GremlinValue>& interpreted) {
    auto parsed = gremlin::parseGremlin(script);
    if (!parsed) return;
    auto steps = gremlin::normalizeSteps(parsed->steps, true);
    if (!steps || gremlin::hasMutationStep(*steps)) return;
    if (!planner::compilePlan(*steps, parsed->sources.size()).accepted()) return;
    korvane::testing::ScriptSession session(*registry_, "test");
    query::MapEnvironment forced;
    forced.values["KORVANEDB_PLANNER_MODE"] = "planner";
    session.environment = &forced;
    auto planned = session.run(script);
    ASSERT_TRUE(planned) << script << " on the planner: " << errorName(planned.error());
    EXPECT_EQ(*planned, interpreted) << script << ": the planner and the interpreter differ";
  }

  const exec::TraversalState& lastState() const { return lastState_; }

 private:
  korvane::testing::TempDir dir_;
  std::unique_ptr<storage::Registry> registry_;
  std::shared_ptr<storage::Service> service_;
  exec::TraversalState lastState_;
};

// A frame of a run with no steps of its own, to run child traversals from as a step
// handler would.
struct ParentFrame {
  ParentFrame(exec::InterpretOptions& options, std::int64_t startMillis, storage::Transaction txn)
      : traversal(*exec::compileTraversal(std::make_shared<const values::StepList>())),
        frame(options, *traversal, startMillis, txn, state, shared) {}
  gremlin::CompiledRef traversal;
  exec::TraversalState state;
  RunShared shared;
  Frame frame;
};

// The traversal an argument value stands for, compiled (null for a plain value).
inline gremlin::CompiledRef compiledArgument(const values::GremlinValue& argument) {
  auto compiled = exec::compileArgumentTraversal(argument, 0);
  EXPECT_TRUE(compiled);
  return compiled ? *compiled : gremlin::CompiledRef();
}

inline values::GremlinValue L(std::int64_t v) { return values::GremlinValue::ofLong(v); }
inline values::GremlinValue I(std::int32_t v) { return values::GremlinValue::ofInt(v); }
inline values::GremlinValue D(double v) { return values::GremlinValue::ofDouble(v); }
inline values::GremlinValue S(std::string v) {
  return values::GremlinValue::ofString(std::move(v));
}
inline values::GremlinValue Lst(std::vector<values::GremlinValue> v) {
  return values::GremlinValue::ofList(std::move(v));
}

}  // namespace korvane::exec::testing
