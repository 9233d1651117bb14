/*
 * Runs Gremlin scripts through a script fixture and compares their rows, errors, explain lines and
 * trace lines with fixed expectations or with the other engine's answer. The engine is picked by
 * the KORVANEDB_PLANNER_MODE entry of env.values, which tests rewrite or erase between runs:
 * "planner" forces the planner, "old" forces the legacy engine, and a missing entry means auto,
 * which falls back when the planner declines. Paging state lives in the session and carries over
 * from one run to the next, so the order of runs matters where paging is on. Tests that read log
 * lines swap the shared log sink and level and have to put both back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine/values/bytecode_format.h"
#include "query/script_fixture.h"
#include "support/allocation_failures.h"

namespace korvane::planner::testing {
namespace {

using query::testing::ScriptFixture;
using storage::PropertyValue;

// Starts each test with the planner forced, so a traversal it cannot run shows up as an error and
// not as a silent fallback. Tests about auto mode erase the variable first.
class PlannerTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    forcePlanner();
  }
  void forcePlanner() { env.values["KORVANEDB_PLANNER_MODE"] = "planner"; }

  // The lines of an explain run.
  std::vector<std::string> explained(std::string_view script) {
    // An explain run answers with one value, a list of strings. The checks are EXPECT with an
    // early return because gtest's ASSERT macros cannot be used in a function that returns a
    // value; the returns keep a failed check from reaching the dereferences below.
    std::vector<std::string> out;
    auto got = run(script);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return out;
    const auto* list = got[0].getIf<values::ValueKind::kList>();
    EXPECT_NE(list, nullptr);
    if (!list) return out;
    for (const auto& v : list->items) out.push_back(*v.getIf<values::ValueKind::kString>());
    return out;
  }

  // Collects the dispatcher's "planner_dispatch ..." trace lines into `traces` from now
  // on; returns the log level to put back.
  log::Level traceDispatch(std::vector<std::string>& traces) {
    // The sink holds a reference to the caller's vector, so the caller has to replace the sink
    // before that vector goes out of scope. Whatever the logger writes ahead of the marker is cut
    // off, which lets tests compare whole lines.
    log::setSink([&traces](std::string_view line) {
      const auto at = line.find("planner_dispatch ");
      if (at != std::string::npos) traces.emplace_back(line.substr(at));
    });
    const log::Level saved = log::level();
    log::setLevel(log::Level::kInfo);
    // Dispatch lines are written only while this variable is present. It stays in env.values after
    // the return; the caller gets back only the level.
    env.values["KORVANEDB_TRACE_PROJECTION"] = "";
    return saved;
  }

  // Reads each row as a long, so it serves count() as well as id(). A row of another kind fails
  // the test and is left out, and the remaining rows are still collected.
  std::vector<std::int64_t> ids(std::string_view script) {
    std::vector<std::int64_t> out;
    for (const values::GremlinValue& v : run(script)) {
      const auto* id = v.getIf<values::ValueKind::kLong>();
      EXPECT_NE(id, nullptr) << values::formatBytecode(v);
      if (id) out.push_back(*id);
    }
    return out;
  }
};

TEST_F(PlannerTest, ModesDecideTheEngine) {
  const auto a = static_cast<std::int64_t>(addVertex("a"));
  EXPECT_EQ(ids("g.V().id()"), std::vector<std::int64_t>{a});
  // Forced: a traversal the planner rejects fails instead of falling back.
  EXPECT_EQ(runError("g.V().out().out()"), Error::PlannerOperatorUnsupported);
  // Mode names are exact; anything else is auto, which falls back.
  for (const char* mode : {"PLANNER", "Old", "", "auto"}) {
    // "PLANNER" would raise the error seen just above if case were ignored. The empty result, from
    // a vertex with no edges, shows that the fallback engine answered.
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    EXPECT_TRUE(run("g.V().out().out()").empty()) << mode;
  }
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  EXPECT_EQ(ids("g.V().id()"), std::vector<std::int64_t>{a});
}

// A paged id() runs on the planner, forced or not: its pages end after the page size
// and the same script again goes on after the last vertex; an aggregate after a paused
// page is whole and not paused. (Layout A's scans cannot resume, so there the rows
// are sent whole.)
TEST_F(PlannerTest, PagedIdRunsOnThePlannerAndResumes) {
  std::vector<std::int64_t> all;
  for (int i = 0; i < 5; ++i) all.push_back(static_cast<std::int64_t>(addVertex("a")));
  session->paging = true;
  env.values["KORVANEDB_PAGE_SIZE"] = "2";
  // Only layout B is expected to resume a scan. With page size 2 its five vertices come as pages
  // of 2, 2 and 1; the other layout gives one page of 5.
  const bool resumes = service().graph().layout() == storage::StorageLayout::kLayoutB;
  for (const char* mode : {"planner", "auto"}) {
    SCOPED_TRACE(mode);
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    std::vector<std::int64_t> seen;
    std::vector<std::size_t> pages;
    // Ten rounds are more than the three needed; the limit ends the test if the session never
    // stops being paused.
    for (int page = 0; page < 10; ++page) {
      const auto got = ids("g.V().id()");
      pages.push_back(got.size());
      seen.insert(seen.end(), got.begin(), got.end());
      // The pause flag tells whether the run just made left rows behind. Running the script again
      // after an unpaused page would start over and add duplicates to seen.
      if (!session->paused()) break;
    }
    EXPECT_EQ(seen, all);
    EXPECT_EQ(pages, resumes ? (std::vector<std::size_t>{2, 2, 1}) : std::vector<std::size_t>{5});
  }
  // The loop above ran to the end, so this starts a new scan and leaves it paused where the layout
  // allows. The count that follows must give all 5 vertices, not the 3 that the paused scan has
  // left.
  run("g.V().id()");
  EXPECT_EQ(session->paused(), resumes);
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(5)});
  EXPECT_FALSE(session->paused());
}

TEST_F(PlannerTest, SourcesAndAdjacency) {
  const auto a = static_cast<std::int64_t>(addVertex("a"));
  const auto b = static_cast<std::int64_t>(addVertex("b"));
  addEdge(a, a, "self");
  addEdge(a, b, "to");
  // A repeated id yields its vertex twice, while -1 and 999999 match no vertex and are skipped
  // without an error.
  const std::string explicitIds =
      "g.V(" + std::to_string(a) + ", " + std::to_string(a) + ", -1, 999999).id()";
  EXPECT_EQ(ids(explicitIds), (std::vector<std::int64_t>{a, a}));
  // A self-loop is walked once each way.
  EXPECT_EQ(ids("g.V().hasLabel('a').both('self').id()"), (std::vector<std::int64_t>{a, a}));
  // The vertex a reaches itself through 'self' and b through 'to', so two distinct vertices remain
  // after dedup, and the count is a single row holding 2.
  EXPECT_EQ(ids("g.V().hasLabel('a').out().dedup().count()").size(), 1u);
  EXPECT_EQ(run("g.V().hasLabel('a').out().dedup().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(2)});
  EXPECT_TRUE(ids("g.V().out('').id()").empty());
  EXPECT_EQ(ids("g.V().in('to').id()"), std::vector<std::int64_t>{a});
}

TEST_F(PlannerTest, SlicesStopEarly) {
  std::vector<std::int64_t> all;
  for (int i = 0; i < 10; ++i) all.push_back(static_cast<std::int64_t>(addVertex("n")));
  // The range is half open and counts from zero: range(2, 5) passes rows 2, 3 and 4 and leaves out
  // row 5.
  EXPECT_EQ(ids("g.V().range(2, 5).id()"), (std::vector<std::int64_t>{all[2], all[3], all[4]}));
  EXPECT_EQ(ids("g.V().limit(2).id()"), (std::vector<std::int64_t>{all[0], all[1]}));
  EXPECT_TRUE(ids("g.V().limit(0).id()").empty());
}

TEST_F(PlannerTest, EqualityComparesNumbersByValue) {
  // Integer 1 and double 1.0 are equal here, so has('k', 1) finds both. Boolean true and the text
  // "1" are kinds of their own: neither matches the number, and each is found only by a literal of
  // its kind.
  const auto i = static_cast<std::int64_t>(addVertex("n", {{"k", PropertyValue::ofInteger(1)}}));
  const auto d = static_cast<std::int64_t>(addVertex("n", {{"k", PropertyValue::ofDouble(1.0)}}));
  const auto h = static_cast<std::int64_t>(addVertex("n", {{"k", PropertyValue::ofDouble(1.5)}}));
  const auto t = static_cast<std::int64_t>(addVertex("n", {{"k", PropertyValue::ofBoolean(true)}}));
  const auto s = static_cast<std::int64_t>(addVertex("n", {{"k", PropertyValue::ofString("1")}}));
  EXPECT_EQ(ids("g.V().has('k', 1).id()"), (std::vector<std::int64_t>{i, d}));
  EXPECT_EQ(ids("g.V().has('k', 1.5).id()"), std::vector<std::int64_t>{h});
  EXPECT_EQ(ids("g.V().has('k', true).id()"), std::vector<std::int64_t>{t});
  EXPECT_EQ(ids("g.V().has('k', '1').id()"), std::vector<std::int64_t>{s});
}

// With an index on k the source reads the index: hits of other labels are left out,
// and a hit the index cannot vouch for (two long texts that share the part the
// index keeps) is tested against the stored value.
TEST_F(PlannerTest, IndexedEqualityKeepsLabelsAndValuesExact) {
  // The two texts agree in their first 700 characters and differ only in the last one, so a
  // comparison of a shortened key alone would return both vertices for longA.
  const std::string longA = std::string(700, 'l') + "a";
  const std::string longB = std::string(700, 'l') + "b";
  const auto ax = static_cast<std::int64_t>(addVertex("a", {{"k", PropertyValue::ofString("x")}}));
  // Has the same value under another label. It must be missing from the hasLabel('a') queries, yet
  // it brings the unlabelled count of 'x' to 2.
  addVertex("b", {{"k", PropertyValue::ofString("x")}});
  const auto at =
      static_cast<std::int64_t>(addVertex("a", {{"k", PropertyValue::ofBoolean(true)}}));
  const auto la =
      static_cast<std::int64_t>(addVertex("a", {{"k", PropertyValue::ofString(longA)}}));
  addVertex("a", {{"k", PropertyValue::ofString(longB)}});
  // The scanned pass has to come first, since the index stays once registered. It is registered
  // after the vertices were added, so the second pass also needs it to cover values stored
  // earlier.
  for (bool indexed : {false, true}) {
    if (indexed) {
      write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
        return graph.registerIndex(txn, "vertex", "", "k");
      });
    }
    SCOPED_TRACE(indexed ? "indexed" : "scanned");
    EXPECT_EQ(ids("g.V().hasLabel('a').has('k', 'x').id()"), std::vector<std::int64_t>{ax});
    EXPECT_EQ(ids("g.V().has('k', 'x').hasLabel('a').id()"), std::vector<std::int64_t>{ax});
    EXPECT_EQ(ids("g.V().hasLabel('a').has('k', true).id()"), std::vector<std::int64_t>{at});
    EXPECT_EQ(ids("g.V().has('k', '" + longA + "').id()"), std::vector<std::int64_t>{la});
    EXPECT_EQ(run("g.V().has('k', 'x').count()"),
              std::vector<values::GremlinValue>{values::GremlinValue::ofLong(2)});
  }
}

TEST_F(PlannerTest, TopNOrdersNumbersExactlyAndLeavesOutMissingKeys) {
  // This is 2 to the power 53, above which doubles cannot hold every integer: the long
  // 9007199254740993 would round to this same value. Comparing as doubles would therefore see a
  // tie. The long is added first, so insertion order cannot produce the expected order by chance.
  const double two53 = 9007199254740992.0;
  const auto three = addVertex("n", {{"k", PropertyValue::ofInteger(3)}});
  const auto twoHalf = addVertex("n", {{"k", PropertyValue::ofDouble(2.5)}});
  const auto big = addVertex("n", {{"k", PropertyValue::ofLong(9007199254740993)}});
  const auto bigDouble = addVertex("n", {{"k", PropertyValue::ofDouble(two53)}});
  addVertex("n");  // no k: left out
  const auto text = addVertex("n", {{"k", PropertyValue::ofString("a")}});
  const auto flag = addVertex("n", {{"k", PropertyValue::ofBoolean(false)}});
  auto as = [](std::initializer_list<std::uint64_t> v) {
    std::vector<std::int64_t> out;
    for (auto x : v) out.push_back(static_cast<std::int64_t>(x));
    return out;
  };
  // Kinds sort as booleans, then numbers, then texts, and the numbers run 2.5, 3, 2^53, 2^53 + 1
  // whatever their stored type. The limit of 10 exceeds the six vertices that have k, so the
  // vertex without k would show if it were kept.
  EXPECT_EQ(ids("g.V().order().by('k').limit(10).id()"),
            as({flag, twoHalf, three, bigDouble, big, text}));
  EXPECT_EQ(ids("g.V().order().by('k').limit(2).id()"), as({flag, twoHalf}));
  EXPECT_TRUE(ids("g.V().order().by('k').limit(0).id()").empty());
}

TEST_F(PlannerTest, TerminalsValuesValueMapSum) {
  addVertex("p", {{"name", PropertyValue::ofString("x")}, {"w", PropertyValue::ofInteger(2)}});
  addVertex("p", {{"w", PropertyValue::ofInteger(3)}});
  EXPECT_EQ(run("g.V().values('name')"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofString("x")});
  EXPECT_EQ(run("g.V().values('w').sum()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(5)});
  // A sum over no values gives no row at all, not a zero.
  EXPECT_TRUE(run("g.V().hasLabel('none').values('w').sum()").empty());
  // Unlike values(), which skips a vertex without the key, valueMap() gives a row for each vertex:
  // the first map holds its value inside a list and the second is empty.
  auto maps = run("g.V().valueMap('name')");
  ASSERT_EQ(maps.size(), 2u);
  values::ValueMap expected;
  expected.insert("name", values::GremlinValue::ofList({values::GremlinValue::ofString("x")}));
  EXPECT_EQ(maps[0], values::GremlinValue(expected));
  EXPECT_EQ(maps[1], values::GremlinValue(values::ValueMap()));
}

// Collected rows stop at the pending-state bound; a count holds no rows.
TEST_F(PlannerTest, CollectedRowsStopAtThePendingBound) {
  for (int i = 0; i < 3; ++i) addVertex("a");
  // Three id rows exceed the bound of 2 and fail the run. Exactly two rows, as limit(2) gives
  // below, still pass.
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "2";
  EXPECT_EQ(runError("g.V().id()"), Error::QueryResultTooLarge);
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(3)});
  EXPECT_EQ(ids("g.V().limit(2).id()").size(), 2u);
}

TEST_F(PlannerTest, ShutdownFlagStopsTheRun) {
  addVertex("a");
  // The flag is already set when the run starts, so even a scan of one vertex has to notice it and
  // fail before giving its id.
  std::atomic<bool> flag{true};
  session->shutdownFlag = &flag;
  EXPECT_EQ(runError("g.V().id()"), Error::ShuttingDown);
}

TEST_F(PlannerTest, ExplainLines) {
  env.values.erase("KORVANEDB_PLANNER_MODE");
  auto lines = [&](std::string_view script) { return explained(script); };
  // Explain prints the steps as written, then the engine, then the logical operators with the
  // kinds they take and give. Here hasLabel is merged into the source, so logical 1 comes from
  // source-step 2 and no operator names step 1.
  EXPECT_EQ(
      lines("g.V().hasLabel('person').values('name').explain()"),
      (std::vector<std::string>{
          "0: V()", "1: hasLabel('person')", "2: values('name')", "engine: planner (ID pull)",
          "logical 0: vertices_by_label none->vertex_id source-step=0",
          "logical 1: values vertex_id->scalar source-step=2", "rewrite: push_label_to_source",
          "source: scan of label 'person'", "physical: pull vertex IDs -> values"}));
  // The logical operators are listed even when the planner declines. The traversal ends in
  // vertices, with no id(), values() or count() after them, and that is the reason given for the
  // fallback.
  EXPECT_EQ(lines("g.V().out().explain()"),
            (std::vector<std::string>{"0: V()", "1: out()", "engine: legacy (fallback)",
                                      "logical 0: vertices none->vertex_id source-step=0",
                                      "logical 1: adjacent_out vertex_id->vertex_id source-step=1",
                                      "fallback: terminal operator unsupported"}));
  EXPECT_EQ(lines("g.explain()"), (std::vector<std::string>{"engine: legacy (fallback)",
                                                            "fallback: vertex source required"}));
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  EXPECT_EQ(lines("g.V().count().explain()"),
            (std::vector<std::string>{"0: V()", "1: count()", "engine: legacy (forced)",
                                      "logical 0: vertices none->vertex_id source-step=0",
                                      "logical 1: count vertex_id->scalar source-step=1",
                                      "rewrite: count_source_metadata", "shortcut: vertex count"}));
  // Paging stays on for the rest of the test, so the last explain line now tells how rows are
  // split. For g.V().id() the engine is the third line, after two steps.
  session->paging = true;
  env.values.erase("KORVANEDB_PLANNER_MODE");
  env.values["KORVANEDB_PAGE_SIZE"] = "5";
  auto paged = lines("g.V().id().explain()");
  ASSERT_FALSE(paged.empty());
  EXPECT_EQ(paged[2], "engine: planner (ID pull)");
  EXPECT_EQ(paged.back(),
            "paging: a page ends after 5 rows where the source reads in id order; the same "
            "request resumes after the vertex of its last row");
  EXPECT_EQ(lines("g.V().limit(5).id().explain()").back(), "paging: at most 5 rows, sent whole");
  EXPECT_EQ(lines("g.V().out().id().explain()").back(),
            "paging: rows sent whole, no page of them can be resumed");
}

// has(label, key, value) is decided on its normalised form (hasLabel, then has) as a
// run decides it, and explain names the source the run reads: the index once the
// key has one, kept to the label where the store can.
TEST_F(PlannerTest, ExplainNamesTheRoadOfTheNormalisedSteps) {
  // Both vertices have age 30 under different labels, so a count of 1 shows that the label part of
  // has(label, key, value) was applied, both before and after the index exists.
  addVertex("person", {{"age", PropertyValue::ofInteger(30)}});
  addVertex("place", {{"age", PropertyValue::ofInteger(30)}});
  env.values.erase("KORVANEDB_PLANNER_MODE");
  const std::string script = "g.V().has('person', 'age', 30).count()";
  // Counts the trace lines of one run.
  korvane::testing::NoAllocationFailures oneRun;
  std::vector<std::string> traces;
  const log::Level saved = traceDispatch(traces);
  EXPECT_EQ(run(script), std::vector<values::GremlinValue>{values::GremlinValue::ofLong(1)});
  // The sink refers to the local traces vector, so it is removed before the test can end. The
  // check in between is an EXPECT because a failed ASSERT would return early and leave the sink
  // and level in place.
  log::setLevel(saved);
  log::setSink({});
  EXPECT_EQ(traces,
            (std::vector<std::string>{"planner_dispatch mode=auto engine=planner terminal=count"}));

  // The listed steps keep the script's form, but source-step counts the normalised ones: V is 0,
  // hasLabel 1, has 2 and count 3. This is why count is listed as step 2 yet has source-step=3.
  EXPECT_EQ(explained(script + ".explain()"),
            (std::vector<std::string>{
                "0: V()", "1: has('person', 'age', 30)", "2: count()", "engine: planner (ID pull)",
                "logical 0: vertices_by_label none->vertex_id source-step=0",
                "logical 1: property_eq vertex_id->vertex_id source-step=2",
                "logical 2: count vertex_id->scalar source-step=3", "rewrite: push_label_to_source",
                "source: scan of label 'person'", "physical: pull vertex IDs -> count"}));

  write([&](storage::GraphStore& graph, storage::Transaction txn) {
    return graph.registerIndex(txn, "vertex", "", "age");
  });
  const bool narrowed = service().graph().hasLabelledIndexLookup();
  const auto lines = explained(script + ".explain()");
  // Three steps, the engine, three logical operators, the rewrite, the source and the physical
  // line make 10, which puts the source at index 8. The size is asserted first because the lines
  // are then read by index.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[3], "engine: planner (ID pull)");
  EXPECT_EQ(lines[8],
            std::string("source: index on 'age' answers property_eq source-step=2, ") +
                (narrowed ? "only label 'person' read" : "label 'person' tested per vertex"));
  // Without a label there is no rewrite line, so the source moves up to index 7, after three
  // steps, the engine and three logical operators.
  EXPECT_EQ(explained("g.V().has('age', gt(29)).id().explain()")[7],
            "source: index on 'age' answers property_range source-step=1");
  EXPECT_EQ(run(script), std::vector<values::GremlinValue>{values::GremlinValue::ofLong(1)});
}

// The road explain names is the road a paged run takes: a paged values() runs on the
// planner as an unpaged one does, whatever the mode, and gives the same rows.
TEST_F(PlannerTest, PagedRunsTakeTheRoadExplainNames) {
  addVertex("person", {{"name", PropertyValue::ofString("ann")}});
  addVertex("person", {{"name", PropertyValue::ofString("bob")}});
  session->paging = true;
  env.values.erase("KORVANEDB_PLANNER_MODE");
  // This local hides the fixture's explained() helper for the rest of the test, so the list is
  // unpacked by hand.
  auto explained = run("g.V().values('name').explain()");
  ASSERT_EQ(explained.size(), 1u);
  const auto& lines = explained[0].get<values::ValueKind::kList>().items;
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[2].asString(), "engine: planner (ID pull)");
  EXPECT_TRUE(lines.back().asString().starts_with("paging: a page ends after 5000 rows"));

  // Counts the trace lines of one run of each.
  korvane::testing::NoAllocationFailures oneRun;
  std::vector<std::string> traces;
  const log::Level saved = traceDispatch(traces);
  // Both runs share one paging session. Two rows fit well within a page of 5000, so the first run
  // finishes, and the second starts from the beginning instead of resuming.
  const auto planned = run("g.V().hasLabel('person').values('name')");
  forcePlanner();
  const auto forced = run("g.V().hasLabel('person').values('name')");
  log::setLevel(saved);
  log::setSink({});
  EXPECT_EQ(planned, forced);
  // Equality alone would also hold if both runs gave nothing, so the row count is checked too.
  EXPECT_EQ(forced.size(), 2u);
  EXPECT_EQ(traces, (std::vector<std::string>{
                        "planner_dispatch mode=auto engine=planner terminal=values",
                        "planner_dispatch mode=force_planner engine=planner terminal=values"}));
}

// order().by(k).limit(n) runs as the planner's top-n; it must sort as the order step
// does: NaN after every number, and kinds in one order whatever the limit.
TEST_F(PlannerTest, TopNSortsAsTheOrderStep) {
  const double nan = std::nan("");
  for (const PropertyValue& x :
       {PropertyValue::ofDouble(nan), PropertyValue::ofDouble(0.5), PropertyValue::ofDouble(2.0),
        PropertyValue::ofInteger(1), PropertyValue::ofDouble(1.5), PropertyValue::ofDouble(-0.0)}) {
    addVertex("n", {{"x", x}});
  }
  // These vertices have no x, but the first three scripts read them as well, so those scripts also
  // check that both engines leave out missing keys in the same way.
  for (const PropertyValue& y : {PropertyValue::ofString("text"), PropertyValue::ofBoolean(true),
                                 PropertyValue::ofInteger(3), PropertyValue::ofBoolean(false),
                                 PropertyValue::ofDouble(1.5)}) {
    addVertex("m", {{"y", y}});
  }
  // For x the limits cut below, exactly at and above the six vertices that have the key. NaN is
  // added first, so a limit of 3 would show it if it were not sorted last.
  const char* scripts[] = {
      "g.V().order().by('x').limit(3).values('x')",
      "g.V().order().by('x').limit(6).values('x')",
      "g.V().order().by('x').limit(9).id()",
      "g.V().hasLabel('m').order().by('y').limit(5).values('y')",
      "g.V().hasLabel('m').order().by('y').limit(2).values('y')",
  };
  // As texts: NaN is no double equal to itself.
  auto texts = [&](std::string_view script) {
    std::vector<std::string> out;
    for (const auto& v : run(script)) out.push_back(values::formatBytecode(v));
    return out;
  };
  for (const char* script : scripts) {
    forcePlanner();
    const auto planned = texts(script);
    env.values["KORVANEDB_PLANNER_MODE"] = "old";
    EXPECT_EQ(planned, texts(script)) << script;
  }
  // The loop leaves the mode at "old". The fixed orders below catch a mistake that both engines
  // share, which comparing them with each other cannot.
  forcePlanner();
  EXPECT_EQ(texts("g.V().order().by('x').limit(3).values('x')"),
            (std::vector<std::string>{"-0", "0.5", "1"}));
  EXPECT_EQ(texts("g.V().hasLabel('m').order().by('y').limit(5).values('y')"),
            (std::vector<std::string>{"false", "true", "1.5", "3", "'text'"}));
}

// Gremlin refuses a range that ends before it starts; both roads say so.
TEST_F(PlannerTest, BackwardRangeIsRefusedOnEveryRoad) {
  addVertex("a");
  addVertex("a");
  env.values.erase("KORVANEDB_PLANNER_MODE");
  // In auto mode the planner declines the range and the fallback engine reports the bad argument,
  // which is why the error is the same as under "old".
  EXPECT_EQ(runError("g.V().range(3, 1).id()"), Error::UnsupportedGremlinArgument);
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  EXPECT_EQ(runError("g.V().range(3, 1).id()"), Error::UnsupportedGremlinArgument);
  // The planner declines it, so a forced planner cannot answer it.
  forcePlanner();
  EXPECT_EQ(runError("g.V().range(3, 1).id()"), Error::PlannerOperatorUnsupported);
  // An empty range is no fault.
  EXPECT_TRUE(run("g.V().range(1, 1).id()").empty());
}

TEST_F(PlannerTest, TraceNamesTheEngineAndTheReason) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  addVertex("a");
  std::vector<std::string> lines;
  // Keeps whole lines of every kind, unlike traceDispatch, because the test later picks out both
  // the dispatch lines and the projection lines.
  log::setSink([&](std::string_view line) { lines.emplace_back(line); });
  const log::Level saved = log::level();
  log::setLevel(log::Level::kInfo);
  env.values.erase("KORVANEDB_PLANNER_MODE");
  run("g.V().id()");  // no trace without the variable
  env.values["KORVANEDB_TRACE_PROJECTION"] = "";
  run("g.V().out().out()");
  run("g.V().hasLabel('a').id()");
  run("g.V().values('k')");
  env.values["KORVANEDB_PLANNER_MODE"] = "planner";
  run("g.V().count()");
  log::setLevel(saved);
  log::setSink({});
  std::vector<std::string> traces;
  for (const auto& line : lines) {
    const auto at = line.find("planner_dispatch ");
    if (at != std::string::npos) traces.push_back(line.substr(at));
  }
  // Five runs give four lines, since the first ran before the trace variable was set. The mode
  // value "planner" appears in the trace as force_planner.
  EXPECT_EQ(traces,
            (std::vector<std::string>{
                "planner_dispatch mode=auto engine=legacy reason=terminal operator unsupported",
                "planner_dispatch mode=auto engine=planner terminal=id",
                "planner_dispatch mode=auto engine=planner terminal=values",
                "planner_dispatch mode=force_planner engine=planner terminal=count"}));
  // One projection line for the traced values run: the vertex lacks the key.
  std::vector<std::string> projections;
  for (const auto& line : lines) {
    const auto at = line.find("projection op=");
    if (at != std::string::npos) projections.push_back(line.substr(at));
  }
  // Of the traced runs, only values('k') writes a projection line. It makes one property read on
  // the one vertex, finds no k and gives no row, hence rows=0 and property_reads=1.
  ASSERT_EQ(projections.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // stops at total_us= because the measured time differs from run to run.
  EXPECT_EQ(projections[0].rfind("projection op=values rows=0 property_reads=1 total_us=", 0), 0u)
      << projections[0];
  for (const char* field : {" source_us=", " property_us=", " build_us=", " send_us="}) {
    EXPECT_NE(projections[0].find(field), std::string::npos) << field;
  }
  // Encoding and sending happen inside the sink's writes, in send_us: no field claims
  // a time of its own for them that nobody measured.
  for (const char* field : {" serialize_us=", " transport_us="}) {
    EXPECT_EQ(projections[0].find(field), std::string::npos) << field;
  }
}

}  // namespace
}  // namespace korvane::planner::testing
