// A store read that fails while a property filter runs ends the run with that
// error: it is never taken for a missing property, a missing key or the end of a
// key listing.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/service.h"
#include "exec_session.h"
#include "failing_backend.h"

namespace korvane::exec {
namespace {

using namespace korvane::storage;  // NOLINT: the backend spells the interface's types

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
    backend = std::make_shared<testing::FailingBackend>(graph);
    service = std::make_unique<Service>(backend, false);
    failReadsOf = ids[2];
    failKeysOf = ids[2];
    // Reads of one vertex's properties fail; the listing of its keys yields
    // keysBeforeFailure keys, then fails.
    backend->failing().failure = [this](std::string_view operation,
                                        std::uint64_t id) -> std::optional<Error> {
      if (operation == "getVertexProperty" && id == failReadsOf) return failingError;
      if (id != failKeysOf) return std::nullopt;
      if (operation == "vertexPropertyKeys") keysLeft = keysBeforeFailure;
      if (operation == "vertexPropertyKeys.next" && keysLeft-- <= 0) return failingError;
      return std::nullopt;
    };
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
  std::shared_ptr<testing::FailingBackend> backend;
  std::unique_ptr<Service> service;
  std::uint64_t failReadsOf = 0;
  std::uint64_t failKeysOf = 0;
  Error failingError = Error::LmdbGetFailed;
  int keysBeforeFailure = 1;
  int keysLeft = 0;
};

TEST_F(PropertyFilterStoreFailureTest, TheThirdOfFiveEndsTheRunWithTheStoresError) {
  for (const char* script : {"g.has('age')", "g.has('age', gt(1))", "g.hasKey('age')",
                             "g.hasNot('age')", "g.hasValue('q')", "g.hasKey(startingWith('x'))"}) {
    auto ran = session.run(script, setup());
    ASSERT_FALSE(ran) << script;
    EXPECT_EQ(ran.error(), Error::LmdbGetFailed) << script;
  }
  // Without the failing reads the same runs succeed.
  failReadsOf = 0;
  failKeysOf = 0;
  auto ran = session.run("g.has('age', gt(31))", setup());
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->size(), 3u);
}

TEST_F(PropertyFilterStoreFailureTest, AKeyListingThatFailsIsNotItsEnd) {
  failReadsOf = 0;
  failingError = Error::LmdbCursorFailed;
  for (int before : {0, 1, 2}) {
    keysBeforeFailure = before;
    for (const char* script : {"g.hasValue('no such value')", "g.hasKey(startingWith('x'))"}) {
      auto ran = session.run(script, setup());
      ASSERT_FALSE(ran) << script << " after " << before;
      EXPECT_EQ(ran.error(), Error::LmdbCursorFailed) << script << " after " << before;
    }
  }
}

}  // namespace
}  // namespace korvane::exec
