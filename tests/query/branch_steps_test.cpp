// union, coalesce, optional, choose, branch and match.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class BranchStepsTest : public ModernFixture {};

TEST_F(BranchStepsTest, UnionCoalesceOptional) {
  // Each input's results branch by branch, in argument order.
  EXPECT_EQ(ordered("g.inject(1, 2).union(constant('a'), identity(), __.constant('b'))"),
            (Texts{"a", "1", "b", "a", "2", "b"}));
  expectCases(anyOrder({
      {"g.V().has('name','marko').union(out('knows'), out('created')).values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().union()", ""},
      {"g.V().coalesce(out('knows').values('name'), constant('none'))",
       "'josh' | 'none' | 'none' | 'none' | 'none' | 'none' | 'vadas'"},
      {"g.V().has('name','lop').coalesce(__.out(), __.constant('none'))", "'none'"},
      {"g.V().has('name','vadas').optional(out()).values('name')", "'vadas'"},
      {"g.V().has('name','marko').optional(out('knows')).values('name')", "'josh' | 'vadas'"},
  }));
  // The first branch runs before any later one is considered.
  EXPECT_EQ(runError("g.inject(1).coalesce(fail(), constant(1))"), Error::GremlinFail);
  EXPECT_EQ(runError("g.inject(1).union(eq(3))"), Error::UnrecognizedGremlinStep);
}

TEST_F(BranchStepsTest, ChooseWithAConditionOrOptions) {
  expectCases(anyOrder({
      {"g.V().choose(hasLabel('person'), values('age'), values('lang'))",
       "'java' | 'java' | 27L | 29L | 32L | 35L"},
      {"g.V().choose(__.has('age'), constant('p'), constant('s'))",
       "'p' | 'p' | 'p' | 'p' | 's' | 's'"},
      {"g.inject(1, 5).choose(gt(3), constant('big'), constant('small'))", "'big' | 'small'"},
      // Without an else branch a false condition passes the traverser on.
      {"g.V().choose(has('lang'), constant('sw')).count()", "6L"},
      {"g.V().hasLabel('person').choose(values('age'))"
       ".option(29, constant('m')).option(32, constant('j')).option(none, constant('other'))",
       "'j' | 'm' | 'other' | 'other'"},
      {"g.V().hasLabel('person').choose(values('age'))"
       ".option(gt(30), constant('old')).option(Pick.none, constant('young'))",
       "'old' | 'old' | 'young' | 'young'"},
      // Integers and doubles of one value are one key.
      {"g.V().has('name','marko').choose(values('age')).option(29.0, constant('m'))", "'m'"},
      // No matching option and no none branch: the traverser passes on.
      {"g.V().hasLabel('person').choose(values('age')).option(29, constant('m')).count()", "4L"},
      {"g.V().has('name','marko').branch(values('name'))"
       ".option('marko', constant('a')).option(Pick.any, constant('b'))",
       "'a' | 'b'"},
      // branch() with no match and no none branch: only the any branch.
      {"g.V().has('name','vadas').branch(values('name'))"
       ".option('marko', constant('a')).option(Pick.any, constant('b')).count()",
       "1L"},
      {"g.V().branch(label()).option('person', values('name')).option('software', values('lang'))",
       "'java' | 'java' | 'josh' | 'marko' | 'peter' | 'vadas'"},
      {"g.V().branch(label()).option('person', values('name'))",
       "'josh' | 'marko' | 'peter' | 'vadas'"},
      {"g.V().choose()", ""},
  }));
  EXPECT_EQ(runError("g.V().choose(values('age')).option(Pick.some, constant(1))"),
            Error::UnsupportedGremlinArgument);
  // choose() picks one branch: Pick.any, every branch, is branch()'s alone.
  EXPECT_EQ(runError("g.V().choose(values('age')).option(Pick.any, constant(1))"),
            Error::UnsupportedGremlinArgument);
}

TEST_F(BranchStepsTest, MatchBindsEveryPattern) {
  expectCases(anyOrder({
      {"g.V().match(__.as('a').out('created').as('b'), __.as('b').has('name','lop'))"
       ".select('a').by('name')",
       "'josh' | 'marko' | 'peter'"},
      // The root is the start label no pattern ends in, whatever the order.
      {"g.V().match(__.as('b').in('knows').as('c'), __.as('a').out('created').as('b'))"
       ".select('a','c').by('name')",
       ""},
      {"g.V().match(__.as('a').out('knows').as('b'), __.as('b').out('created').as('c'),"
       " __.as('a').out('created').as('c')).select('a','b','c').by('name')",
       "{a: 'marko', b: 'josh', c: 'lop'}"},
      {"g.V().has('name','marko').match(__.as('a').out('knows').as('b'))"
       ".select('b').values('name')",
       "'josh' | 'vadas'"},
  }));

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

// Patterns may be and() (its children join the match), or() (each child that holds
// gives its own solution), not() and where() (filters that wait for the labels they
// read), a nested match(), or end in a filter of their own; answers as Gremlin's.
TEST_F(BranchStepsTest, MatchTakesConnectivesFiltersAndNestedMatches) {
  expectCases(anyOrder({
      {"g.V().match(__.as('a').out('knows').as('b'),"
       " __.and(__.as('a').out('created').as('c'), __.as('b').out('created').as('c'),"
       " __.and(__.as('b').out('created').count().as('d'),"
       " __.as('a').out('knows').count().as('d')))).select('a','b','c').by('name')",
       "{a: 'marko', b: 'josh', c: 'lop'}"},
      {"g.V().match(__.as('a').out('knows').as('b'),"
       " __.and(__.as('b').out('created').count().as('d'),"
       " __.as('a').out('knows').count().as('d'))).select('d')",
       "2L"},
      {"g.V().match(__.where('a', P.neq('c')), __.as('a').out('created').as('b'),"
       " __.or(__.as('a').out('knows').has('name','vadas'),"
       " __.as('a').in('knows').and().as('a').has(T.label,'person')),"
       " __.as('b').in('created').as('c'), __.as('b').in('created').count().is(P.gt(1)))"
       ".select('a','b','c').by('name')",
       "{a: 'josh', b: 'lop', c: 'marko'} | {a: 'josh', b: 'lop', c: 'peter'} | {a: 'marko', b: "
       "'lop', c: 'josh'} | {a: 'marko', b: 'lop', c: 'peter'}"},
      // A pattern that ends in a filter of its own binds nothing.
      {"g.V().match(__.as('a').out('created').as('b'), __.as('b').in('created').count().is(gt(1)))"
       ".select('a','b').by('name')",
       "{a: 'josh', b: 'lop'} | {a: 'marko', b: 'lop'} | {a: 'peter', b: 'lop'}"},
      {"g.V().match(__.as('a').out().as('b'), __.not(__.as('a').out('created').as('b')))"
       ".select('a','b').by('name')",
       "{a: 'marko', b: 'josh'} | {a: 'marko', b: 'vadas'}"},
      {"g.V().match(__.as('a').out('created').has('name','lop').as('b'),"
       " __.as('b').in('created').has('age',29).as('c'),"
       " __.as('c').where(__.repeat(__.out()).times(2))).select('a','b','c').by('name')",
       "{a: 'josh', b: 'lop', c: 'marko'} | {a: 'marko', b: 'lop', c: 'marko'} | {a: 'peter', b: "
       "'lop', c: 'marko'}"},
      {"g.V().match(__.as('a').outE('created').order().by('weight', desc).limit(1).inV().as('b'),"
       " __.as('b').has('lang','java')).select('a','b').by('name')",
       "{a: 'josh', b: 'ripple'} | {a: 'marko', b: 'lop'} | {a: 'peter', b: 'lop'}"},
      {"g.V().match(__.as('a').out('knows').as('b'),"
       " __.as('b').out('created').has('name','lop'),"
       " __.as('b').match(__.as('b').out('created').as('d'),"
       " __.as('d').in('created').as('c')).select('c').as('c')).select('a','b','c').by('name')",
       "{a: 'marko', b: 'josh', c: 'josh'} | {a: 'marko', b: 'josh', c: 'josh'} | {a: 'marko', b: "
       "'josh', c: 'marko'} | {a: 'marko', b: 'josh', c: 'peter'}"},
      {"g.V().match(__.where(__.and(__.as('a').out('created').as('b'),"
       " __.as('b').in('created').count().is(eq(3)))),"
       " __.as('a').both().as('b'), __.where(__.as('b').in())).select('a','b').by('name')",
       "{a: 'josh', b: 'lop'} | {a: 'marko', b: 'lop'} | {a: 'peter', b: 'lop'}"},
      {"g.V().as('a').out().as('b').match(__.as('a').out().count().as('c'),"
       " __.or(__.as('a').out('knows').as('b'),"
       " __.as('b').in().count().as('c').and().as('c').is(gt(2))))"
       ".select('a','b').by('name')",
       "{a: 'marko', b: 'josh'} | {a: 'marko', b: 'lop'} | {a: 'marko', b: 'vadas'}"},
      {"g.V().as('a').out().as('b')"
       ".match(__.as('a').out().count().as('c'), __.as('b').in().count().as('c'))"
       ".select('a','b','c').by('name').by('name').by()",
       "{a: 'marko', b: 'lop', c: 3L}"},
      {"g.V().match(__.as('a').out('created').as('b'), __.as('b').in('created').as('a'))"
       ".select('a','b').by('name')",
       "{a: 'josh', b: 'lop'} | {a: 'josh', b: 'ripple'} | {a: 'marko', b: 'lop'} | {a: 'peter', "
       "b: 'lop'}"},
      {"g.V().match(__.as('a').out('created').as('b'),"
       " __.as('a').repeat(__.out()).times(2).as('b')).select('a','b').by('name')",
       "{a: 'marko', b: 'lop'}"},
      {"g.V().match(__.as('a').out('knows').count().as('b')).select('b')",
       "0L | 0L | 0L | 0L | 0L | 2L"},
      {"g.V().not(__.match(__.as('a').values('age').as('b'), __.as('a').values('name').as('c'))"
       ".where('b', P.eq('c')).select('a')).values('name')",
       "'josh' | 'lop' | 'marko' | 'peter' | 'ripple' | 'vadas'"},
      {"g.V().match(__.as('a').out('knows').values('name').as('b')).identity().select('b')",
       "'josh' | 'vadas'"},
  }));
}

}  // namespace
}  // namespace korvane::query::testing
