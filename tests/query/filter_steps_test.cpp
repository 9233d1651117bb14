// filter, not, and, or, where and dedup on the modern graph.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class FilterStepsTest : public ModernFixture {};

TEST_F(FilterStepsTest, ChildTraversalsAndPredicatesDecide) {
  expectCases(anyOrder({
      {"g.V().filter(out('created')).values('name')", "'josh' | 'marko' | 'peter'"},
      {"g.V().filter(__.has('age', gt(30))).values('name')", "'josh' | 'peter'"},
      {"g.inject(1, 2, 3, 4).filter(gt(2))", "3 | 4"},
      {"g.V().not(out('created')).values('name')", "'lop' | 'ripple' | 'vadas'"},
      {"g.V().filter(not(out('created'))).values('name')", "'lop' | 'ripple' | 'vadas'"},
      {"g.V().and(out('knows'), out('created')).values('name')", "'marko'"},
      {"g.V().or(has('age', gt(32)), has('lang')).values('name')", "'lop' | 'peter' | 'ripple'"},
      {"g.V().or(5, has('lang')).values('name')", "'lop' | 'ripple'"},
      {"g.V().and(has('age'), 5).values('name')", ""},
      {"g.V().where(out('created').count().is(gt(1))).values('name')", "'josh'"},
      {"g.V().where(__.in('knows')).values('name')", "'josh' | 'vadas'"},
      // No argument passes nothing.
      {"g.V().filter()", ""},
      {"g.V().not()", ""},
      {"g.V().where()", ""},
  }));
  // An argument-less and() or or() joins the steps on either side of it (here none,
  // and the count() after it, which is 1 for every vertex): everything passes.
  expectCases(anyOrder({
      {.query = "g.V().and().count()", .sameAs = "g.V()"},
      {.query = "g.V().or()", .sameAs = "g.V()"},
  }));
}

// Predicates joined with and(), or() and not() read labels at every depth, so a
// composed predicate excludes exactly the labelled values it names.
TEST_F(FilterStepsTest, WhereResolvesLabelsInComposedPredicates) {
  const std::string bound = "g.V().has('name','marko').as('a').out('knows').as('b').V()";
  expectCases(anyOrder({
      // One traverser per known vertex (b = vadas, then josh) at each of the six.
      {bound + ".where(P.neq('a').and(P.neq('b'))).values('name')",
       "'josh' | 'lop' | 'lop' | 'peter' | 'peter' | 'ripple' | 'ripple' | 'vadas'"},
      {bound + ".as('c').where('c', P.not(P.eq('a').or(P.eq('b')))).values('name')",
       "'josh' | 'lop' | 'lop' | 'peter' | 'peter' | 'ripple' | 'ripple' | 'vadas'"},
      {bound + ".where(P.eq('a').or(P.eq('b'))).values('name')",
       "'josh' | 'marko' | 'marko' | 'vadas'"},
      {bound + ".where(P.not(P.within('a', 'b'))).count()", "8L"},
      {bound + ".where(P.neq('a').and(P.gt('b'))).by('age').values('name')",
       "'josh' | 'peter' | 'peter'"},
  }));
}

TEST_F(FilterStepsTest, WhereComparesLabelledValues) {
  expectCases(anyOrder({
      // Elements compare by identity.
      {"g.V().as('a').out('created').in('created').where(neq('a')).dedup().values('name')",
       "'josh' | 'marko' | 'peter'"},
      {"g.V().has('name','marko').as('a').out('knows').as('b').where('a', eq('b')).count()", "0L"},
      {"g.V().has('name','marko').as('a').out('knows').as('b').where('a', neq('b')).count()", "2L"},
      {"g.V().has('name','marko').as('a').out().as('b').where('b', eq('b')).count()", "3L"},
      // by() takes both sides to a property.
      {"g.V().has('name','marko').as('a').out('knows').where(gt('a')).by('age').values('name')",
       "'josh'"},
      {"g.V().has('name','marko').as('a').out('knows').as('b')"
       ".where('a', lt('b')).by('age').values('name')",
       "'josh'"},
      // A side the by() has nothing for drops the traverser.
      {"g.V().has('name','marko').as('a').out().where(neq('a')).by('age').values('name')",
       "'josh' | 'vadas'"},
      {"g.V().has('name','lop').as('a').in().where(neq('a')).by('age').count()", "0L"},
      {"g.inject(3).as('x').inject(2, 3).where(eq('x'))", "3"},
      {"g.V().as('a').where('missing', eq(1)).count()", "0L"},
      // Start and end labels: the child runs from a and must reach b.
      {"g.V().has('name','marko').as('a').out('knows').as('b').select('a')"
       ".where(__.as('a').out('knows').as('b')).count()",
       "2L"},
      {"g.V().has('name','marko').as('a').out('knows').as('b').select('a')"
       ".where(__.as('a').out('created').as('b')).count()",
       "0L"},
  }));
}

TEST_F(FilterStepsTest, DedupKeysByContentAndByModulator) {
  expectCases(anyOrder({
      {"g.V().out().dedup().count()", "4L"},
      {"g.V().dedup().by(label).count()", "2L"},
      {"g.V().dedup().by('lang').values('name')", "'lop'"},
      // A by() with nothing to give drops the traverser.
      {"g.V().dedup().by('age').count()", "4L"},
      {"g.inject([1, 2], [1, 2], [2, 1]).dedup().count()", "2L"},
      {"g.inject(1, 'a', 1, 'a', 2).dedup()", "'a' | 1 | 2"},
      // Numbers of one value are one key; a text spelling it is another.
      {"g.inject(1, 1.0, '1', 2).dedup().count()", "3L"},
      {"g.inject([1, 2, 1, 3, 2]).dedup(local)", "set{1, 2, 3}"},
      {"g.V().as('a').out('created').as('b').dedup('b').count()", "2L"},
      // One dedup for every iteration of a loop.
      {"g.V().has('name','marko').repeat(both().dedup()).emit().times(3).values('name')",
       "'josh' | 'lop' | 'marko' | 'peter' | 'ripple' | 'vadas'"},
  }));
}

TEST_F(FilterStepsTest, ChildFilterLeavesTheParentsParkedTraversersAlone) {
  // The outer count and fold hold traversers while where's child runs (which has
  // reducers of its own); they must all still reach them.
  EXPECT_EQ(ordered("g.V().where(__.out().count().is(gt(0))).count()"), Texts{"3"});
  EXPECT_EQ(ordered("g.V().where(__.out().fold().count(local).is(gt(1))).fold().count(local)"),
            Texts{"2"});
  EXPECT_EQ(ordered("g.V().fold().unfold().where(out('knows')).values('name')"), Texts{"marko"});
}

TEST_F(FilterStepsTest, ACallThatNamesNoStepIsAnError) {
  EXPECT_EQ(runError("g.V().or(eq(3))"), Error::UnrecognizedGremlinStep);
  EXPECT_EQ(runError("g.V().not(gt(3))"), Error::UnrecognizedGremlinStep);
}

}  // namespace
}  // namespace korvane::query::testing
