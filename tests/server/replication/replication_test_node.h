#pragma once
// One node of a replication test: a registry over a data folder of its own, with the
// node's term, and scripts run against its database "local".

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "engine/query/script_execution.h"
#include "engine/storage/registry.h"
#include "server/replication/replication_term.h"
#include "support/temp_dir.h"

namespace korvane::server::replication {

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
