#pragma once
// One node of a replication test: a registry over a data folder of its own, with the
// node's term, and scripts run against its database "local".

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/query/script_execution.h"
#include "engine/storage/registry.h"
#include "server/replication/replication_config.h"
#include "server/replication/replication_term.h"
#include "support/temp_dir.h"

namespace korvane::server::replication {

// A standby's silence clock that moves only when the test (or a link it drives) moves
// it: a live leader never looks silent however slow the machine, and a silent one does
// once the test says so. Copies share the one reading.
class MadeUpClock {
 public:
  replication::ReplicationClock reader() const {
    return [now = now_] { return now->load(); };
  }
  void advance(std::chrono::milliseconds by) const { now_->fetch_add(by.count()); }
  std::int64_t now() const { return now_->load(); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ =
      std::make_shared<std::atomic<std::int64_t>>(1'000'000);
};

struct ReplicationTestNode {
  korvane::testing::TempDir folder;
  std::unique_ptr<storage::Registry> registry;
  std::shared_ptr<replication::ReplicationTerm> term;

  ReplicationTestNode() {
    auto created = storage::Registry::init((folder / "data").string(), 64ull << 20, std::nullopt);
    EXPECT_TRUE(created);
    registry = std::move(*created);
    auto loaded = replication::ReplicationTerm::load((folder / "data").string());
    EXPECT_TRUE(loaded);
    term = *loaded;
  }

  query::InterpretResult run(std::string_view script) {
    query::ScriptRequest request{.database = "local", .script = script};
    return query::runGremlinScript(*registry, request);
  }
};

}  // namespace korvane::server::replication
