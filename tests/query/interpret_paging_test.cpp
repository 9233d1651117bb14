// Paging: a page stops the result only where the next run can continue it, and the
// pages of one result together hold every result exactly once.

#include <gtest/gtest.h>

#include <set>

#include "engine/gremlin/parser.h"
#include "engine/query/interpret.h"
#include "engine/query/script_execution.h"
#include "script_fixture.h"
#include "wire/result_chunk_writer.h"

namespace korvane::query {
namespace {

using testing::ScriptFixture;

class InterpretPagingTest : public ScriptFixture {
 protected:
  void SetUp() override {
    // Pages resume by vertex id, which the executor does on Layout B scans only.
    if (korvane::testing::testLayout() != storage::StorageLayout::kLayoutB) {
      GTEST_SKIP() << "paged vertex scans resume on Layout B";
    }
    ScriptFixture::SetUp();
    for (int i = 0; i < 5; ++i) ids.push_back(addVertex(i % 2 ? "odd" : "even"));
    env.values["KORVANEDB_PAGE_SIZE"] = "2";
    session->paging = true;
  }

  static std::uint64_t vertexId(const values::GremlinValue& value) {
    EXPECT_TRUE(value.is(values::ValueKind::kVertex));
    return value.is(values::ValueKind::kVertex) ? value.get<values::ValueKind::kVertex>().id : 0;
  }

  std::vector<std::uint64_t> ids;
};

TEST_F(InterpretPagingTest, PagesOfOneScriptHoldEveryResultOnce) {
  std::multiset<std::uint64_t> seen;
  std::vector<std::size_t> pageSizes;
  for (int page = 0; page < 10; ++page) {
    auto results = run("g.V()");
    pageSizes.push_back(results.size());
    for (const auto& value : results) seen.insert(vertexId(value));
    if (!session->paused()) break;
    EXPECT_EQ(session->bookmark().length, 10u);
  }
  EXPECT_EQ(pageSizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(seen, std::multiset<std::uint64_t>(ids.begin(), ids.end()));
  EXPECT_FALSE(session->paused());
}

TEST_F(InterpretPagingTest, AnotherScriptStartsFromTheBeginning) {
  EXPECT_EQ(run("g.V()").size(), 2u);
  ASSERT_TRUE(session->paused());
  // A different script never continues the first one's page.
  auto other = run("g.V().hasLabel('even')");
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(vertexId(other[0]), ids[0]);
}

TEST_F(InterpretPagingTest, CollectedPageCarriesDataAndPagingState) {
  PagingBookmark bookmark;
  InterpretOptions options;
  options.registry = registry.get();
  options.service = &service();
  options.environment = &env;
  options.pagingBookmark = &bookmark;
  auto bytecode = gremlin::parseGremlin("g.V()");
  ASSERT_TRUE(bytecode);
  auto page = interpret(options, *bytecode);
  ASSERT_TRUE(page.ok()) << errorName(*page.error);
  ASSERT_TRUE(bookmark.paused);
  ASSERT_TRUE(page.value.is(values::ValueKind::kMap));
  const values::ValueMap& map = page.value.get<values::ValueKind::kMap>();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0].first, "data");
  EXPECT_EQ(map.entries()[1].first, "pagingState");
  ASSERT_TRUE(map.entries()[0].second.is(values::ValueKind::kList));
  EXPECT_EQ(map.entries()[0].second.get<values::ValueKind::kList>().items.size(), 2u);
  EXPECT_EQ(map.entries()[1].second,
            values::GremlinValue::ofString(std::string(bookmark.text, bookmark.length)));
  EXPECT_EQ(bookmark.length, 10u);
  EXPECT_EQ(std::string(bookmark.text, 2), "vb");
}

TEST_F(InterpretPagingTest, StreamedPageLeavesThePauseToTheDispatcher) {
  auto frames = session->runFrames("g.V()");
  ASSERT_TRUE(frames) << errorName(frames.error());
  EXPECT_TRUE(session->paused());
  // Two result frames, nothing else.
  std::size_t count = 0;
  for (std::size_t at = 0; at < frames->size(); ++count) {
    auto header = wire::decodeTeskHeader(std::string_view(*frames).substr(at));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->messageType, static_cast<std::uint8_t>(wire::TeskMessageType::kResult));
    at += wire::kTeskHeaderSize + header->payloadLength;
  }
  EXPECT_EQ(count, 2u);
}

TEST_F(InterpretPagingTest, ResultsThatCannotBeResumedAreSentWhole) {
  auto injected = run("g.inject(1, 2, 3, 4, 5)");
  EXPECT_EQ(injected.size(), 5u);
  EXPECT_FALSE(session->paused());

  // Ids are no elements: the step-by-step road cannot continue a page cut after them.
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  auto results = run("g.V().id()");
  EXPECT_EQ(results.size(), 5u);
  EXPECT_FALSE(session->paused());
}

TEST_F(InterpretPagingTest, AggregatesAndProfilesAreNeverPaged) {
  for (const char* script :
       {"g.V().fold()", "g.V().hasLabel('odd').count()", "g.V().profile()", "g.V().count()"}) {
    auto results = run(script);
    EXPECT_EQ(results.size(), 1u) << script;
    EXPECT_FALSE(session->paused()) << script;
  }
  // A paused flag left over from an earlier page does not turn an aggregate into one.
  run("g.V()");
  ASSERT_TRUE(session->paused());
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(5)});
  EXPECT_FALSE(session->paused());
}

TEST_F(InterpretPagingTest, WritingTraversalsAreNeverCutAtAPage) {
  // A page cut would commit the writes of the first page only.
  auto added = run("g.V().addV('copy')");
  EXPECT_EQ(added.size(), 5u);
  EXPECT_FALSE(session->paused());
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(10)});
}

TEST_F(InterpretPagingTest, WithThePagingFlagClearTheResultIsWhole) {
  // What a connection gets after mcp_hello: the bookmark is not handed to the engine.
  PagingBookmark bookmark;
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, wire::RequestId{});
  wire::TeskResultSink results(writer);
  ScriptRequest request;
  request.database = "graph";
  request.script = "g.V()";
  request.sink = &results;
  request.bookmark = &bookmark;
  request.pagingFlag = 0xFE;  // only the lowest bit counts
  request.environment = &env;
  ASSERT_TRUE(executeGremlinScript(*registry, request));
  EXPECT_FALSE(bookmark.paused);
  std::size_t frames = 0;
  for (std::size_t at = 0; at < sink.bytes.size(); ++frames) {
    auto header = wire::decodeTeskHeader(std::string_view(sink.bytes).substr(at));
    ASSERT_TRUE(header);
    at += wire::kTeskHeaderSize + header->payloadLength;
  }
  EXPECT_EQ(frames, 5u);
}

}  // namespace
}  // namespace korvane::query
