// Filters, loops, labels, projections, branching, child-traversal map steps and math,
// queried through the tesk console against a real korvanedb server holding the
// "modern" graph.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "e2e/server_process.h"
#include "support/modern_graph.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

using Results = std::vector<std::string>;

// The results tesk printed, one per "[n] " record, each on one line: continuation
// lines of a map or list are joined with single spaces.
Results records(const std::string& err) {
  Results out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("[") && line.find("] ") != std::string::npos) {
      out.push_back(line.substr(line.find("] ") + 2));
      continue;
    }
    std::size_t text = line.find_first_not_of(' ');
    if (out.empty() || text == std::string::npos) continue;
    out.back() += " " + line.substr(text);
  }
  return out;
}

class BranchingStepsTeskTest : public ServerFixture {
 protected:
  void SetUp() override {
    if (!findTesk()) GTEST_SKIP() << "no --tesk=<path> given";
    ASSERT_NO_FATAL_FAILURE(startServer({"--no-socket"}));
    for (const auto& script : korvane::testing::modernGraphScripts()) {
      auto run = tesk(script);
      ASSERT_EQ(run.status, 0) << script << "\n" << run.err;
    }
  }

  testing::ProgramRun tesk(const std::string& script) {
    return testing::runProgram(tesk_,
                               {"--remote", "tcp://127.0.0.1:" + std::to_string(port_), script},
                               {.input = "", .environment = {"HOME=" + dir_.path().string()}});
  }

  Results ordered(const std::string& script) {
    auto run = tesk(script);
    EXPECT_EQ(run.status, 0) << script << "\n" << run.err;
    return records(run.err);
  }

  Results sorted(const std::string& script) {
    Results out = ordered(script);
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct Query {
  const char* script;
  Results expected;
  // The results come in a defined order.
  bool inOrder = false;
};

TEST_F(BranchingStepsTeskTest, TypicalQueriesGiveGremlinsResults) {
  const Query queries[] = {
      // Filters and dedup.
      {"g.V().where(out('created').count().is(gt(1))).values('name')", {"\"josh\""}},
      {"g.V().filter(out('created')).values('name')", {"\"josh\"", "\"marko\"", "\"peter\""}},
      {"g.V().not(out()).values('name')", {"\"lop\"", "\"ripple\"", "\"vadas\""}},
      {"g.V().and(out('knows'), has('age', lt(30))).values('name')", {"\"marko\""}},
      {"g.V().or(has('lang'), has('age', gt(34))).values('name')",
       {"\"lop\"", "\"peter\"", "\"ripple\""}},
      {"g.V().has('name','marko').as('a').out('knows').where(gt('a')).by('age').values('name')",
       {"\"josh\""}},
      {"g.V().as('a').out('created').in('created').where(neq('a')).dedup().count()", {"3"}},
      {"g.V().dedup().by(label).count()", {"2"}},
      {"g.V().out().dedup().values('name')", {"\"josh\"", "\"lop\"", "\"ripple\"", "\"vadas\""}},
      {"g.inject([1,2],[1,2],[2,1]).dedup().count()", {"2"}},
      // Loops.
      {"g.V().repeat(out()).times(2).values('name')", {"\"lop\"", "\"ripple\""}},
      {"g.V().has('name','marko').repeat(out()).until(hasLabel('software')).values('name')",
       {"\"lop\"", "\"lop\"", "\"ripple\""}},
      {"g.V().has('name','marko').until(hasLabel('person')).repeat(out()).values('name')",
       {"\"marko\""}},
      {"g.V().has('name','marko').emit().repeat(out()).times(2).values('name')",
       {"\"josh\"", "\"lop\"", "\"lop\"", "\"marko\"", "\"ripple\"", "\"vadas\""}},
      {"g.V().has('name','marko').repeat(out()).emit().times(2).values('name')",
       {"\"josh\"", "\"lop\"", "\"lop\"", "\"ripple\"", "\"vadas\""}},
      {"g.V().has('name','marko').repeat(out()).until(loops().is(2)).values('name')",
       {"\"lop\"", "\"ripple\""}},
      {"g.V().repeat(out()).times(2).dedup().count()", {"2"}},
      {"g.V().has('name','marko').repeat('a', out()).until(loops('a').is(2)).values('name')",
       {"\"lop\"", "\"ripple\""}},
      {"g.V().has('name','marko').repeat('a', out().repeat('b', out())"
       ".until(loops('a').is(0))).times(1).values('name')",
       {"\"lop\"", "\"ripple\""}},
      // Who, as many created-hops from peter as they are knows-hops from vadas.
      {"g.V().has('name','peter').repeat('a', both('created').simplePath())"
       ".until(repeat('b', both('knows')).until(loops('b').as('b').where(loops('a').as('b')))"
       ".has('name','vadas')).values('name')",
       {"\"josh\""}},
      // Labels, select and projections.
      {"g.V().as('a').out('created').as('b').select('a','b').by('name')",
       {"{ \"a\": \"josh\", \"b\": \"lop\" }", "{ \"a\": \"josh\", \"b\": \"ripple\" }",
        "{ \"a\": \"marko\", \"b\": \"lop\" }", "{ \"a\": \"peter\", \"b\": \"lop\" }"}},
      {"g.V().has('name','marko').as('a').out('knows').select('a').values('name')",
       {"\"marko\"", "\"marko\""}},
      {"g.V().project('n','c').by('name').by(outE().count())",
       {"{ \"n\": \"josh\", \"c\": 2 }", "{ \"n\": \"lop\", \"c\": 0 }",
        "{ \"n\": \"marko\", \"c\": 3 }", "{ \"n\": \"peter\", \"c\": 1 }",
        "{ \"n\": \"ripple\", \"c\": 0 }", "{ \"n\": \"vadas\", \"c\": 0 }"}},
      {"g.V().has('name','lop').project('n','age').by('name').by('age')", {"{ \"n\": \"lop\" }"}},
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select('a')", {"29"}},
      {"g.inject(['x','y']).index()", {"[ [ \"x\", 0 ], [ \"y\", 1 ] ]"}},
      {"g.inject(1,2,3).math('_ * 2')", {"2", "4", "6"}, true},
      {"g.V().has('name','marko').as('a').out('knows').as('b').math('a + b').by('age')",
       {"56", "61"}},
      {"g.inject(7).math('_ % 4 + 0.5')", {"3.5"}},
      {"g.inject(1).sack(sum).sack(sum).sack()", {"2"}},
      // Branching.
      {"g.V().choose(hasLabel('person'), values('age'), values('lang'))",
       {"\"java\"", "\"java\"", "27", "29", "32", "35"}},
      {"g.V().coalesce(out('knows').values('name'), constant('none'))",
       {"\"josh\"", "\"none\"", "\"none\"", "\"none\"", "\"none\"", "\"none\"", "\"vadas\""}},
      {"g.V().coalesce(outE('knows'), constant('none')).count()", {"7"}},
      {"g.inject(1).union(constant('a'), constant('b'))", {"\"a\"", "\"b\""}, true},
      {"g.V().has('name','marko').union(out('knows'), out('created')).values('name')",
       {"\"josh\"", "\"lop\"", "\"vadas\""}},
      {"g.V().has('name','vadas').optional(out()).values('name')", {"\"vadas\""}},
      {"g.V().hasLabel('person').choose(values('age')).option(29, constant('m'))"
       ".option(Pick.none, constant('x'))",
       {"\"m\"", "\"x\"", "\"x\"", "\"x\""}},
      {"g.V().branch(label()).option('person', values('age')).option('software', "
       "values('lang'))",
       {"\"java\"", "\"java\"", "27", "29", "32", "35"}},
      {"g.V().has('name','josh').choose(values('name')).option('josh', constant(1))"
       ".option(Pick.any, constant(2))",
       {"1", "2"}},
      {"g.V().match(__.as('a').out('created').as('b'), __.as('b').has('name','lop'))"
       ".select('a').by('name')",
       {"\"josh\"", "\"marko\"", "\"peter\""}},
      // Child-traversal map steps.
      {"g.V().local(outE().fold()).count()", {"6"}},
      {"g.V().hasLabel('person').local(out().count())", {"0", "1", "2", "3"}},
      {"g.V().has('name','marko').map(out().count())", {"3"}},
      {"g.V().has('name','marko').flatMap(out('knows')).values('name')", {"\"josh\"", "\"vadas\""}},
      {"g.V().sideEffect(out()).count()", {"6"}},
  };
  for (const auto& q : queries) {
    Results got = q.inOrder ? ordered(q.script) : sorted(q.script);
    EXPECT_EQ(got, q.expected) << q.script;
  }
}

TEST_F(BranchingStepsTeskTest, BadInputGetsANamedError) {
  const std::pair<const char*, const char*> cases[] = {
      {"g.inject(1).math('1 2')", "MathSyntaxError"},
      {"g.V().select()", "UnsupportedGremlinArgument"},
      {"g.V().choose(values('age')).option(Pick.every, constant(1))", "UnsupportedGremlinArgument"},
      {"g.V().repeat(out()).times(2).times(3)", "UnsupportedGremlinArgument"},
      {"g.V().repeat('a', out()).until(loops('b').is(1))", "UndefinedLoopName"},
      {"g.V().sideEffect(fail())", "GremlinFail"},
  };
  for (const auto& [script, error] : cases) {
    auto run = tesk(script);
    EXPECT_EQ(run.status, 1) << script;
    EXPECT_NE(run.err.find(error), std::string::npos) << script << "\n" << run.err;
  }
  std::string many = "g.V().match(";
  for (int i = 0; i < 65; ++i) many += std::string(i ? ", " : "") + "__.as('a').out()";
  many += ")";
  auto run = tesk(many);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("UnsupportedGremlinArgument"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvane::e2e
