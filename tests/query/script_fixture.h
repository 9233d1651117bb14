#pragma once
// A data folder with one database and a ScriptSession on it, for tests that read
// like a user's session. Graph data that the scripts cannot build yet is written
// through the storage operations directly.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/query/tuning_environment.h"
#include "engine/storage/registry.h"
#include "engine/values/gremlin_value.h"
#include "support/allocation_failures.h"
#include "support/gremlin_case.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"

namespace korvane::query::testing {

using korvane::testing::anyOrder;
using korvane::testing::GremlinCase;
using korvane::testing::ScriptSession;

class ScriptFixture : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kMapSize = 64ull << 20;

  void SetUp() override {
    auto made = storage::Registry::init((dir / "data").string(), kMapSize, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    registry->newDatabaseLayout = korvane::testing::testLayout();
    session = std::make_unique<ScriptSession>(*registry, "graph");
    session->environment = &env;
    if (auto mode = korvane::testing::testPlannerMode())
      env.values["KORVANEDB_PLANNER_MODE"] = *mode;
  }

  // With allocation failures on (allocation_failures.h), the script first runs with
  // each chosen allocation failing; not while paging, where every run moves the page.
  Result<std::vector<values::GremlinValue>> runScript(std::string_view script) {
    auto runs = korvane::testing::allocationFailureRuns();
    if (!runs || session->paging) return session->run(script);
    return korvane::testing::checkedWithAllocationFailures(
        script, *runs, [&] { return session->run(script); }, false);
  }

  std::vector<values::GremlinValue> run(std::string_view script) {
    auto results = runScript(script);
    EXPECT_TRUE(results) << script << ": " << errorName(results.error());
    return results ? std::move(*results) : std::vector<values::GremlinValue>{};
  }

  Error runError(std::string_view script) {
    auto results = runScript(script);
    EXPECT_FALSE(results) << script << " succeeded";
    return results ? Error::Unexpected : results.error();
  }

  // What `script` gave: its results, or its error's name and detail.
  korvane::testing::Outcome outcome(std::string_view script) {
    return korvane::testing::runOutcome([&] { return runScript(script); });
  }

  // Runs the cases in order in this session.
  void expectCases(const std::vector<korvane::testing::GremlinCase>& cases) {
    korvane::testing::expectGremlinCases(
        cases, [this](std::string_view script) { return outcome(script); });
  }

  storage::Service& service() {
    auto opened = registry->initDatabase("graph");
    EXPECT_TRUE(opened) << errorName(opened.error());
    return **opened;
  }

  // Writes through the storage operations in one write transaction.
  template <class Fn>
  void write(Fn&& fn) {
    auto access = service().beginWriteAccess();
    ASSERT_TRUE(access) << errorName(access.error());
    auto done = fn(access->graph(), access->txn());
    if (!done) FAIL() << "write failed: " << errorName(done.error());
    auto committed = access->commit();
    ASSERT_TRUE(committed) << errorName(committed.error());
  }

  std::uint64_t addVertex(std::string_view label,
                          std::vector<std::pair<std::string, storage::PropertyValue>> props = {}) {
    std::uint64_t id = 0;
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      auto made = graph.addVertex(txn, label);
      if (!made) return fail(made.error());
      id = *made;
      for (const auto& [key, value] : props) {
        KORVANE_TRY_VOID(graph.setProperty(txn, id, key, value));
      }
      return {};
    });
    return id;
  }

  std::uint64_t addEdge(std::uint64_t from, std::uint64_t to, std::string_view label) {
    std::uint64_t id = 0;
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      auto made = graph.addEdge(txn, from, to, label, {});
      if (!made) return fail(made.error());
      id = *made;
      return {};
    });
    return id;
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<storage::Registry> registry;
  std::unique_ptr<ScriptSession> session;
  MapEnvironment env;
};

}  // namespace korvane::query::testing
