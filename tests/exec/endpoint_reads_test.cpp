// An edge end named by one vertex id reads the store once, however the script writes
// it: V(id), __.V(id) and __.__.V(id) make the same reads.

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

class EndpointReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage::GraphStore& graph = session.service().graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    a = graph.addVertex(*txn, "a").value();
    b = graph.addVertex(*txn, "b").value();
    ASSERT_TRUE(graph.commit(*txn));
    backend = std::make_shared<testing::FailingBackend>(graph);
    service = std::make_unique<storage::Service>(backend, false);
    backend->failing().failure = [this](std::string_view operation,
                                        std::uint64_t id) -> std::optional<Error> {
      if (id == b) reads.push_back(std::string(operation));
      return std::nullopt;
    };
  }

  // The store operations on `b` of one run that makes an edge to it.
  std::vector<std::string> readsOf(const std::string& end) {
    reads.clear();
    testing::RunSetup run;
    run.options = [this](exec::InterpretOptions& options) { options.service = service.get(); };
    auto ran = session.run("g.V(" + std::to_string(a) + ").addE('x').to(" + end + ")", run);
    EXPECT_TRUE(ran) << end;
    return reads;
  }

  testing::ExecSession session;
  std::shared_ptr<testing::FailingBackend> backend;
  std::unique_ptr<storage::Service> service;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::vector<std::string> reads;
};

TEST_F(EndpointReadsTest, AnAnonymousVOfOneIdIsOneExistenceRead) {
  const std::string id = std::to_string(b);
  const auto plain = readsOf("V(" + id + ")");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.front(), "vertexExists");
  EXPECT_EQ(readsOf("__.V(" + id + ")"), plain);
  EXPECT_EQ(readsOf("__.__.V(" + id + ")"), plain);
}

}  // namespace
}  // namespace korvane::exec
