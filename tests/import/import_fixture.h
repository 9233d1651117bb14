/*
 * Opens a registry over a data folder in a temporary directory before each test, keeps the service
 * of the database named by `database`, and closes both afterwards. Scripts run through the
 * registry, while the typed readers go to the service's store, each in a read transaction of its
 * own. A test that changes `database` has to call reopenDatabase() before `service` follows.
 */
#pragma once
// A data folder with one open database for the import tests, and small helpers to
// write input files and to read the graph back.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "import/loader.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"

namespace korvane::import::testing {

class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override { openDatabase(); }
  void TearDown() override { closeDatabase(); }

  std::string dataFolder() const { return (dir / "data").string(); }
  std::string databaseFolder() const { return (dir / "data" / database).string(); }

  void openDatabase() {
    // 256ull << 20 is 268435456 bytes, or 256 MiB.
    auto created = storage::Registry::init(dataFolder(), 256ull << 20, std::nullopt);
    ASSERT_TRUE(created) << errorName(created.error());
    registry = std::move(*created);
    auto opened = registry->initDatabase(database);
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
  }
  void closeDatabase() {
    // The fixture gives up its service before the registry is shut down and destroyed. The null
    // check lets this run after an open that failed early.
    service.reset();
    if (registry) registry->deinit();
    registry.reset();
  }
  void reopenDatabase() {
    closeDatabase();
    openDatabase();
  }

  // The loader borrows the service by plain pointer, so it must not be used after closeDatabase()
  // or reopenDatabase().
  Loader loader(std::uint64_t batchSize = 10000, std::uint64_t bufferSize = 262144) {
    Loader l;
    l.service = service.get();
    l.batchSize = batchSize;
    l.bufferSize = bufferSize;
    return l;
  }

  // Writes `contents` to a file of the test folder and returns its path.
  std::string writeFile(const std::string& name, const std::string& contents) {
    std::filesystem::path path = dir / name;
    // The name may contain folders, which are created as needed.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return path.string();
  }

  std::vector<values::GremlinValue> gremlin(const std::string& script) {
    korvane::testing::ScriptSession session(*registry, database);
    auto results = session.run(script);
    EXPECT_TRUE(results) << script << ": " << errorName(results.error());
    // A failed script is recorded as a test failure and gives an empty list, so the caller can go
    // on without checking.
    return results ? std::move(*results) : std::vector<values::GremlinValue>{};
  }
  // The single long a counting script returns.
  std::int64_t count(const std::string& script) {
    auto results = gremlin(script);
    if (results.size() != 1 || !results[0].is(values::ValueKind::kLong)) {
      ADD_FAILURE() << script << " did not count";
      // No count is negative, so a comparison with an expected count fails as well.
      return -1;
    }
    return results[0].asLong();
  }

  // ---- the graph read back through the store ----

  template <class T>
  static std::vector<T> drain(Result<storage::StoreIteratorPtr<T>> iterator) {
    std::vector<T> items;
    EXPECT_TRUE(iterator) << errorName(iterator.error());
    if (!iterator) return items;
    for (;;) {
      auto next = (*iterator)->next();
      EXPECT_TRUE(next) << errorName(next.error());
      // Stops at an error or at the empty value that marks the end; after an error the items read
      // so far are returned.
      if (!next || !*next) break;
      items.push_back(std::move(**next));
    }
    return items;
  }

  // Runs `read` inside a read transaction of the database.
  template <class Read>
  auto inRead(Read read) {
    storage::GraphStore& graph = service->graph();
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    auto result = read(graph, *txn);
    // The transaction ends before the result is handed back, so `read` must return values of its
    // own and nothing that points into the store. The readers below copy into vectors and maps for
    // this reason.
    graph.abort(*txn);
    return result;
  }

  std::vector<std::uint64_t> allVertices() {
    return inRead([](storage::GraphStore& g, storage::Transaction txn) {
      return drain(g.vertices(txn, nullptr));
    });
  }
  std::vector<storage::EdgeEntry> allEdges() {
    return inRead([](storage::GraphStore& g, storage::Transaction txn) {
      return drain(g.edges(txn, nullptr));
    });
  }
  std::vector<storage::PropertyEntry> edgeProperties(std::uint64_t edgeId) {
    return inRead([edgeId](storage::GraphStore& g, storage::Transaction txn) {
      return drain(g.edgeProperties(txn, edgeId));
    });
  }
  // Key -> value of every property of a vertex.
  std::map<std::string, storage::PropertyValue> vertexProperties(std::uint64_t vertexId) {
    return inRead([vertexId](storage::GraphStore& g, storage::Transaction txn) {
      std::map<std::string, storage::PropertyValue> values;
      for (const std::string& key : drain(g.vertexPropertyKeys(txn, vertexId))) {
        auto value = g.getVertexProperty(txn, vertexId, key);
        EXPECT_TRUE(value && *value);
        if (value && *value) values.emplace(key, **value);
      }
      return values;
    });
  }

  // Declared first and so destroyed last: the folder outlives the registry and the service that
  // use it.
  korvane::testing::TempDir dir;
  std::string database = "g";
  std::unique_ptr<storage::Registry> registry;
  std::shared_ptr<storage::Service> service;
};

}  // namespace korvane::import::testing
