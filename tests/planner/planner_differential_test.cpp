// The planner and the interpreter must give the same results for every traversal
// the planner accepts. Random graphs, random traversals within the planner's
// shapes, each run both ways; the seed is printed so a failure can be replayed
// (KORVANE_PLANNER_SEED).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/exec/step_table.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/parser.h"
#include "engine/planner/planner_plan.h"
#include "engine/planner/projection_operators.h"
#include "engine/query/roads.h"
#include "engine/values/bytecode_format.h"
#include "query/script_fixture.h"
#include "support/modern_graph.h"

namespace korvane::planner::testing {
namespace {

using query::testing::ScriptFixture;
using storage::PropertyValue;

// Halved by integer division in the random test: graphs 0 to 2 run without indexes and graphs 3 to
// 5 with them. An odd count would give the indexed half the extra graph.
constexpr int kDifferentialGraphs = 6;
// Each traversal is compared once unpaged, and those whose number divides by three once more in
// pages: 300 per graph gives 100 paged comparisons, so six graphs make 1800 unpaged and 600 paged.
constexpr int kTraversalsPerGraph = 300;

class PlannerDifferentialTest : public ScriptFixture {
 protected:
  // Takes exactly one draw from the generator, whatever the options are. The list must not be
  // empty, since its size is the divisor.
  std::string pick(std::mt19937_64& rng, const std::vector<std::string>& options) {
    return options[rng() % options.size()];
  }

  // Mixed kinds, ties (a handful of values repeat), NaN, both zeros, infinities and
  // a stored null: the values where one road's order or identity could drift from
  // the other's.
  PropertyValue randomValue(std::mt19937_64& rng) {
    // Fourteen draws for thirteen branches: 12 and 13 both reach the default, so the float 2.0
    // comes up twice as often as any other single case.
    switch (rng() % 14) {
      // Gives 0, 1 or 2. Together with the long 1 and the double 1.0 below, the number 1 occurs in
      // three kinds, and an integer 2 can meet the float 2.0, so ties cross kinds as well as
      // repeat within one.
      case 0: return PropertyValue::ofInteger(static_cast<std::int64_t>(rng() % 3));
      case 1: return PropertyValue::ofLong(1);
      case 2: return PropertyValue::ofDouble(1.0);
      case 3: return PropertyValue::ofDouble(1.5);
      case 4: return PropertyValue::ofString(rng() % 2 ? "x" : "y");
      case 5: return PropertyValue::ofBoolean(rng() % 2 == 0);
      // The two long texts agree in their first 600 characters and differ in the 601st alone, so a
      // comparison that stops at a shorter prefix takes them for equal.
      case 6: return PropertyValue::ofString(longText(rng() % 2 == 0 ? 'a' : 'b'));
      case 7: return PropertyValue::ofDouble(std::nan(""));
      case 8: return PropertyValue::ofDouble(rng() % 2 ? 0.0 : -0.0);
      case 9:
        return PropertyValue::ofDouble(rng() % 2 ? std::numeric_limits<double>::infinity()
                                                 : -std::numeric_limits<double>::infinity());
      // A null that is stored, which is another case than the missing property buildGraph leaves
      // on some vertices. Both roads must treat each of the two alike.
      case 10: return PropertyValue::ofNull();
      case 11: return PropertyValue::ofString("");
      default: return PropertyValue::ofFloat(2.0);
    }
  }

  // Longer than any index holds whole: the index keeps a cut form of it.
  static std::string longText(char last) { return std::string(600, 'l') + last; }

  // Writes one random graph in a single write and hands back its vertex ids. The caller needs them
  // twice: to name vertices in g.V(...) and to delete this graph before the next one is built.
  std::vector<std::uint64_t> buildGraph(std::mt19937_64& rng) {
    std::vector<std::uint64_t> ids;
    // Between 5 and 29 vertices. At least one is needed, because the edge count and the edge ends
    // below are drawn modulo values that would otherwise be zero.
    const int vertices = 5 + static_cast<int>(rng() % 25);
    // From none up to one less than three per vertex: 5 vertices get 0 to 14 edges. Small graphs
    // keep several out() steps in a row from growing without measure while still giving repeated
    // paths.
    const int edges = static_cast<int>(rng() % (3 * vertices));
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      for (int i = 0; i < vertices; ++i) {
        auto id = graph.addVertex(txn, pick(rng, {"a", "b", "c"}));
        if (!id) return fail(id.error());
        ids.push_back(*id);
        // About one vertex in four gets no k, so has, values, sum and order meet vertices that
        // lack the key.
        if (rng() % 4 != 0) KORVANE_TRY_VOID(graph.setProperty(txn, *id, "k", randomValue(rng)));
        // About two vertices in three get a w from 0 to 99 here. Every value written to w in this
        // function is a number, NaN included, which is what lets a top-n by w read its rows from
        // the index later on. A text here would take that road out of the random test.
        if (rng() % 3 != 0) {
          KORVANE_TRY_VOID(graph.setProperty(
              txn, *id, "w", PropertyValue::ofInteger(static_cast<std::int64_t>(rng() % 100))));
        }
        if (rng() % 5 == 0) {
          // Both zeros, and integers that share one double (2^53 and 2^53 + 1).
          constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
          // 2^53 + 1 is 9007199254740993, which a double cannot hold; converted, it becomes
          // 9007199254740992, the same as the double in the last entry. A road that compares
          // through doubles sees a tie where an exact comparison sees two different numbers.
          const PropertyValue odd[] = {PropertyValue::ofDouble(0.5), PropertyValue::ofDouble(-0.0),
                                       PropertyValue::ofInteger(kTwo53 + 1),
                                       PropertyValue::ofDouble(static_cast<double>(kTwo53))};
          // Sets the same key again for about one vertex in five, whether or not the step above
          // gave it a w, so the odd number stands in place of the plain one.
          KORVANE_TRY_VOID(graph.setProperty(txn, *id, "w", odd[rng() % std::size(odd)]));
        }
        // Comes last, so a vertex drawn here ends with NaN whatever the two steps above wrote.
        if (rng() % 9 == 0) {
          KORVANE_TRY_VOID(graph.setProperty(txn, *id, "w", PropertyValue::ofDouble(std::nan(""))));
        }
      }
      // Ends are drawn without looking at earlier edges, so two vertices can be joined several
      // times and a step over those edges yields the same neighbour more than once, which gives
      // dedup() and count() something to tell apart.
      for (int e = 0; e < edges; ++e) {
        const std::uint64_t from = ids[rng() % ids.size()];
        // About one edge in eight is made a loop on purpose, and the free draw can add more. A
        // loop is both an outgoing and an incoming edge of its vertex, a case both() has to count
        // the same way on both roads.
        const std::uint64_t to = rng() % 8 == 0 ? from : ids[rng() % ids.size()];
        auto made = graph.addEdge(txn, from, to, pick(rng, {"e", "f"}), {});
        if (!made) return fail(made.error());
      }
      return {};
    });
    return ids;
  }

  // Builds a source, then zero to four middle steps, then one ending. Each piece must be one the
  // planner accepts in any combination, because the test asserts acceptance for every script; a
  // step added here that the planner refuses fails the test before anything is compared.
  std::string randomTraversal(std::mt19937_64& rng, const std::vector<std::uint64_t>& ids) {
    std::string t = "g.V(";
    // One traversal in four starts from one to four listed ids; the others start from g.V().
    if (rng() % 4 == 0) {
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        if (i > 0) t += ", ";
        const auto r = rng() % 6;
        // Ids are drawn independently, so a list such as g.V(3, 3) can occur and shows whether
        // both roads repeat a vertex alike. 999999 is put in without being taken from the graph's
        // ids.
        t += r == 0 ? std::string("999999") : std::to_string(ids[rng() % ids.size()]);
      }
    }
    t += ")";
    // Zero is a possible count, in which case the ending follows the source directly.
    const int middle = static_cast<int>(rng() % 5);
    for (int i = 0; i < middle; ++i) {
      // Cases 0 to 7 are spelled out, though not in order, and 8 falls to the default, so each
      // middle step has the same chance.
      switch (rng() % 9) {
        // buildGraph gives no vertex the label z, so this choice makes a filter that lets nothing
        // through and the later steps run on an empty stream.
        case 0: t += ".hasLabel('" + pick(rng, {"a", "b", "z"}) + "')"; break;
        case 1:
          t +=
              ".has('k', " +
              pick(rng, {"1", "0", "1.0", "1.5", "2.0", "'x'", "'y'", "true", "false", "NaN", "0.0",
                         "-0.0", "Infinity", "-Infinity", "''", "'" + longText('a') + "'"}) +
              ")";
          break;
        case 7: t += ".identity()"; break;
        case 2: t += ".out(" + pick(rng, {"", "'e'", "'f'"}) + ")"; break;
        case 3: t += ".in(" + pick(rng, {"", "'e'", "'f'"}) + ")"; break;
        case 4: t += ".both(" + pick(rng, {"", "'e'"}) + ")"; break;
        case 5: t += ".dedup()"; break;
        // Limits run from 0 to 5, so a stream can be cut to nothing in the middle of a traversal.
        case 6: t += ".limit(" + std::to_string(rng() % 6) + ")"; break;
        default: {
          // The interpreter refuses a range whose end is below its start.
          const auto low = rng() % 4;
          // The start is 0 to 3 and the length 0 to 4, so the steps go from range(0, 0) to
          // range(3, 7), and equal bounds such as range(2, 2) ask for no rows.
          t += ".range(" + std::to_string(low) + ", " + std::to_string(low + rng() % 5) + ")";
        }
      }
    }
    // One count, 0 to 6, shared by all the endings below that have a limit; 0 asks a top-n to keep
    // nothing.
    const std::string n = std::to_string(rng() % 7);
    // A range's end is never below its start (the interpreter refuses that).
    const auto low = rng() % 4;
    // Start and end are drawn even when the chosen ending uses neither. The ending thus takes the
    // same number of draws each time.
    const std::string from = std::to_string(low);
    const std::string to = std::to_string(low + rng() % 5);
    // The whole list is built before one entry is drawn. Several endings sort by a key and then
    // print that key, which shows the order of the values, while those ending in id() also show
    // the order among vertices with equal keys. Sums over k meet texts, booleans and nulls, so
    // some of these scripts may end in an error, which is compared like any other outcome.
    t += pick(rng, {".id()",
                    ".values('k')",
                    ".values('w')",
                    ".count()",
                    ".values('w').sum()",
                    ".values('k').sum()",
                    ".order().by('w').limit(" + n + ").id()",
                    ".order().by('k').limit(" + n + ").id()",
                    ".order().by('k').limit(" + n + ").values('k')",
                    ".order().by('w').limit(" + n + ").values('w')",
                    ".order().by('w', desc).limit(" + n + ").id()",
                    ".order().by('k', desc).limit(" + n + ").values('k')",
                    ".order().by('k', asc).limit(" + n + ").id()",
                    ".order().by('w', decr).range(" + from + ", " + to + ").values('w')",
                    ".order().by('k').range(" + from + ", " + to + ").values('k')",
                    ".order().by('k', desc).range(" + from + ", " + to + ").id()",
                    ".values('w').order().limit(" + n + ")",
                    ".values('k').order().by(desc).limit(" + n + ")",
                    ".values('k').order().by(asc).range(" + from + ", " + to + ")",
                    ".order().by('w').limit(" + n + ")",
                    ".order().by('k', desc).range(" + from + ", " + to + ")",
                    ".valueMap('w', 'k')"});
    return t;
  }

  // The results, or the error name.
  std::string outcome(std::string_view script, const char* mode) {
    // The mode stays set in the fixture's environment after the call, so each helper that runs a
    // script sets it first and does not count on what an earlier one left.
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    auto results = session->run(script);
    // An error becomes text as well, so the two roads must fail alike: a road that errors does not
    // match one that returns rows, nor one that fails with another error name.
    if (!results) return std::string("error ") + std::string(errorName(results.error()));
    std::string text;
    for (const values::GremlinValue& v : *results)
      text += values::formatBytecode(v) + typeTag(v) + ";";
    // No rows give an empty text, which differs from any error and from a single empty string
    // value, since each row at least brings its kind tag and the semicolon.
    return text;
  }

  // Puts the kind into the compared text, so equal numbers of different kinds count as different
  // results. A string abc comes out of outcome() as 'abc'<string>; for example.
  static std::string typeTag(const values::GremlinValue& v) {
    return "<" + std::string(values::valueTypeName(v.kind())) + ">";
  }

  // The results of a paged request as outcome() gives them: every page of the script,
  // run again while it pauses (`pauses` counts the pauses).
  std::string pagedOutcome(std::string_view script, const char* mode, int& pauses) {
    // Only the last call's rows would be lost if the text were reset per page, so one text gathers
    // them all; its form matches outcome() row for row and the two can be compared directly.
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    // Switched on for this script alone and off again below. Left on, it would turn the outcome()
    // calls that follow on the same session into paged ones that stop after their first page.
    session->paging = true;
    std::string text;
    // The count goes up only when a page ended in a pause, as leaving the loop skips the
    // increment. Five rows sent as 2, 2 and 1 leave it at 2, and a script answered whole leaves it
    // at 0. The bound of 1000 ends a script that keeps pausing.
    for (pauses = 0; pauses < 1000; ++pauses) {
      auto results = session->run(script);
      if (!results) {
        // Appended after the rows of earlier pages. An error on the first page therefore reads as
        // outcome() gives it, while one on a later page does not match an unpaged run that failed
        // at once.
        text += std::string("error ") + std::string(errorName(results.error()));
        break;
      }
      for (const values::GremlinValue& v : *results) {
        text += values::formatBytecode(v) + typeTag(v) + ";";
      }
      if (!session->paused()) break;
    }
    session->paging = false;
    return text;
  }

  // The ";"-ended rows of an outcome, sorted: for roads whose order may differ (an
  // index gives its hits in its own order unless the request is paged).
  static std::vector<std::string> sortedRows(const std::string& text) {
    std::vector<std::string> rows;
    // The position moves just past each semicolon, so the loop ends when the text does: "a;b;"
    // gives the rows a and b and no empty third one.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find(';', at);
      // An error text has no closing semicolon, so the rest of the text is kept as a row of its
      // own instead of being dropped.
      if (end == std::string::npos) {
        rows.push_back(text.substr(at));
        break;
      }
      rows.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // Sorting keeps duplicates, so a row lost or given twice still shows as a difference; only the
    // order is set aside.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(PlannerDifferentialTest, SameResultsAsTheInterpreter) {
  std::uint64_t seed = std::random_device{}();
  // Text that is no number reads as 0 and so runs seed 0. The value is read in base ten, the form
  // the trace prints.
  if (const char* fixed = std::getenv("KORVANE_PLANNER_SEED"))
    seed = std::strtoull(fixed, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVANE_PLANNER_SEED replays it)");
  // One generator feeds the graphs and the traversals in turn. A seed therefore replays the whole
  // run up to the failure, and adding, removing or reordering a draw anywhere above changes what
  // an old seed produces.
  std::mt19937_64 rng(seed);
  int compared = 0;
  int pagedRuns = 0;
  std::uint64_t walksBefore = 0;
  // Two rows per page, so that even the small results here cross page boundaries. It takes effect
  // for the runs pagedOutcome() makes with paging on.
  env.values["KORVANEDB_PAGE_SIZE"] = "2";
  // Declared outside the loop because each round deletes the vertices of the round before; in the
  // first round it is empty and nothing is deleted.
  std::vector<std::uint64_t> ids;
  for (int g = 0; g < kDifferentialGraphs; ++g) {
    // Each graph replaces the one before it.
    write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
      for (std::uint64_t id : ids) KORVANE_TRY_VOID(graph.deleteVertex(txn, id));
      return {};
    });
    ids = buildGraph(rng);
    // The second half of the graphs has indexes on k and w: the planner and the
    // interpreter then both read them, and a top-n by w (numbers alone) reads its
    // rows from w's index.
    if (g == kDifferentialGraphs / 2) {
      // Runs once, when graph 3 is already stored, so the indexes have to take in existing
      // vertices. Graphs 4 and 5 are then deleted and written with the indexes in place, which
      // tries their upkeep too.
      write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
        KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "k"));
        return graph.registerIndex(txn, "vertex", "", "w");
      });
      // Taken after the indexes exist, so the check at the end counts index walks made by the
      // indexed half.
      walksBefore = topNIndexWalks();
    }
    for (int t = 0; t < kTraversalsPerGraph; ++t) {
      const std::string script = randomTraversal(rng, ids);
      gremlin::Parser parser(script);
      auto bytecode = parser.parseGremlinScript();
      // The assertions in this loop end the test at the first failing script, with the seed and
      // the script in the message, instead of repeating one fault over hundreds of traversals.
      ASSERT_TRUE(bytecode) << script;
      // Acceptance is checked before running, because a script the planner refuses would yield an
      // error in planner mode and look like a difference in results.
      ASSERT_TRUE(planner::compilePlan(bytecode->steps, 0).accepted()) << script;
      const std::string planned = outcome(script, "planner");
      const std::string interpreted = outcome(script, "old");
      ASSERT_EQ(planned, interpreted) << script;
      ++compared;
      // Takes traversals 0, 3, 6 and so on up to 297. The comparison below reuses the
      // interpreter's unpaged outcome from above, so a paged traversal costs only its own pages.
      if (t % 3 != 0) continue;
      // A paged request (a page of two rows) gives the same rows over all its pages;
      // an index's hits then come in id order, so with indexes only the rows compare.
      int pauses = 0;
      const std::string pages = pagedOutcome(script, "planner", pauses);
      if (g < kDifferentialGraphs / 2) {
        // Without indexes the pages joined together must equal the unpaged answer in order as well
        // as in content.
        ASSERT_EQ(pages, interpreted) << "paged " << script;
      } else {
        ASSERT_EQ(sortedRows(pages), sortedRows(interpreted)) << "paged " << script;
      }
      // Counts runs that paused at least once, not pauses, since the last check asks only whether
      // any script was really split.
      pagedRuns += pauses > 0 ? 1 : 0;
    }
  }
  // The bound is 6 * 300 / 4 = 450, while a run that gets this far has compared all 1800. It fails
  // if a change to the loops skips most of the traversals.
  EXPECT_GT(compared, kDifferentialGraphs * kTraversalsPerGraph / 4);
  // Equal answers alone would not show that a top-n had used an index, as reading the source gives
  // the same rows. The counter must have grown since the indexes were registered.
  EXPECT_GT(topNIndexWalks(), walksBefore);
  // Scans resume after a vertex id on Layout B only.
  EXPECT_EQ(pagedRuns > 0, service().graph().layout() == storage::StorageLayout::kLayoutB);
}

// Texts an older writer stored with its marker bytes read without them on the planner
// too, as the interpreter reads them (up to two markers; a third is text).
TEST_F(PlannerDifferentialTest, StoredTextMarkersAreDroppedOnBothRoads) {
  // The length is passed because the text holds zero bytes: built from the pointer alone, the
  // string would end at the first of them and keep one byte instead of four.
  const std::string marker("\x01\0\0\0", 4);
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    auto id = graph.addVertex(txn, "t");
    if (!id) return fail(id.error());
    KORVANE_TRY_VOID(graph.setProperty(txn, *id, "one", PropertyValue::ofString(marker + "abc")));
    KORVANE_TRY_VOID(
        graph.setProperty(txn, *id, "two", PropertyValue::ofString(marker + marker + "abc")));
    return graph.setProperty(txn, *id, "three",
                             PropertyValue::ofString(marker + marker + marker + "abc"));
  });
  // The first two scripts read the texts with one and two markers. The valueMap() without keys is
  // the one script here that also returns 'three', whose third marker belongs to the text.
  for (const char* script :
       {"g.V().hasLabel('t').values('one')", "g.V().hasLabel('t').values('two')",
        "g.V().hasLabel('t').valueMap()", "g.V().hasLabel('t').valueMap('two', 'one')"}) {
    gremlin::Parser parser(script);
    auto bytecode = parser.parseGremlinScript();
    ASSERT_TRUE(bytecode) << script;
    ASSERT_TRUE(planner::compilePlan(bytecode->steps, 0).accepted()) << script;
    EXPECT_EQ(outcome(script, "planner"), outcome(script, "old")) << script;
  }
  // Pins the value itself. The comparisons above would also hold if both roads kept the marker.
  EXPECT_EQ(outcome("g.V().hasLabel('t').values('one')", "planner"), "'abc'<string>;");
}

// order().by(key[, direction]) then limit or range runs as a bounded top-n on the
// planner: its rows are the order step's, ties (equal numbers of other kinds among
// them) in arrival order, vertices without the key left out, values of other kinds
// placed as the value order places them.
TEST_F(PlannerDifferentialTest, TopNAnswersAsTheOrderStepDoes) {
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  const double inf = std::numeric_limits<double>::infinity();
  // w mixes kinds; n holds numbers alone, which an index on n can give in order:
  // ties of one number in several kinds and labels, ties straddling the cuts,
  // integers sharing one double, both zeros, infinities and NaN.
  const std::vector<std::optional<PropertyValue>> numbers = {
      PropertyValue::ofInteger(5),
      PropertyValue::ofDouble(std::nan("")),
      PropertyValue::ofInteger(kTwo53),
      PropertyValue::ofDouble(5.0),
      std::nullopt,
      PropertyValue::ofDouble(-0.0),
      PropertyValue::ofInteger(kTwo53 + 1),
      PropertyValue::ofDouble(inf),
      PropertyValue::ofDouble(inf),
      PropertyValue::ofInteger(5),
      PropertyValue::ofDouble(-inf),
      PropertyValue::ofDouble(static_cast<double>(kTwo53)),
      PropertyValue::ofFloat(5.0),
      PropertyValue::ofDouble(std::nan("")),
  };
  // Entry i of both lists belongs to the same vertex, and the loop below runs to the length of
  // this one, so the other must be at least as long. Both have 14 entries; an empty one leaves the
  // property unset, which gives 12 vertices with w and 13 with n.
  const std::vector<std::optional<PropertyValue>> keys = {
      PropertyValue::ofInteger(5),    PropertyValue::ofInteger(5),
      PropertyValue::ofInteger(3),    std::nullopt,
      PropertyValue::ofLong(7),       PropertyValue::ofDouble(7.0),
      PropertyValue::ofInteger(5),    PropertyValue::ofString("s"),
      PropertyValue::ofBoolean(true), PropertyValue::ofInteger(7),
      PropertyValue::ofDouble(-1.5),  std::nullopt,
      PropertyValue::ofString("a"),   PropertyValue::ofFloat(3.0)};
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Vertices 3, 7 and 11 get the label b, the other eleven a. The b vertices hold 5.0,
      // infinity and 2^53 under n, a set small enough to check a cut on it by hand.
      auto id = graph.addVertex(txn, i % 4 == 3 ? "b" : "a");
      if (!id) return fail(id.error());
      if (keys[i]) KORVANE_TRY_VOID(graph.setProperty(txn, *id, "w", *keys[i]));
      if (numbers[i]) KORVANE_TRY_VOID(graph.setProperty(txn, *id, "n", *numbers[i]));
    }
    return {};
  });
  // True when the script parses, normalizes and compiles to a plan. A failure at any of the three
  // stages reads as not accepted, so a script with a typing mistake fails the ASSERT_TRUE checks
  // below.
  auto accepted = [](const std::string& script) {
    auto bytecode = gremlin::parseGremlin(script);
    if (!bytecode) return false;
    auto normalized = gremlin::normalizeSteps(bytecode->steps, true);
    return normalized && planner::compilePlan(*normalized, 0).accepted();
  };
  // Runs every mix of 3 sources, 5 directions and 9 cuts, with three scripts for each: 405 scripts
  // per key. An assertion that fails in here leaves this lambda alone, and the test goes on with
  // its next call.
  auto compareAll = [&](const std::string& key) {
    // No vertex has the label none, so the third source gives the top-n no rows at all.
    for (const char* source : {"g.V()", "g.V().hasLabel('a')", "g.V().hasLabel('none')"}) {
      for (const char* direction : {"", ", asc", ", desc", ", incr", ", decr"}) {
        // The cuts go past both ends of what is there: 20 is more than the 14 vertices, range(2,
        // 2) asks for nothing, and range(12, 20) on g.V() leaves one of the 13 vertices with n and
        // none of the 12 with w.
        for (const char* cut :
             {".limit(0)", ".limit(1)", ".limit(2)", ".limit(3)", ".limit(20)", ".range(1, 4)",
              ".range(2, 2)", ".range(0, 20)", ".range(12, 20)"}) {
          for (const std::string& terminal :
               std::vector<std::string>{".id()", ".values('" + key + "')"}) {
            const std::string script = std::string(source) + ".order().by('" + key + "'" +
                                       direction + ")" + cut + terminal;
            ASSERT_TRUE(accepted(script)) << script;
            EXPECT_EQ(outcome(script, "planner"), outcome(script, "old")) << script;
          }
          // The values themselves sorted: by(direction), or no by() at all.
          const std::string by = *direction ? std::string(".by(") + (direction + 2) + ")" : "";
          // The direction carries its leading comma and space, which the line above skips: ",
          // desc" becomes .by(desc), so a script reads
          // g.V().values('n').order().by(desc).limit(2).
          const std::string values =
              std::string(source) + ".values('" + key + "').order()" + by + cut;
          ASSERT_TRUE(accepted(values)) << values;
          EXPECT_EQ(outcome(values, "planner"), outcome(values, "old")) << values;
        }
      }
    }
  };
  compareAll("w");
  compareAll("n");
  // Gives the lines explain() returns for a script in auto mode, which arrive as one list in a
  // single result. Any other shape gives no lines, so the searches for a line then fail too.
  auto explain = [&](const std::string& script) {
    env.values["KORVANEDB_PLANNER_MODE"] = "auto";
    std::vector<std::string> text;
    auto lines = session->run(script + ".explain()");
    EXPECT_TRUE(lines);
    if (!lines || lines->size() != 1u) return text;
    for (const auto& line : (*lines)[0].get<values::ValueKind::kList>().items) {
      text.push_back(line.asString());
    }
    // In auto mode a refused script would still be answered, so the lines are checked to show that
    // the planner kept this one.
    for (const auto& line : text) EXPECT_FALSE(line.starts_with("fallback")) << line;
    return text;
  };
  // Run before any index is registered, so the top_n line speaks of reading the source; the line
  // checked at the end for n names the index instead.
  auto text = explain("g.V().hasLabel('a').order().by('w', desc).limit(3).values('w')");
  EXPECT_NE(std::find(text.begin(), text.end(), "rewrite: bounded_top_n"), text.end());
  EXPECT_NE(std::find(text.begin(), text.end(),
                      "top_n: 'w' desc, at most 3 rows kept while the source is read, "
                      "no traversers"),
            text.end());

  // Again with both keys indexed: n's top-n reads its rows from the index on either
  // layout, w's (texts and booleans among its values) never does.
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(graph.registerIndex(txn, "vertex", "", "w"));
    return graph.registerIndex(txn, "vertex", "", "n");
  });
  // The same scripts as before, so the answers must hold whether the rows come from the source or
  // from an index.
  compareAll("w");
  compareAll("n");
  // Compares both roads and tells whether the index walk counter grew meanwhile. The caller states
  // which it expects, so a script that quietly loses or gains the index road fails even though its
  // answer is right.
  auto walked = [&](const std::string& script) {
    const std::uint64_t before = topNIndexWalks();
    EXPECT_EQ(outcome(script, "planner"), outcome(script, "old")) << script;
    return topNIndexWalks() > before;
  };
  // w is indexed too, but holds the texts s and a and a boolean beside its numbers, so both
  // scripts on it must read the source, with a label filter or without.
  EXPECT_FALSE(walked("g.V().order().by('w', desc).limit(3).id()"));
  EXPECT_FALSE(walked("g.V().hasLabel('a').order().by('w').limit(3).id()"));
  EXPECT_TRUE(walked("g.V().order().by('n', desc).limit(3).id()"));
  EXPECT_TRUE(walked("g.V().order().by('n').limit(2).id()"));
  // The label filter does not keep the index from being used. In order the b vertices hold 5.0,
  // 2^53 and infinity, so range(1, 2) leaves 2^53 alone.
  EXPECT_TRUE(walked("g.V().hasLabel('b').values('n').order().range(1, 2)"));
  EXPECT_TRUE(walked("g.V().hasLabel('a').order().by('n', desc).range(2, 5).values('n')"));
  // Behind a filter the source's rows are not the index's.
  EXPECT_FALSE(walked("g.V().has('w', 5).order().by('n').limit(2).id()"));
  // The line says at most 3 rows although range(1, 3) yields two: the row before the start has to
  // be kept as well, to be known as the one to skip, so the end of the range sets the bound.
  text = explain("g.V().values('n').order().by(asc).range(1, 3)");
  EXPECT_NE(std::find(text.begin(), text.end(),
                      "top_n: 'n' asc, at most 3 rows kept, read from the lowest end of the "
                      "index on 'n' while it holds numbers alone, else while the source is "
                      "read, no traversers"),
            text.end());
  // by(desc) alone orders by the value itself: no key is read, and the planner leaves
  // it to the interpreter.
  const std::string byItself = "g.V().order().by(desc).limit(2).id()";
  // Asserted so that the comparison below is known to cover a script the planner leaves alone.
  EXPECT_FALSE(accepted(byItself));
  // Run in auto mode, where the interpreter takes over. Forcing the planner would answer a script
  // it refuses with an error.
  EXPECT_EQ(outcome(byItself, "auto"), outcome(byItself, "old"));
}

// The queries Gremlin users write on the "modern" graph, each run both ways: where
// the planner takes a query it must answer as the interpreter does, value for value
// and in the same order, and where it does not the interpreter answers both.
TEST_F(PlannerDifferentialTest, ModernGraphQueriesAnswerAlikeBothWays) {
  // Loads the graph with the interpreter, so the data both roads then read does not depend on the
  // planner.
  for (const auto& script : korvane::testing::modernGraphScripts()) {
    env.values["KORVANEDB_PLANNER_MODE"] = "old";
    ASSERT_TRUE(session->run(script)) << script;
  }
  // Holds queries of both sorts, and nothing marks which are which: the loop below works out
  // acceptance for each, so a query can be added without saying which road takes it, as long as it
  // parses and normalizes.
  const char* queries[] = {
      "g.V().id()",
      "g.V().values('name')",
      "g.V().has('name','marko').out().values('name')",
      "g.V().hasLabel('person').out('knows').id()",
      "g.V().both().dedup().values('name')",
      "g.V().has('age', 29).valueMap('name', 'age')",
      "g.V().values('age').sum()",
      "g.V().order().by('age').limit(2).values('name')",
      "g.V().out().out().count()",
      "g.V().range(1, 3).id()",
      "g.V().has('id', 1).count()",
      "g.V().has('label', 'person').count()",
      "g.V().has(T.label, 'software').values('name')",
      "g.V().limit(-1).count()",
      "g.V().has('age',gt(29)).and().has('age',lt(35)).values('name')",
      "g.V().groupCount().by('age')",
      "g.V().values('name').max()",
      "g.V().has('name', gt('p')).values('name')",
      "g.V().repeat(both()).times(5).count()",
      "g.V().repeat(both()).times(3).values('age').sum()",
      "g.V().properties().dedup().count()",
      "g.V().has('name','marko').outE('knows').elementMap()",
      "g.union(inject(1), inject(2))",
      "g.V().order().by('name').values('name')",
      "g.V().hasLabel('person').order().by('age', desc).values('name')",
      "g.V().hasLabel('person').order().by('age', desc).limit(2).values('age')",
      "g.V().order().by('name', desc).range(1, 3).values('name')",
      "g.V().order().by(desc).limit(2).id()",
      "g.V().hasLabel('person').groupCount().by('age')",
      "g.V().group().by('lang').by(count())",
      "g.V().has('age', between(26, 30)).values('name')",
      "g.V().has('name', within('marko','josh')).out().values('name')",
      "g.V().both().both().dedup().values('name')",
      "g.V().repeat(out()).times(2).values('name')",
      "g.V().out().groupCount()",
      "g.V().groupCount().by(label).select(Column.keys)",
      "g.V().hasLabel('person').valueMap().select(keys).dedup()",
      "g.V().groupCount().by(label).select(keys).order(local).by(desc)",
      "g.inject(1).dateDiff(2000)",
      "g.inject([1,2], [3]).is(eq([1,2]))",
      "g.V().fold().as('a').select('a').where(eq('a'))",
      "g.V().hasLabel('person').values('age').fold().is(neq([]))",
      "g.V().groupCount().by('age').limit(local, 2)",
      "g.V().out().groupCount().tail(local, 2)",
      "g.V().values('lang').fold().dedup(local)",
      "g.V().values('name').fold()",
      "g.V().hasLabel('person').values('name').toUpper()",
      "g.V().choose(T.label).option('person', values('age')).option('software', constant('sw'))",
      "g.V().has('name','marko').out('knows').path().by('name')",
      "g.V().groupCount().by(label).unfold().select(keys)",
      "g.V().groupCount().by(label).unfold().where(select(values).is(gt(3))).select(keys)",
      "g.V().groupCount().by(label).unfold().project('k','v').by(keys).by(values)",
      "g.V().has('name','marko').properties('name').as('p').V().properties()"
      ".where(eq('p')).key()",
      "g.V().properties('lang').as('l').V().properties('lang').where(neq('l')).value()",
      "g.V().hasLabel('software').valueMap('name').with(WithOptions.tokens, WithOptions.labels)",
      "g.V().has('name','marko').out('knows').tree().by('name')",
      "g.V().values('name').fold().limit(local, 1)",
      "g.V().values('age').fold().range(local, 9, 10)",
      "g.V().hasLabel('person').values('age').fold().tail(local)",
      "g.V().dedup().by('name').by('age')",
      "g.V().valueMap().by(unfold()).by(count())",
      "g.V().has('age', P.without()).values('name')",
      "g.V().has('age', P.within()).values('name')",
      "g.V().range(2, 1).values('name')",
      "g.V().hasLabel('person').values('age').is(lte(null))",
  };
  int planned = 0;
  for (const char* script : queries) {
    auto bytecode = gremlin::parseGremlin(script);
    ASSERT_TRUE(bytecode) << script;
    // Acceptance is judged on the normalized steps, as in the top-n test above, where the random
    // test compiles the parsed steps as they are.
    auto normalized = gremlin::normalizeSteps(bytecode->steps, true);
    ASSERT_TRUE(normalized) << script;
    const bool accepted = planner::compilePlan(*normalized, 0).accepted();
    planned += accepted ? 1 : 0;
    // The planner is forced where it accepts, so it cannot hand the query over unseen. The others
    // run in auto mode, since forced they would end in an error.
    EXPECT_EQ(outcome(script, accepted ? "planner" : "auto"), outcome(script, "old")) << script;
  }
  // Guards the comparison itself: if the planner refused everything, each query would run on the
  // interpreter twice and agree with itself.
  EXPECT_GE(planned, 8);
}

// One chooser names the road of every traversal: each row's road is the one
// chooseRoad names, explain() names the same road, and the answer equals that of a
// plain variant (the same query with fold().unfold() placed so that no fast road
// takes it) run step by step.
TEST_F(PlannerDifferentialTest, EveryRoadIsNamedByTheChooserAndByExplain) {
  using query::Road;
  // Loaded by the interpreter, before the index below is registered, so the index has to cover
  // vertices that are already stored.
  for (const auto& script : korvane::testing::modernGraphScripts()) {
    env.values["KORVANEDB_PLANNER_MODE"] = "old";
    ASSERT_TRUE(session->run(script)) << script;
  }
  // This test indexes name and not age, so the rows below have conditions on an indexed key and on
  // one without an index.
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    return graph.registerIndex(txn, "vertex", "", "name");
  });
  // A paged request (page size 2): its rows sent whole, or in pages that the same
  // script resumes (where the store's scans resume after a vertex id).
  enum class Paged { kNo, kWhole, kPages };
  // One query with what is expected of it. The loop below checks the chooser, explain() and the
  // answer from the same row, so a change of road has to be entered here once.
  struct Row {
    // One of old, planner or auto: used as the environment's mode when the script runs, and turned
    // into the matching enum value for the chooser.
    const char* mode;
    const char* script;
    Road road;
    // The roads inside the interpreter, in the order interpreterRoads gives them. Empty for a row
    // with any other road, since they are looked up only when the interpreter is chosen.
    std::vector<Road> within;
    // Null skips the comparison with a plain variant. A paged row must have one, or its assertion
    // fails.
    const char* plain;
    // Last and with a default, so that unpaged rows can leave it out.
    Paged paged = Paged::kNo;
  };
  // fold().unfold() gathers the elements into one list and spreads them again in the same order,
  // so it changes no answer but breaks the step pattern a fast road looks for. It has to stand
  // where that pattern would begin: right after g.V() to keep a filter or top-n off its road, but
  // after out().out() to keep a count from being joined with the walk.
  const Row rows[] = {
      {"auto",
       "g.V().has('name','marko').out().values('name')",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().has('name','marko').out().values('name')"},
      {"auto",
       "g.V().hasLabel('person').order().by('age', desc).limit(2).values('age')",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().hasLabel('person').order().by('age', desc).limit(2).values('age')"},
      {"auto",
       "g.V().values('age').order().range(1, 3)",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().values('age').order().range(1, 3)"},
      {"planner", "g.V().out().fold()", Road::kRefused, {}, nullptr},
      {"auto",
       "g.E().hasLabel('knows').count()",
       Road::kShortcut,
       {},
       "g.E().fold().unfold().hasLabel('knows').count()"},
      {"old", "g.V().count()", Road::kShortcut, {}, "g.V().fold().unfold().count()"},
      {"auto",
       "g.V().values('age').mean()",
       Road::kShortcut,
       {},
       "g.V().fold().unfold().values('age').mean()"},
      {"auto",
       "g.V().hasLabel('person').groupCount().by('age')",
       Road::kGroupCountPass,
       {},
       "g.V().fold().unfold().hasLabel('person').groupCount().by('age')"},
      {"auto",
       "g.V().group().by('lang').by(count())",
       Road::kGroupCountPass,
       {},
       "g.V().fold().unfold().group().by('lang').by(count())"},
      {"old",
       "g.V().values('name')",
       Road::kInterpreter,
       {Road::kScan},
       "g.V().fold().unfold().values('name')"},
      {"old",
       "g.V().limit(2).values('name')",
       Road::kInterpreter,
       {Road::kScan},
       "g.V().fold().unfold().limit(2).values('name')"},
      {"old", "g.V(1, 3, 999).values('name')", Road::kInterpreter, {Road::kIdLookup}, nullptr},
      {"old",
       "g.V().hasLabel('software').values('name')",
       Road::kInterpreter,
       {Road::kLabelScan},
       "g.V().fold().unfold().hasLabel('software').values('name')"},
      {"old",
       "g.V().has('name', 'josh').values('age')",
       Road::kInterpreter,
       {Road::kSingleCondition},
       "g.V().fold().unfold().has('name', 'josh').values('age')"},
      {"old",
       "g.V().hasLabel('person').has('age', gt(28)).values('name')",
       Road::kInterpreter,
       {Road::kMultiCondition},
       "g.V().fold().unfold().hasLabel('person').has('age', gt(28)).values('name')"},
      {"old",
       "g.V().has('name', 'lop').has('lang', 'java').values('name')",
       Road::kInterpreter,
       {Road::kMultiCondition},
       "g.V().fold().unfold().has('name', 'lop').has('lang', 'java').values('name')"},
      {"old",
       "g.V().has('age', gt(28)).count()",
       Road::kInterpreter,
       {Road::kSingleCondition, Road::kSourceCount},
       "g.V().fold().unfold().has('age', gt(28)).count()"},
      {"old",
       "g.V().hasLabel('person').count()",
       Road::kInterpreter,
       {Road::kLabelScan, Road::kSourceCount},
       "g.V().fold().unfold().hasLabel('person').count()"},
      {"old",
       "g.V().out().out().count()",
       Road::kInterpreter,
       {Road::kScan, Road::kIdWalkCount},
       "g.V().out().out().fold().unfold().count()"},
      {"old",
       "g.V().has('name', 'marko').both().dedup().count()",
       Road::kInterpreter,
       {Road::kSingleCondition, Road::kIdWalkCount},
       "g.V().fold().unfold().has('name', 'marko').both().dedup().fold().unfold().count()"},
      {"old",
       "g.V().out('knows').values('age').sum()",
       Road::kInterpreter,
       {Road::kScan, Road::kIdWalkAggregate},
       "g.V().out('knows').fold().unfold().values('age').sum()"},
      {"old",
       "g.V().repeat(both()).times(3).count()",
       Road::kInterpreter,
       {Road::kScan, Road::kUnrolledRepeatCount},
       "g.V().repeat(both()).times(3).fold().unfold().count()"},
      {"old",
       "g.V().repeat(out()).times(1).out().dedup().count()",
       Road::kInterpreter,
       {Road::kScan, Road::kUnrolledRepeatCount},
       "g.V().repeat(out()).times(1).out().dedup().fold().unfold().count()"},
      {"old",
       "g.V().repeat(out()).until(outE().count().is(0)).count()",
       Road::kInterpreter,
       {Road::kScan},
       nullptr},
      {"auto", "g.V().count().explain()", Road::kExplain, {}, nullptr},
      {"auto",
       "g.V().order().by('age').limit(2)",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().order().by('age').limit(2)"},
      {"auto",
       "g.V().hasLabel('person').order().by('age', desc).range(1, 3)",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().hasLabel('person').order().by('age', desc).range(1, 3)"},
      // Paged requests take the roads unpaged ones take.
      {"auto",
       "g.V().hasLabel('person').values('name')",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().hasLabel('person').values('name')",
       Paged::kPages},
      {"auto", "g.V().id()", Road::kPlanner, {}, "g.V().fold().unfold().id()", Paged::kPages},
      {"planner",
       "g.V().dedup().id()",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().dedup().id()",
       Paged::kPages},
      {"auto",
       "g.V().hasLabel('person').has('age', gt(27)).valueMap('name', 'age')",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().hasLabel('person').has('age', gt(27)).valueMap('name', 'age')",
       Paged::kPages},
      {"auto",
       "g.V().has('name', gt('j')).values('name')",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().has('name', gt('j')).values('name')",
       Paged::kPages},
      {"auto",
       "g.V().hasLabel('person').order().by('age', desc).limit(2).values('age')",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().hasLabel('person').order().by('age', desc).limit(2).values('age')",
       Paged::kWhole},
      {"auto",
       "g.V().hasLabel('person').order().by('age', desc).range(1, 3).values('name')",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().hasLabel('person').order().by('age', desc).range(1, 3)"
       ".values('name')",
       Paged::kWhole},
      {"auto",
       "g.V().hasLabel('person').order().by('age', desc).limit(3)",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().hasLabel('person').order().by('age', desc).limit(3)",
       Paged::kWhole},
      {"auto",
       "g.V().values('age').order().by(desc).range(0, 3)",
       Road::kPlannerTopN,
       {},
       "g.V().fold().unfold().values('age').order().by(desc).range(0, 3)",
       Paged::kWhole},
      {"auto",
       "g.V().out().values('name')",
       Road::kPlanner,
       {},
       "g.V().out().fold().unfold().values('name')",
       Paged::kWhole},
      {"auto",
       "g.V().limit(3).values('name')",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().limit(3).values('name')",
       Paged::kWhole},
      {"auto",
       "g.V().has('age', gt(28)).count()",
       Road::kPlanner,
       {},
       "g.V().fold().unfold().has('age', gt(28)).count()",
       Paged::kWhole},
      {"auto",
       "g.V().hasLabel('person').groupCount().by('age')",
       Road::kGroupCountPass,
       {},
       "g.V().fold().unfold().hasLabel('person').groupCount().by('age')",
       Paged::kWhole},
      {"auto",
       "g.V().hasLabel('person')",
       Road::kInterpreter,
       {Road::kLabelScan},
       "g.V().fold().unfold().hasLabel('person')",
       Paged::kPages},
      {"auto",
       "g.V().hasLabel('person').has('name', gt('j'))",
       Road::kInterpreter,
       {Road::kMultiCondition},
       "g.V().fold().unfold().hasLabel('person').has('name', gt('j'))",
       Paged::kPages},
  };
  // Any word other than old and planner counts as auto.
  auto modeOf = [](std::string_view mode) {
    if (mode == "old") return exec::PlannerMode::kLegacy;
    return mode == "planner" ? exec::PlannerMode::kForcePlanner : exec::PlannerMode::kAuto;
  };
  // Asks the chooser directly, without running the script, and gives the road with the roads
  // inside the interpreter. The options are set by hand here, so they have to say the same as the
  // environment the session reads in the runs below.
  auto chosen = [&](const char* script, std::string_view mode, bool paged = false) {
    auto bytecode = gremlin::parseGremlin(script);
    EXPECT_TRUE(bytecode) << script;
    // A failed parse is recorded above and an empty step list compiled in its place, so a bad row
    // does not read through a missing result.
    auto compiled = exec::compileTopLevel(bytecode ? bytecode->steps : values::StepList{});
    EXPECT_TRUE(compiled) << script;
    exec::InterpretOptions options;
    options.plannerMode = modeOf(mode);
    // Declared outside the condition because the options keep its address until the road is
    // chosen. A set pointer is what marks the request as paged.
    exec::PagingBookmark bookmark;
    if (paged) options.pagingBookmark = &bookmark;
    // The same page size as the environment gets below, so the chooser is asked about the request
    // that is really run.
    options.pageSize = 2;
    // Returned before the compiled script is used. The failed expectation above has already marked
    // the test, so matching a row that expects a refusal by chance hides nothing.
    if (!compiled) return std::pair(Road::kRefused, std::vector<Road>{});
    const query::RoadChoice choice = query::chooseRoad(options, **compiled);
    std::vector<Road> within;
    if (choice.road == Road::kInterpreter) within = query::interpreterRoads(**compiled);
    return std::pair(choice.road, within);
  };
  // Joins the names with a space after each, so two lists compare as text and a mismatch prints
  // road names. An empty list gives an empty text.
  auto names = [](const std::vector<Road>& roads) {
    std::string text;
    for (Road road : roads) text += std::string(query::roadName(road)) + " ";
    return text;
  };
  // Like the explain helper of the top-n test, but with the mode and paging of the row, and
  // without a check for fallback lines, since many rows here belong to the interpreter.
  auto explained = [&](const std::string& script, const char* mode, bool paged) {
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    std::vector<std::string> text;
    session->paging = paged;
    auto lines = session->run(script + ".explain()");
    // Reset before the result is looked at, so the early return below cannot leave paging on for
    // the next run.
    session->paging = false;
    EXPECT_TRUE(lines) << script;
    if (!lines || lines->size() != 1u) return text;
    for (const auto& line : (*lines)[0].get<values::ValueKind::kList>().items) {
      text.push_back(line.asString());
    }
    return text;
  };
  auto anyStarts = [](const std::vector<std::string>& lines, std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  };
  // Decides two expectations below: whether a kPages row really pauses, and whether its rows can
  // be compared in order.
  const bool scansResume = service().graph().layout() == storage::StorageLayout::kLayoutB;
  env.values["KORVANEDB_PAGE_SIZE"] = "2";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + row.script);
    const bool paged = row.paged != Paged::kNo;
    const auto [road, within] = chosen(row.script, row.mode, paged);
    // Names are compared instead of enum values, so a failure prints both roads in words.
    EXPECT_EQ(query::roadName(road), query::roadName(row.road));
    EXPECT_EQ(names(within), names(row.within));
    // This script already ends in explain(), and the code below would append a second one, so only
    // the chooser's answer is checked.
    if (row.road == Road::kExplain) continue;

    const std::vector<std::string> lines = explained(row.script, row.mode, paged);
    // The two planner roads share the engine line and the paging lines and differ in the top_n
    // line, so both count as planned here.
    const bool planned = row.road == Road::kPlanner || row.road == Road::kPlannerTopN;
    const bool shortcut = row.road == Road::kShortcut || row.road == Road::kGroupCountPass;
    EXPECT_EQ(anyStarts(lines, "engine: planner"), planned);
    // A refused script is also expected to be reported under the legacy engine, since everything
    // outside the two planner roads falls here.
    EXPECT_EQ(anyStarts(lines, "engine: legacy"), !planned);
    EXPECT_EQ(anyStarts(lines, "top_n: "), row.road == Road::kPlannerTopN);
    EXPECT_EQ(anyStarts(lines, "shortcut: "), shortcut);
    EXPECT_EQ(anyStarts(lines, "shortcut: group_count_by_key"), row.road == Road::kGroupCountPass);
    // Asked of the plan and not of the store: a kPages row must show this line on either layout,
    // even where the run itself then sends everything whole.
    EXPECT_EQ(anyStarts(lines, "paging: a page ends"), planned && row.paged == Paged::kPages);
    // A row sent whole by the planner must still have a paging line, just not the one about where
    // a page ends. Paged rows on other roads must have none.
    EXPECT_EQ(anyStarts(lines, "paging: "), planned && paged);

    if (paged) {
      // Across the page boundaries the pages hold the plain road's rows, in its order
      // (a store whose scans cannot resume sends them whole, an index's hits then in
      // the index's order).
      int pauses = 0;
      const std::string pages = pagedOutcome(row.script, row.mode, pauses);
      // Checks both directions: a kWhole row must not pause at all, and a kPages row must pause at
      // least once where scans resume.
      EXPECT_EQ(pauses > 0, row.paged == Paged::kPages && scansResume);
      // Checked before use, as the calls below build a string view from this pointer.
      ASSERT_NE(row.plain, nullptr);
      if (scansResume) {
        EXPECT_EQ(pages, outcome(row.plain, "old")) << row.plain;
      } else {
        EXPECT_EQ(sortedRows(pages), sortedRows(outcome(row.plain, "old"))) << row.plain;
      }
    }

    if (row.road == Road::kRefused) {
      // With the planner forced, a script it cannot run ends in this error and is not passed on to
      // the interpreter.
      EXPECT_EQ(outcome(row.script, row.mode), "error PlannerOperatorUnsupported");
      continue;
    }
    // Rows without a variant have had their road and their explain lines checked by now, and
    // nothing is left to compare.
    if (row.plain == nullptr) continue;
    // The plain variant takes no fast road: the interpreter reads every element and
    // runs each step.
    const auto [plainRoad, plainWithin] = chosen(row.plain, "old");
    // The variant is held to the chooser as well. If a fast road learned to see through
    // fold().unfold(), the comparison below would set that road against itself, and this line
    // fails first.
    EXPECT_EQ(query::roadName(plainRoad), query::roadName(Road::kInterpreter)) << row.plain;
    const std::string plainNames = names(plainWithin);
    // Reading the source by a full scan is the one inner road a variant may use; an index, label
    // or walk road in the list means it is no longer plain.
    EXPECT_TRUE(plainNames.empty() || plainNames == names({Road::kScan})) << row.plain;
    if (paged) {
      // Unpaged, an index gives its hits in its own order: the same rows.
      EXPECT_EQ(sortedRows(outcome(row.script, row.mode)), sortedRows(outcome(row.plain, "old")))
          << row.plain;
    } else {
      // Unpaged rows must match in order too, not just in content.
      EXPECT_EQ(outcome(row.script, row.mode), outcome(row.plain, "old")) << row.plain;
    }
  }
}

}  // namespace
}  // namespace korvane::planner::testing
