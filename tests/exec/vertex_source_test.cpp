// The vertex source V: ids, labels, scans, the limit push-down, paging, and the
// guards of long scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/str_cat.h"
#include "body_step.h"
#include "engine/exec/step_table.h"
#include "engine/gremlin/step_registry.h"
#include "memory_graph.h"
#include "query/script_fixture.h"
#include "support/allocation_failures.h"
#include "support/test_layout.h"

namespace korvane::exec {
namespace {

using exec::ScopedStepHandler;
using korvane::testing::GremlinCase;
using korvane::testing::vertexTexts;
using testing::runBodyOnce;
using values::GremlinValue;
using values::ValueKind;
using Ids = std::vector<std::uint64_t>;

Ids vertexIds(const std::vector<GremlinValue>& values) {
  Ids ids;
  for (const auto& value : values) {
    EXPECT_TRUE(value.is(ValueKind::kVertex));
    ids.push_back(value.is(ValueKind::kVertex) ? value.get<ValueKind::kVertex>().id : 0);
  }
  return ids;
}

class VertexSourceTest : public query::testing::ScriptFixture {
 protected:
  Ids ids(std::string_view script) { return vertexIds(run(script)); }
};

TEST_F(VertexSourceTest, EmptyGraphYieldsNothing) {
  EXPECT_EQ(run("g.V()"), std::vector<GremlinValue>{});
  EXPECT_EQ(run("g.V().count()"), std::vector<GremlinValue>{GremlinValue::ofLong(0)});
}

TEST_F(VertexSourceTest, IdArgumentsLookUpVerticesInArgumentOrder) {
  const std::uint64_t a = addVertex("person");
  const std::uint64_t b = addVertex("person");
  const std::uint64_t c = addVertex("software");
  const std::uint64_t missing = c + 1000;
  expectCases({
      {strCat("g.V(", a, ", ", a, ")"), vertexTexts({a, a})},
      {strCat("g.V(", c, ", ", a, ")"), vertexTexts({c, a})},
      {strCat("g.V(", b, ".0)"), vertexTexts({b})},
      {strCat("g.V(", missing, ")"), ""},
      {strCat("g.V(", missing, ", ", b, ")"), vertexTexts({b})},
      // A list argument is id mode even when empty; a text inside it is ignored.
      {"g.V([])", ""},
      {"g.V([]).hasLabel('person')", ""},
      {strCat("g.V([", a, ", 'software', ", c, "])"), vertexTexts({a, c})},
      {strCat("g.V([", c, "], ", a, ")"), vertexTexts({c, a})},
      // With ids, a text argument keeps the vertices of that label; the last counts.
      {strCat("g.V(", a, ", ", c, ", 'person')"), vertexTexts({a})},
      {strCat("g.V(", a, ", ", c, ", 'person', 'software')"), vertexTexts({c})},
  });
}

TEST_F(VertexSourceTest, DoubleIdsMustNameOneInteger) {
  const std::uint64_t a = addVertex("person");
  for (const char* script : {"g.V(2.5)", "g.V(-0.5)", "g.V(9007199254740992.0)", "g.V([1, 2.5])",
                             "g.V('person', 12345678901234567890.0)"}) {
    EXPECT_EQ(runError(script), Error::ImpreciseGraphId) << script;
  }
  EXPECT_EQ(ids("g.V(9007199254740991.0)"), Ids{});
  EXPECT_EQ(ids(strCat("g.V([", a, ".0])")), Ids{a});
}

TEST_F(VertexSourceTest, ScanYieldsEveryVertexInStoreOrder) {
  Ids all;
  for (const char* label : {"person", "software", "person", "place", "person"}) {
    all.push_back(addVertex(label));
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(ids("g.V()"), all);

  Ids people;
  for (const auto& value : run("g.V('person')")) {
    EXPECT_EQ(value.get<ValueKind::kVertex>().label, "person");
    people.push_back(value.get<ValueKind::kVertex>().id);
  }
  EXPECT_EQ(people.size(), 3u);
  EXPECT_TRUE(std::is_sorted(people.begin(), people.end()));
  EXPECT_EQ(ids("g.V('nobody')"), Ids{});
  // Arguments of other kinds are ignored: a plain scan.
  EXPECT_EQ(ids("g.V(true)"), all);
  EXPECT_EQ(ids("g.V([k: 1])"), all);
}

TEST_F(VertexSourceTest, StoredLabelMarkerIsNeverShown) {
  const std::string marked("\x01\0\0\0person", 10);
  const std::uint64_t v = addVertex(marked);
  for (const std::string& script : {std::string("g.V()"), strCat("g.V(", v, ")")}) {
    auto values = run(script);
    ASSERT_EQ(values.size(), 1u) << script;
    EXPECT_EQ(values[0].get<ValueKind::kVertex>().label, "person") << script;
  }
  // A label argument is compared with the label as stored.
  EXPECT_EQ(ids("g.V('person')"), Ids{});
}

// Stands in for limit and range so a test can see whether they ran: passes every
// traverser on.
int standInRuns = 0;
Result<void> countingPassThrough(StepCall& call) {
  ++standInRuns;
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

TEST_F(VertexSourceTest, LeadingLimitOrRangeIsAnsweredByTheScan) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  ScopedStepHandler limit("limit", countingPassThrough);
  ScopedStepHandler range("range", countingPassThrough);
  Ids all;
  Ids odd;
  for (int i = 0; i < 6; ++i) {
    all.push_back(addVertex(i % 2 ? "odd" : "even"));
    if (i % 2) odd.push_back(all.back());
  }
  std::sort(all.begin(), all.end());
  std::sort(odd.begin(), odd.end());
  // How often the stand-in ran, after the case's query.
  auto standIns = [](int runs) {
    return [runs](const korvane::testing::Outcome&) { EXPECT_EQ(standInRuns, runs); };
  };
  const std::vector<GremlinCase> cases = {
      {.query = "g.V().limit(2)", .answer = vertexTexts({all[0], all[1]}), .check = standIns(0)},
      {.query = "g.V().limit(2.9)", .answer = vertexTexts({all[0], all[1]}), .check = standIns(0)},
      {.query = "g.V().limit(100)", .answer = vertexTexts(all), .check = standIns(0)},
      {.query = "g.V().range(3, 5)", .answer = vertexTexts({all[3], all[4]}), .check = standIns(0)},
      // The window counts the vertices that passed the label argument.
      {.query = "g.V('odd').range(1, 2)", .answer = vertexTexts({odd[1]}), .check = standIns(0)},
      // Not a window: the step runs by itself (the stand-in lets everything pass).
      {.query = "g.V().limit(0)", .answer = vertexTexts(all), .check = standIns(6)},
      {.query = "g.V().limit(-1)", .answer = vertexTexts(all), .check = standIns(6)},
      {.query = "g.V().range(5, 5)", .answer = vertexTexts(all), .check = standIns(6)},
      {.query = strCat("g.V(", all[0], ", ", all[1], ").limit(1)"),
       .answer = vertexTexts({all[0], all[1]}),
       .check = standIns(2)},
      {.query = "g.inject(1).V().limit(2)", .answer = vertexTexts(all), .check = standIns(6)},
  };
  korvane::testing::expectGremlinCases(cases, [&](std::string_view script) {
    standInRuns = 0;
    return outcome(script);
  });
}

TEST_F(VertexSourceTest, LimitInsideANestedListIsNotPushedDown) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  ScopedStepHandler limit("limit", countingPassThrough);
  ScopedStepHandler repeat("repeat", runBodyOnce);
  for (int i = 0; i < 4; ++i) addVertex("v");
  standInRuns = 0;
  // V stands first in the body, but the body is no traversal start.
  EXPECT_EQ(ids("g.inject(1).repeat(__.V().limit(2))").size(), 4u);
  EXPECT_EQ(standInRuns, 4);
}

// ---------------------------------------------------------------------------------
// Paging

class VertexSourcePagingTest : public VertexSourceTest {
 protected:
  void SetUp() override {
    // Pages resume by vertex id, which the executor does on Layout B scans only;
    // elsewhere the results stream whole.
    if (korvane::testing::testLayout() != storage::StorageLayout::kLayoutB) {
      GTEST_SKIP() << "paged vertex scans resume on Layout B";
    }
    VertexSourceTest::SetUp();
    session->paging = true;
  }
  void pageSize(int size) { env.values["KORVANEDB_PAGE_SIZE"] = std::to_string(size); }

  // Every page of the script, run until the last; each page must fit the page size.
  Ids allPages(std::string_view script, std::size_t size, int* pages = nullptr) {
    Ids all;
    int count = 0;
    do {
      Ids page = ids(script);
      EXPECT_LE(page.size(), size) << script;
      all.insert(all.end(), page.begin(), page.end());
      ++count;
    } while (session->paused() && count < 1000);
    if (pages != nullptr) *pages = count;
    return all;
  }
};

TEST_F(VertexSourcePagingTest, PagesHoldEveryVertexOnceInScanOrder) {
  Ids all;
  for (int i = 0; i < 7; ++i) all.push_back(addVertex(i % 3 ? "a" : "b"));
  std::sort(all.begin(), all.end());
  for (int size : {1, 2, 3, 7, 10}) {
    pageSize(size);
    int pages = 0;
    EXPECT_EQ(allPages("g.V()", size, &pages), all) << "page size " << size;
    EXPECT_EQ(pages, 7 / size + 1) << "page size " << size;
  }
}

TEST_F(VertexSourcePagingTest, FilteredPagesSkipWhatTheFilterDrops) {
  Ids hits;
  for (int i = 0; i < 60; ++i) {
    std::uint64_t id = addVertex(i % 13 == 7 ? "hit" : "miss");
    if (i % 13 == 7) hits.push_back(id);
  }
  std::sort(hits.begin(), hits.end());
  for (int size : {1, 2, 4}) {
    pageSize(size);
    EXPECT_EQ(allPages("g.V().hasLabel('hit')", size), hits) << "page size " << size;
    EXPECT_EQ(allPages("g.V('hit')", size), hits) << "page size " << size;
  }
}

TEST_F(VertexSourcePagingTest, PagesContinueAfterTheGraphChanged) {
  Ids all;
  for (int i = 0; i < 6; ++i) all.push_back(addVertex("v"));
  pageSize(2);
  EXPECT_EQ(ids("g.V()"), (Ids{all[0], all[1]}));
  ASSERT_TRUE(session->paused());
  // The vertex the page ended with goes away, and a new one arrives.
  write([&](storage::GraphStore& graph, storage::Transaction txn) {
    return graph.deleteVertex(txn, all[1]);
  });
  const std::uint64_t added = addVertex("v");
  Ids rest = allPages("g.V()", 2);
  EXPECT_EQ(rest, (Ids{all[2], all[3], all[4], all[5], added}));
}

TEST_F(VertexSourcePagingTest, ScansStreamWithinASmallPendingBound) {
  for (int i = 0; i < 40; ++i) addVertex("v");
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "10";
  session->paging = false;
  EXPECT_EQ(ids("g.V()").size(), 40u);
  session->paging = true;
  pageSize(5);
  EXPECT_EQ(allPages("g.V()", 5).size(), 40u);
  // A sparse filter makes the scan go on batch after batch within one page.
  pageSize(3);
  EXPECT_EQ(allPages("g.V().hasLabel('none')", 3), Ids{});
}

TEST_F(VertexSourcePagingTest, ResultsThatCannotBeContinuedComeWhole) {
  Ids all;
  for (int i = 0; i < 5; ++i) {
    all.push_back(addVertex("v", {{"name", storage::PropertyValue::ofString("n")}}));
  }
  addEdge(all[0], all[1], "e");
  pageSize(2);
  // The results come whole: as many as the case says, and no page left to continue.
  auto whole = [&](std::size_t results) {
    return [&, results](const korvane::testing::Outcome& got) {
      EXPECT_EQ(got.results.size(), results);
      EXPECT_FALSE(session->paused());
    };
  };
  expectCases({
      {.query = "g.V().out()", .check = whole(1)},
      {.query = strCat("g.V(", all[0], ", ", all[1], ", ", all[2], ")"), .check = whole(3)},
      {.query = "g.inject(1).V()", .check = whole(5)},
  });
  // A limit after V is answered by the scan and never paged.
  EXPECT_EQ(ids("g.V().limit(3)"), (Ids{all[0], all[1], all[2]}));
  EXPECT_FALSE(session->paused());
  // On the planner's road the values of a scan are continued after the vertex of the
  // page's last row; the interpreter alone (the "old" mode) sends them whole.
  const bool interpreterAlone = korvane::testing::testPlannerMode() == "old";
  std::size_t names = 0;
  int pages = 0;
  do {
    const std::size_t page = run("g.V().values('name')").size();
    EXPECT_LE(page, interpreterAlone ? 5u : 2u);
    names += page;
  } while (session->paused() && ++pages < 10);
  EXPECT_EQ(names, 5u);
  EXPECT_EQ(pages, interpreterAlone ? 0 : 2);
}

// ---------------------------------------------------------------------------------
// Guards and failures, on a graph held in memory

using testing::MemorySession;

TEST(VertexSourceGuards, AScanHoldsOneEntryWhateverTheGraphSize) {
  MemorySession session;
  for (std::uint64_t id = 1; id <= 5; ++id) session.graph().addVertex(id, "v");
  auto bound = [](std::uint64_t max) {
    return [max](exec::InterpretOptions& o) { o.maxPendingStates = max; };
  };
  // The scan's own entry waits below the one vertex that runs at a time.
  auto ran = session.run("g.V()", bound(1));
  ASSERT_TRUE(ran) << errorName(ran.error());
  EXPECT_EQ(ran->size(), 5u);
  ran = session.run("g.V()", bound(0));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::QueryResultTooLarge);
}

TEST(VertexSourceGuards, ShutdownAndClockAreNoticedWithinOneGuardInterval) {
  MemorySession session;
  for (std::uint64_t id = 1; id <= 3000; ++id) session.graph().addVertex(id, "v");
  std::atomic<bool> stop{false};
  auto withFlag = [&](exec::InterpretOptions& o) { o.shutdownFlag = &stop; };

  // A flag set before the scan's first look stops it at once; any later one within
  // 1024 candidates.
  for (std::uint64_t setAtPull : {1u, 2u, 1025u, 1026u}) {
    stop = false;
    session.graph().vertexPulls = 0;
    session.graph().afterVertexPulled = [&](std::uint64_t pulled) {
      if (pulled == setAtPull) stop = true;
    };
    auto ran = session.run("g.V()", withFlag);
    ASSERT_FALSE(ran) << setAtPull;
    EXPECT_EQ(ran.error(), Error::ShuttingDown);
    EXPECT_GE(session.graph().vertexPulls, setAtPull);
    EXPECT_LE(session.graph().vertexPulls, setAtPull + 1024) << "set at pull " << setAtPull;
  }

  session.graph().vertexPulls = 0;
  session.graph().afterVertexPulled = [](std::uint64_t pulled) {
    if (pulled == 2) std::this_thread::sleep_for(std::chrono::milliseconds(120));
  };
  auto ran = session.run("g.V()", [](exec::InterpretOptions& o) { o.timeoutMs = 60; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::TraversalTimeout);
  EXPECT_LE(session.graph().vertexPulls, 2u + 1024u);
}

TEST(VertexSourceFailures, StoreFailuresEndTheRunNeverShortenIt) {
  struct Case {
    const char* script;
    const char* operation;
    std::uint64_t id;
  } cases[] = {
      // A failed read of a named id is no missing vertex.
      {"g.V(1, 2, 3)", "getVertex", 2},
      {"g.V()", "getVertex", 2},
      {"g.V()", "vertices", 0},
      {"g.V()", "vertices.next", 3},
  };
  for (const auto& c : cases) {
    MemorySession session;
    for (std::uint64_t id = 1; id <= 4; ++id) session.graph().addVertex(id, "v");
    session.graph().failure = [&](std::string_view operation,
                                  std::uint64_t id) -> std::optional<Error> {
      if (operation == c.operation && id == c.id) return Error::LmdbGetFailed;
      return std::nullopt;
    };
    auto ran = session.run(c.script);
    ASSERT_FALSE(ran) << c.script << " " << c.operation;
    EXPECT_EQ(ran.error(), Error::LmdbGetFailed) << c.script << " " << c.operation;
  }

  // A missing id is the ordinary case.
  MemorySession session;
  session.graph().addVertex(1, "v");
  auto ran = session.run("g.V(1, 7)");
  ASSERT_TRUE(ran);
  EXPECT_EQ(vertexIds(*ran), Ids{1});
}

}  // namespace
}  // namespace korvane::exec
