// union, coalesce, optional, choose, branch and match.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class BranchStepsTest : public ModernFixture {};

struct Case {
  const char* script;
  Texts expected;
};

TEST_F(BranchStepsTest, UnionCoalesceOptional) {
  // Each input's results branch by branch, in argument order.
  EXPECT_EQ(ordered("g.inject(1, 2).union(constant('a'), identity(), __.constant('b'))"),
            (Texts{"a", "1", "b", "a", "2", "b"}));
  const Case cases[] = {
      {"g.V().has('name','marko').union(out('knows'), out('created')).values('name')",
       {"josh", "lop", "vadas"}},
      {"g.V().union()", {}},
      {"g.V().coalesce(out('knows').values('name'), constant('none'))",
       {"josh", "none", "none", "none", "none", "none", "vadas"}},
      {"g.V().has('name','lop').coalesce(__.out(), __.constant('none'))", {"none"}},
      {"g.V().has('name','vadas').optional(out()).values('name')", {"vadas"}},
      {"g.V().has('name','marko').optional(out('knows')).values('name')", {"josh", "vadas"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
  // The first branch runs before any later one is considered.
  EXPECT_EQ(runError("g.inject(1).coalesce(fail(), constant(1))"), Error::GremlinFail);
  EXPECT_EQ(runError("g.inject(1).union(eq(3))"), Error::UnrecognizedGremlinStep);
}

TEST_F(BranchStepsTest, ChooseWithAConditionOrOptions) {
  const Case cases[] = {
      {"g.V().choose(hasLabel('person'), values('age'), values('lang'))",
       {"27", "29", "32", "35", "java", "java"}},
      {"g.V().choose(__.has('age'), constant('p'), constant('s'))", {"p", "p", "p", "p", "s", "s"}},
      {"g.inject(1, 5).choose(gt(3), constant('big'), constant('small'))", {"big", "small"}},
      // Without an else branch a false condition passes the traverser on.
      {"g.V().choose(has('lang'), constant('sw')).count()", {"6"}},
      {"g.V().hasLabel('person').choose(values('age'))"
       ".option(29, constant('m')).option(32, constant('j')).option(none, constant('other'))",
       {"j", "m", "other", "other"}},
      {"g.V().hasLabel('person').choose(values('age'))"
       ".option(gt(30), constant('old')).option(Pick.none, constant('young'))",
       {"old", "old", "young", "young"}},
      // Integers and doubles of one value are one key.
      {"g.V().has('name','marko').choose(values('age')).option(29.0, constant('m'))", {"m"}},
      // No matching option and no none branch: the traverser passes on.
      {"g.V().hasLabel('person').choose(values('age')).option(29, constant('m')).count()", {"4"}},
      {"g.V().has('name','marko').branch(values('name'))"
       ".option('marko', constant('a')).option(Pick.any, constant('b'))",
       {"a", "b"}},
      // branch() with no match and no none branch: only the any branch.
      {"g.V().has('name','vadas').branch(values('name'))"
       ".option('marko', constant('a')).option(Pick.any, constant('b')).count()",
       {"1"}},
      {"g.V().branch(label()).option('person', values('name')).option('software', values('lang'))",
       {"java", "java", "josh", "marko", "peter", "vadas"}},
      {"g.V().branch(label()).option('person', values('name'))",
       {"josh", "marko", "peter", "vadas"}},
      {"g.V().choose()", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
  EXPECT_EQ(runError("g.V().choose(values('age')).option(Pick.some, constant(1))"),
            Error::UnsupportedGremlinArgument);
  // choose() picks one branch: Pick.any, every branch, is branch()'s alone.
  EXPECT_EQ(runError("g.V().choose(values('age')).option(Pick.any, constant(1))"),
            Error::UnsupportedGremlinArgument);
}

TEST_F(BranchStepsTest, MatchBindsEveryPattern) {
  const Case cases[] = {
      {"g.V().match(__.as('a').out('created').as('b'), __.as('b').has('name','lop'))"
       ".select('a').by('name')",
       {"josh", "marko", "peter"}},
      // The root is the start label no pattern ends in, whatever the order.
      {"g.V().match(__.as('b').in('knows').as('c'), __.as('a').out('created').as('b'))"
       ".select('a','c').by('name')",
       {}},
      {"g.V().match(__.as('a').out('knows').as('b'), __.as('b').out('created').as('c'),"
       " __.as('a').out('created').as('c')).select('a','b','c').by('name')",
       {"{a: marko, b: josh, c: lop}"}},
      {"g.V().has('name','marko').match(__.as('a').out('knows').as('b'))"
       ".select('b').values('name')",
       {"josh", "vadas"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;

  std::string many = "g.V().match(";
  for (int i = 0; i < 65; ++i) {
    many += (i ? ", " : "") + std::string("__.as('a").append(std::to_string(i)) + "').out()";
  }
  many += ")";
  EXPECT_EQ(runError(many), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.V().match(__.as('a').out().as('b'), 5)"),
            Error::UnsupportedGremlinArgument);
  // A pattern whose start is never bound.
  EXPECT_EQ(runError("g.V().match(__.as('a').out().as('b'), __.as('x').out().as('y'))"),
            Error::UnsupportedGremlinArgument);
}

}  // namespace
}  // namespace korvane::query::testing
