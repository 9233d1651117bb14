// Standard Gremlin queries against a real korvanedb holding the "modern" graph give
// Gremlin's answers: a final toList(), infix connectives, named side effects, tokens,
// options, property identity, text steps, loops with bulked traversers, paths and
// writes; bad input gets its error's name. The tesk console prints them as Gremlin's
// console does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tesk_modern_fixture.h"

namespace korvane::e2e {
namespace {

using korvane::testing::anyOrder;

class GremlinAnswersTeskTest : public TeskModernFixture {};

TEST_F(GremlinAnswersTeskTest, StandardQueriesGiveGremlinsAnswers) {
  expectCases(anyOrder({
      {"g.V().values('name').toList()", "'josh' | 'lop' | 'marko' | 'peter' | 'ripple' | 'vadas'"},
      {"g.V().groupCount('a').by(label).cap('a')", "{person: 4L, software: 2L}"},
      {"g.V().has('name','none').tree('t').cap('t')", "{}"},
      {"g.V().hasLabel('software').aggregate('x').count().V().out().where(without('x')).values('"
       "name')",
       "'josh' | 'vadas'"},
      {"g.V().has(T.label, 'software').values('name')", "'lop' | 'ripple'"},
      {"g.E(null)", ""},
      {"g.V().choose(T.label).option('person', constant('p')).option('software', constant('s'))",
       "'p' | 'p' | 'p' | 'p' | 's' | 's'"},
      {"g.V().properties().dedup().count()", "12L"},
      {"g.inject(['a','b']).toUpper(local)", "['A', 'B']"},
      {"g.inject('h\xC3\xA9llo').length()", "5"},
      {"g.V().has('name','marko').repeat(out().limit(3)).times(2).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().union(count(), count())", "6L | 6L"},
      {"g.inject(1).path()", "path[1]"},
      {"g.V().values('name').max()", "'vadas'"},
      {"g.V().limit(-1).count()", "6L"},
      {"g.inject(.5)", "0.5"},
      {"g.inject('tab\\there')", "'tab\there'"},
      // An entry unfolded from a map has a key and a value, wherever a column is read.
      {"g.V().groupCount().by(label).unfold().select(keys)", "'person' | 'software'"},
      {"g.V().groupCount().by(label).unfold().where(select(values).is(gt(3))).select(keys)",
       "'person'"},
      {"g.V().groupCount().by(label).unfold().project('k','v').by(keys).by(values)",
       "{k: 'person', v: 4L} | {k: 'software', v: 2L}"},
      {"g.V().groupCount().by(label).unfold().group().by(keys).by(values)",
       "{person: [4L], software: [2L]}"},
      {"g.V().groupCount().by(label).project('k').by(keys)", "{k: set{'person', 'software'}}"},
      {"g.V().groupCount().by(label).select(keys)", "set{'person', 'software'}"},
      {"g.V().groupCount().by(label).select(values)", "[4L, 2L]"},
      // A vertex's property arrives as a vertex property, an edge's as a plain property.
      {"g.V().has('name','marko').properties('name')", "vp[name='marko']"},
      {"g.V().has('name','marko').outE('created').properties()", "p[weight=0.4]"},
      // Properties compare by identity: the same property, not an unequal copy.
      {"g.V().has('name','marko').properties('name').as('p').V().has('name','marko')"
       ".properties().where(eq('p')).key()",
       "'name'"},
      {"g.V().has('name','marko').properties('name').as('p').V().has('name','marko')"
       ".properties().where(neq('p')).key()",
       "'age'"},
      {"g.V().has('name','marko').outE('knows').properties('weight').as('w')"
       ".V().has('name','marko').outE('knows').properties('weight').where(eq('w')).count()",
       "2L"},
      // An argument-less and() or or() joins the steps on either side: the vertices pass.
      {.query = "g.V().has('age',gt(29)).and().has('age',lt(35))",
       .sameAs = "g.V().has('name','josh')"},
      {.query = "g.V().has('age',lt(28)).or().has('age',gt(33))",
       .sameAs = "g.V().has('name', within('vadas','peter'))"},
  }));
  const std::string walks = "g.V().repeat(both()).times(8).count()";
  const std::string uses =
      "g.V().has('name','peter').as('p').V().has('name','ripple').as('r')"
      ".mergeE([(T.label):'uses', (OUT): Merge.outV, (IN): Merge.inV])"
      ".option(Merge.outV, select('p')).option(Merge.inV, select('r'))";
  expectCases({
      {"g.union(inject(1), inject(2))", "1 | 2"},
      // Bulked traversers: a loop whose walks multiply answers at once, and counts them
      // as the paths that keep them apart do.
      {.query = "g.V().repeat(both().hasLabel('person','software')).times(8).count()",
       .sameAs = walks},
      {.query = "g.V().repeat(both()).times(8).path().count()", .sameAs = walks},
      // Writes: a null removes, a traversal gives the value.
      {"g.V().has('name','vadas').as('a').V().has('name','marko')"
       ".property('age', __.select('a').values('age')).values('age')",
       "27L"},
      {"g.V().has('name','marko').property('age', null).values('age')", ""},
      // onCreate may repeat what the merge searched for; the vertex it makes is then found.
      {"g.mergeV([name:'kim']).option(onCreate, [(T.label):'person', name:'kim']).label()",
       "'person'"},
      {"g.mergeV([name:'kim']).count()", "1L"},
      // A mergeE's ends given as vertices by option(Merge.outV/inV) traversals: created
      // once, then found.
      {uses + ".inV().values('name')", "'ripple'"},
      {uses + ".outV().values('name')", "'peter'"},
      {"g.E().hasLabel('uses').count()", "1L"},
  });
}

TEST_F(GremlinAnswersTeskTest, BadInputGetsItsErrorsName) {
  expectCases({
      {"g.", "", "UnexpectedToken"},
      {"g.V().has('name','none').foo()", "", "UnrecognizedGremlinStep"},
      {"g.inject(datetime('yesterday'))", "", "InvalidDateFormat"},
      {"g.addV('x').property(T.id, 5)", "", "ElementIdNotSettable"},
      {"g.V().choose(values('age')).option(Pick.any, constant(1))", "",
       "UnsupportedGremlinArgument"},
      {"g.inject(1).toUpper()", "", "InvalidType"},
      {"g.inject('hello').asBool()", "", "InvalidType"},
      {"g.mergeV([(OUT): 1])", "", "InvalidMergeKey"},
      {"g.mergeV([name:'kim']).option(onCreate, [(T.label):'person', name:'tim'])", "",
       "InvalidMergeKey"},
      // A name the script never bound is no value at all: refused, not read as null.
      {"g.inject(foo)", "", "UnsupportedGremlinArgument"},
      {"g.V().values(name)", "", "UnsupportedGremlinArgument"},
      {"g.V().order().by('age', dsc)", "", "UnsupportedGremlinArgument"},
      {"g.inject(5).select(keys)", "", "InvalidType"},
      // The refused merge created nothing.
      {"g.V().has('name', within('kim','tim')).count()", "0L"},
  });
}

// The console prints each result as Gremlin's console does: texts quoted, maps and
// lists spread, a vertex's property apart from an edge's; a failed query ends it with
// status 1 and the error's name.
TEST_F(GremlinAnswersTeskTest, TheConsolePrintsAnswersAndErrorNames) {
  EXPECT_EQ(sorted("g.V().groupCount('a').by(label).cap('a')"),
            TeskResults{"{ \"person\": 4, \"software\": 2 }"});
  EXPECT_EQ(sorted("g.V().groupCount().by(label).project('k').by(keys)"),
            TeskResults{"{ \"k\": set[ \"person\", \"software\" ] }"});
  EXPECT_EQ(sorted("g.inject(['a','b']).toUpper(local)"), TeskResults{"[ \"A\", \"B\" ]"});
  EXPECT_EQ(sorted("g.inject('tab\\there')"), TeskResults{"\"tab\there\""});
  EXPECT_EQ(sorted("g.V().has('name','marko').properties('name')"),
            TeskResults{"vp[name->\"marko\"]"});
  EXPECT_EQ(sorted("g.V().has('name','marko').outE('created').properties()"),
            TeskResults{"p[weight->0.4]"});
  EXPECT_EQ(ordered("g.inject(1).path()"), TeskResults{"path[ 1 ]"});
  EXPECT_EQ(ordered("g.E(null)"), TeskResults{});
  auto run = tesk("g.inject(1).toUpper()");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("InvalidType"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvane::e2e
