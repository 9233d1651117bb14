// Filters, loops, labels, projections, branching, child-traversal map steps and math
// against a real korvanedb server holding the "modern" graph.

#include <gtest/gtest.h>

#include <string>

#include "e2e/tesk_modern_fixture.h"

namespace korvane::e2e {
namespace {

using korvane::testing::anyOrder;

// The queries and expected values rest on the "modern" graph as it is first loaded: marko 29,
// vadas 27, josh 32 and peter 35 are persons, lop and ripple are software. No query in this class
// writes, so each case can assume the same six vertices and a case can be added or moved freely.
class BranchingStepsTeskTest : public TeskModernFixture {};

// Repeated answers count. From marko the loop until software reaches lop twice, directly and
// through josh, hence 'lop' | 'lop' | 'ripple'. The place of emit() and until() matters too:
// before repeat() they also test the starting vertex, so marko is emitted, or leaves at once
// because he is a person. In the nested-loop case josh is two created-hops from peter, through
// lop, and two knows-hops from vadas, through marko; marko is also two from peter but only one
// from vadas, so he drops out.
TEST_F(BranchingStepsTeskTest, TypicalQueriesGiveGremlinsResults) {
  // These traversals ask for no order, so the expected answers are wrapped in anyOrder and written
  // in text order, where a quote sorts before a digit: 'java' comes ahead of 27L. The number form
  // is part of the check: counts and ages are longs (3L), math gives doubles (29 + 27 is 56.0),
  // and index() gives a plain 0.
  expectCases(anyOrder({
      // Filters and dedup.
      {"g.V().where(out('created').count().is(gt(1))).values('name')", "'josh'"},
      {"g.V().filter(out('created')).values('name')", "'josh' | 'marko' | 'peter'"},
      {"g.V().not(out()).values('name')", "'lop' | 'ripple' | 'vadas'"},
      {"g.V().and(out('knows'), has('age', lt(30))).values('name')", "'marko'"},
      {"g.V().or(has('lang'), has('age', gt(34))).values('name')", "'lop' | 'peter' | 'ripple'"},
      {"g.V().has('name','marko').as('a').out('knows').where(gt('a')).by('age').values('name')",
       "'josh'"},
      {"g.V().as('a').out('created').in('created').where(neq('a')).dedup().count()", "3L"},
      {"g.V().dedup().by(label).count()", "2L"},
      {"g.V().out().dedup().values('name')", "'josh' | 'lop' | 'ripple' | 'vadas'"},
      {"g.inject([1,2],[1,2],[2,1]).dedup().count()", "2L"},
      // Loops.
      {"g.V().repeat(out()).times(2).values('name')", "'lop' | 'ripple'"},
      {"g.V().has('name','marko').repeat(out()).until(hasLabel('software')).values('name')",
       "'lop' | 'lop' | 'ripple'"},
      {"g.V().has('name','marko').until(hasLabel('person')).repeat(out()).values('name')",
       "'marko'"},
      {"g.V().has('name','marko').emit().repeat(out()).times(2).values('name')",
       "'josh' | 'lop' | 'lop' | 'marko' | 'ripple' | 'vadas'"},
      {"g.V().has('name','marko').repeat(out()).emit().times(2).values('name')",
       "'josh' | 'lop' | 'lop' | 'ripple' | 'vadas'"},
      {"g.V().has('name','marko').repeat(out()).until(loops().is(2)).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().repeat(out()).times(2).dedup().count()", "2L"},
      {"g.V().has('name','marko').repeat('a', out()).until(loops('a').is(2)).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().has('name','marko').repeat('a', out().repeat('b', out())"
       ".until(loops('a').is(0))).times(1).values('name')",
       "'lop' | 'ripple'"},
      // Who, as many created-hops from peter as they are knows-hops from vadas.
      {"g.V().has('name','peter').repeat('a', both('created').simplePath())"
       ".until(repeat('b', both('knows')).until(loops('b').as('b').where(loops('a').as('b')))"
       ".has('name','vadas')).values('name')",
       "'josh'"},
      // Labels, select and projections.
      {"g.V().as('a').out('created').as('b').select('a','b').by('name')",
       "{a: 'josh', b: 'lop'} | {a: 'josh', b: 'ripple'} | {a: 'marko', b: 'lop'} | {a: 'peter', "
       "b: 'lop'}"},
      {"g.V().has('name','marko').as('a').out('knows').select('a').values('name')",
       "'marko' | 'marko'"},
      {"g.V().project('n','c').by('name').by(outE().count())",
       "{n: 'josh', c: 2L} | {n: 'lop', c: 0L} | {n: 'marko', c: 3L} | {n: 'peter', c: 1L} | {n: "
       "'ripple', c: 0L} | {n: 'vadas', c: 0L}"},
      {"g.V().has('name','lop').project('n','age').by('name').by('age')", "{n: 'lop'}"},
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select('a')", "29L"},
      {"g.inject(['x','y']).index()", "[['x', 0], ['y', 1]]"},
      {"g.V().has('name','marko').as('a').out('knows').as('b').math('a + b').by('age')",
       "56.0 | 61.0"},
      {"g.inject(7).math('_ % 4 + 0.5')", "3.5"},
      {"g.inject(1).sack(sum).sack(sum).sack()", "2L"},
      // Branching.
      {"g.V().choose(hasLabel('person'), values('age'), values('lang'))",
       "'java' | 'java' | 27L | 29L | 32L | 35L"},
      {"g.V().coalesce(out('knows').values('name'), constant('none'))",
       "'josh' | 'none' | 'none' | 'none' | 'none' | 'none' | 'vadas'"},
      {"g.V().coalesce(outE('knows'), constant('none')).count()", "7L"},
      {"g.V().has('name','marko').union(out('knows'), out('created')).values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','vadas').optional(out()).values('name')", "'vadas'"},
      {"g.V().hasLabel('person').choose(values('age')).option(29, constant('m'))"
       ".option(Pick.none, constant('x'))",
       "'m' | 'x' | 'x' | 'x'"},
      {"g.V().branch(label()).option('person', values('age')).option('software', "
       "values('lang'))",
       "'java' | 'java' | 27L | 29L | 32L | 35L"},
      {"g.V().has('name','josh').branch(values('name')).option('josh', constant(1))"
       ".option(Pick.any, constant(2))",
       "1 | 2"},
      {"g.V().match(__.as('a').out('created').as('b'), __.as('b').has('name','lop'))"
       ".select('a').by('name')",
       "'josh' | 'marko' | 'peter'"},
      // Child-traversal map steps.
      {"g.V().local(outE().fold()).count()", "6L"},
      {"g.V().hasLabel('person').local(out().count())", "0L | 1L | 2L | 3L"},
      {"g.V().has('name','marko').map(out().count())", "3L"},
      {"g.V().has('name','marko').flatMap(out('knows')).values('name')", "'josh' | 'vadas'"},
      {"g.V().sideEffect(out()).count()", "6L"},
  }));
  // Here the order is part of the answer and anyOrder is left out: inject passes on 1, 2, 3 in
  // turn, and union gives its first branch's result before its second's.
  expectCases({
      {"g.inject(1,2,3).math('_ * 2')", "2.0 | 4.0 | 6.0"},
      {"g.inject(1).union(constant('a'), constant('b'))", "'a' | 'b'"},
  });
}

// A refused query has no results, so the second field stays empty and the third holds the error's
// name. The cases cover different stages: text math cannot parse, arguments a step does not take,
// a loop name no enclosing repeat defines, and a fail() that is raised inside a child traversal.
TEST_F(BranchingStepsTeskTest, BadInputGetsANamedError) {
  expectCases({
      {"g.inject(1).math('1 2')", "", "MathSyntaxError"},
      {"g.V().select()", "", "UnsupportedGremlinArgument"},
      {"g.V().choose(values('age')).option(Pick.every, constant(1))", "",
       "UnsupportedGremlinArgument"},
      {"g.V().repeat(out()).times(2).times(3)", "", "UnsupportedGremlinArgument"},
      {"g.V().repeat('a', out()).until(loops('b').is(1))", "", "UndefinedLoopName"},
      {"g.V().sideEffect(fail())", "", "GremlinFail"},
  });
  // Every pattern is well formed and of the same kind as in the two-pattern match above, so it is
  // their number, 65, that gets the query refused.
  std::string many = "g.V().match(";
  // At i = 0 the separator is empty, giving "match(__.as('a').out()", and each later turn puts ",
  // " in front. The std::string wrapper is needed because two character pointers cannot be added.
  for (int i = 0; i < 65; ++i) many += std::string(i ? ", " : "") + "__.as('a').out()";
  many += ")";
  expectCases({
      {many, "", "UnsupportedGremlinArgument"},
  });
}

}  // namespace
}  // namespace korvane::e2e
