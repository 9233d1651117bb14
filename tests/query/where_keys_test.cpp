// where('a', P) and the texts inside P name values as select() reads them: an entry of
// the current map first, then a side effect, then a step label. Several by()
// modulators take turns: the compared value the first, then each key P names, left
// to right.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class WhereKeysTest : public ModernFixture {};

TEST_F(WhereKeysTest, KeysNameEntriesOfTheCurrentMap) {
  expectCases({
      {"g.inject([a:1, b:2]).where('a', P.lt('b'))", "{a: 1, b: 2}"},
      {"g.inject([a:1, b:2]).where('a', P.gt('b'))", ""},
      {"g.inject([a:1, b:2], [a:3, b:2]).where('b', P.lt('a'))", "{a: 3, b: 2}"},
      {"g.inject([a:1, b:2]).where('a', P.within('b', 'a'))", "{a: 1, b: 2}"},
      {"g.V().has('name','marko').project('a','b').by('name').by(constant('marko'))"
       ".where('a', P.eq('b'))",
       "{a: 'marko', b: 'marko'}"},
      {"g.V().has('name','marko').project('a','b').by('name').by(constant('josh'))"
       ".where('a', P.eq('b'))",
       ""},
      {"g.V().hasLabel('person').project('n','a').by('name').by('age')"
       ".where('a', P.gt(30)).select('n')",
       "'josh' | 'peter'"},
      // A map's own entry comes before a label of the same name.
      {"g.V().has('name','marko').as('a').project('a','b').by(constant(1)).by(constant(1))"
       ".where('a', P.eq('b')).count()",
       "1L"},
      // A key the map lacks is still a label.
      {"g.V().has('name','marko').as('x').values('age').project('a').by(constant(29))"
       ".where('x', P.eq('x')).count()",
       "1L"},
  });
}

// A side effect of the name comes before a label of the same name, as select() reads
// them.
TEST_F(WhereKeysTest, SideEffectsComeBeforeLabels) {
  expectCases({
      {"g.inject(1).as('x').aggregate('x').select('x')", "[1]"},
      {"g.V().has('name','marko').as('x').aggregate('x').where(P.within('x')).count()", "1L"},
      {"g.V().hasLabel('software').aggregate('x').V().out().where(P.within('x')).dedup()"
       ".values('name')",
       "'lop' | 'ripple'"},
  });
  expectCases(anyOrder({
      {"g.V().hasLabel('software').aggregate('x').limit(1).V().out().where(P.without('x'))"
       ".values('name')",
       "'josh' | 'vadas'"},
  }));
}

// The shortest paths between every two vertices, as TinkerPop's recipe finds them:
// each pair's first path is kept, and a later path of the same pair only when it is
// as short. Each vertex is counted on every shortest path it lies on.
TEST_F(WhereKeysTest, TheShortestPathRecipeCountsItsVertices) {
  const std::string recipe =
      "g.V().as('v').repeat(both().simplePath().as('v')).emit()"
      ".filter(project('x','y','z').by(select(first,'v')).by(select(last,'v'))"
      ".by(select(all,'v').count(local)).as('triple')"
      ".coalesce(select('x','y').as('a').select('triples').unfold().as('t')"
      ".select('x','y').where(eq('a')).select('t'),"
      " aggregate(local,'triples'))"
      ".select('z').as('length').select('triple').select('z').where(eq('length')))"
      ".select(all,'v').unfold().groupCount().by('name')";
  expectCases({
      {.query = recipe,
       .answer = "{josh: 18L, lop: 18L, marko: 18L, peter: 10L, ripple: 10L, vadas: 10L}",
       .keysSorted = true},
  });
}

// where() with several by(): the compared value takes the first, then each key of the
// predicate the next, left to right; with fewer by() than values they start again.
TEST_F(WhereKeysTest, ModulatorsTakeTurnsAcrossThePredicatesKeys) {
  const std::string walk = "g.V().as('a').out('knows').as('b').in('knows').as('c')";
  expectCases(anyOrder({
      // a by age, b by name, c by age: marko's age is no name and is his own age.
      {walk + ".where('a', P.neq('b').and(P.eq('c'))).by('age').by('name').by('age')"
              ".select('b').values('name')",
       "'josh' | 'vadas'"},
      // a by age, b by age, c by name: marko's age is never his name.
      {walk + ".where('a', P.neq('b').and(P.eq('c'))).by('age').by('age').by('name')"
              ".select('b').values('name')",
       ""},
      // Two by(): a by name, b by age, c by name again.
      {walk + ".where('a', P.neq('b').and(P.eq('c'))).by('name').by('age')"
              ".select('b').values('name')",
       "'josh' | 'vadas'"},
      // One by() serves every value.
      {walk + ".where('a', P.eq('c')).by('name').select('b').values('name')", "'josh' | 'vadas'"},
      // where(P) without a start key: the current value takes the first.
      {"g.V().as('a').out('created').where(P.neq('a')).by('lang').by('name').values('name')",
       "'lop' | 'lop' | 'lop' | 'ripple'"},
  }));
}

}  // namespace
}  // namespace korvane::query::testing
