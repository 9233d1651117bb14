// Memory stays bounded by a query's real fan-out, not by the size of the graph: scans
// stream their candidates, results stream to the sink, and traversers are small.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "base/str_cat.h"
#include "engine/query/script_execution.h"
#include "script_fixture.h"
#include "support/heap_watch.h"
#include "wire/result_chunk_writer.h"

namespace korvane::query {
namespace {

using testing::ScriptFixture;

// What a connection would send, counted and dropped.
class CountingSink final : public wire::ByteSink {
 public:
  Result<void> writeAll(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  Result<void> writeByte(std::uint8_t) override {
    ++written;
    return {};
  }
  Result<void> flush() override { return {}; }
  std::uint64_t written = 0;
};

class BoundedMemoryTest : public ScriptFixture {
 protected:
  static constexpr std::uint64_t kVertices = 50000;
  static constexpr std::uint64_t kBatch = 10000;

  void SetUp() override {
    ScriptFixture::SetUp();
    // A ring of people: ages 0..49 over and over, each knowing the next.
    std::vector<std::uint64_t> ids;
    ids.reserve(kVertices);
    for (std::uint64_t first = 0; first < kVertices; first += kBatch) {
      write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
        for (std::uint64_t i = first; i < first + kBatch; ++i) {
          auto id = graph.addVertex(txn, "person");
          if (!id) return fail(id.error());
          ids.push_back(*id);
          KORVANE_TRY_VOID(
              graph.setProperty(txn, *id, "age", storage::PropertyValue::ofInteger(i % 50)));
        }
        return {};
      });
    }
    for (std::uint64_t first = 0; first < kVertices; first += kBatch) {
      write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
        for (std::uint64_t i = first; i < first + kBatch; ++i) {
          auto edge = graph.addEdge(txn, ids[i], ids[(i + 1) % kVertices], "knows", {});
          if (!edge) return fail(edge.error());
        }
        return {};
      });
    }
  }

  // Runs `script` as the server does, its frames counted and dropped; the peak growth
  // of the live heap meanwhile.
  std::uint64_t peakGrowth(std::string_view script, CountingSink& bytes) {
    wire::ResultChunkWriter writer(bytes, wire::RequestId{});
    writer.flushBytes = 64 * 1024;
    wire::TeskResultSink results(writer);
    ScriptRequest request;
    request.database = "graph";
    request.script = script;
    request.sink = &results;
    korvane::testing::HeapWatch watch;
    auto ran = executeGremlinScript(*registry, request);
    const std::uint64_t growth = watch.stop();
    EXPECT_TRUE(ran) << script << ": " << errorName(ran.error());
    return growth;
  }
};

TEST_F(BoundedMemoryTest, ScansAndResultsStreamWithinAProportionalBound) {
  // 100 bytes a vertex: what a graph of a million vertices may add at most is 100 MB.
  constexpr std::uint64_t kBound = 100 * kVertices;
  const std::vector<korvane::testing::GremlinCase> cases = {
      {"g.V().has('age', 30).count()", strCat(kVertices / 50, "L")},
      {"g.V().has('age').values('age').sum()", strCat(kVertices / 50 * (49 * 50 / 2), "L")},
      {"g.V().out().count()", strCat(kVertices, "L")},
  };
  // Each runs as the server runs it, within the bound, before the in-process road
  // checks its values.
  korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
    CountingSink bytes;
    EXPECT_LT(peakGrowth(script, bytes), kBound);
    return outcome(script);
  });
  // Every value of the graph goes out, and none of them piles up on the way.
  CountingSink bytes;
  EXPECT_LT(peakGrowth("g.V().values('age')", bytes), kBound);
  // One frame each: a 28-byte header and a long (a kind byte and 8 bytes).
  EXPECT_EQ(bytes.written, kVertices * (28 + 9));
}

// The query's memory budget counts what a query holds, not what it streams through
// or made and let go: with the server's default budget, folds, groups, barriers and
// side effects over the whole graph are answered.
TEST_F(BoundedMemoryTest, WholeGraphCollectionsFitTheDefaultBudget) {
  // Each runs once: failed allocations in these steps are the step tables' to check.
  korvane::testing::NoAllocationFailures once;
  // What is checked is memory, not speed: a slow build may take its time.
  env.values["KORVANEDB_TRAVERSAL_TIMEOUT_MS"] = "600000";
  const auto count = [](std::uint64_t n) { return strCat(n, "L"); };
  expectCases({
      {"g.V().fold().count(local)", count(kVertices)},
      // Every vertex twice in one list, and the two lists it was made of.
      {"g.V().fold().union(identity(), identity()).unfold().fold().count(local)",
       count(2 * kVertices)},
      {"g.V().group().by('age').count(local)", count(50)},
      {"g.V().groupCount().count(local)", count(kVertices)},
      {"g.V().aggregate('x').cap('x').count(local)", count(kVertices)},
      {"g.V().barrier().count()", count(kVertices)},
  });
}

}  // namespace
}  // namespace korvane::query
