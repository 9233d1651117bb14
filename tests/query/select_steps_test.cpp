// as, select, project, index and sack.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class SelectStepsTest : public ModernFixture {};

TEST_F(SelectStepsTest, SelectReadsLabelsMapEntriesAndPops) {
  // One label gives the bare value, several give a map. With 'a' on both marko and his neighbour,
  // first gives marko, last the neighbour, and all a list of two, once for each of the two
  // neighbours. Naming the same step 'a' twice still gives a single vertex. by('age') leaves four
  // rows of six, as lop and ripple have no age.
  expectCases(anyOrder({
      {"g.V().as('a').out('created').as('b').select('a','b').by('name')",
       "{a: 'josh', b: 'lop'} | {a: 'josh', b: 'ripple'} | {a: 'marko', b: 'lop'} | {a: 'peter', "
       "b: 'lop'}"},
      {"g.V().has('name','marko').as('a').out('knows').select('a').values('name')",
       "'marko' | 'marko'"},
      {"g.V().has('name','marko').as('a').as('a').select('a').values('name')", "'marko'"},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(first, 'a').values('name')",
       "'marko' | 'marko'"},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(last, 'a').values('name')",
       "'josh' | 'vadas'"},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(all, 'a').count(local)",
       "2L | 2L"},
      {"g.inject(1).as('x').select('x')", "1"},
      // A label found nowhere drops the traverser.
      {"g.V().as('a').select('b')", ""},
      {"g.V().as('a').select('a', 'missing')", ""},
      {"g.V().has('name','marko').as('a').select('a', 7).by('name')", "{a: 'marko'}"},
      // A by() with nothing to give drops it too.
      {"g.V().as('a').select('a').by('age')", "27L | 29L | 32L | 35L"},
      // Entries of a map value.
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select('n')", "'marko'"},
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select(keys)",
       "set{'n', 'a'}"},
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select(values)",
       "['marko', 29L]"},
  }));
  // The 7 that is passed over beside a label in select('a', 7) is refused when it stands alone: at
  // least one usable argument is needed.
  EXPECT_EQ(runError("g.V().select()"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.V().select(7)"), Error::UnsupportedGremlinArgument);
}

TEST_F(SelectStepsTest, ProjectPairsModulatorsInOrder) {
  // Where select drops the whole traverser, project drops only the key whose by() gives nothing. A
  // count always gives something, so vertices without out edges keep c: 0L. When a key is repeated
  // the later value wins: 'n' is first 'marko', then 29L.
  expectCases(anyOrder({
      {"g.V().project('n','c').by('name').by(outE().count())",
       "{n: 'josh', c: 2L} | {n: 'lop', c: 0L} | {n: 'marko', c: 3L} | {n: 'peter', c: 1L} | {n: "
       "'ripple', c: 0L} | {n: 'vadas', c: 0L}"},
      // Fewer by() than keys: they are used in turn.
      {"g.V().has('name','marko').project('a','b').by('name')", "{a: 'marko', b: 'marko'}"},
      {"g.inject(1).project('a','b')", "{a: 1, b: 1}"},
      // A by() with nothing to give leaves its key out.
      {"g.V().has('name','lop').project('n','a').by('name').by('age')", "{n: 'lop'}"},
      {"g.V().has('name','lop').project('n','o').by('name').by(out().values('name'))",
       "{n: 'lop'}"},
      {"g.V().has('name','marko').project('n','n').by('name').by('age')", "{n: 29L}"},
      {"g.V().has('name','marko').project('l','i').by(label).by(T.label)",
       "{l: 'person', i: 'person'}"},
  }));
}

TEST_F(SelectStepsTest, IndexAndSack) {
  // The first sack(sum) finds nothing stored and keeps the value as it is, so 1 stays 1; the
  // second adds 1 to it and gives the long 2L. The stored value is the left operand: 7 div 2 is
  // 3L, without a fraction, and dividing by 0 leaves 7L. math('4') yields a double, so 3 becomes
  // 7.0. With by('weight') the sack holds the weight of the edge, not the edge.
  expectCases(anyOrder({
      {"g.inject(['x','y']).index()", "[['x', 0], ['y', 1]]"},
      // A single value is a collection of one.
      {"g.inject(5).index()", "[[5, 0]]"},
      {"g.inject(1).sack(sum).sack()", "1"},
      {"g.inject(1).sack(sum).sack(sum).sack()", "2L"},
      {"g.V().has('name','marko').outE('knows').sack(sum).by('weight').sack()", "0.5 | 1.0"},
      {"g.inject(2.5).sack(sum).sack(max).sack()", "2.5"},
      {"g.inject(3).sack(assign).math('4').sack(sum).sack()", "7.0"},
      {"g.inject(7).sack(assign).constant(2).sack(div).sack()", "3L"},
      {"g.inject(7).sack(assign).constant(0).sack(div).sack()", "7L"},
      {"g.inject(1.5).sack(assign).constant(1.2).sack(sumLong).sack()", "2L"},
      {"g.inject(true).sack(assign).constant(false).sack(and).sack()", "false"},
  }));
  // Reading a sack that no earlier step has filled is an error, not an empty result.
  EXPECT_EQ(runError("g.inject(1).sack()"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject(1).sack(7)"), Error::UnsupportedGremlinArgument);
  // The number is the largest signed 64-bit value. The first sum only stores it; the second adds
  // it to itself, which must fail rather than wrap round, even though no sack() reads the result.
  EXPECT_EQ(runError("g.inject(9223372036854775807).sack(sum).sack(sum)"), Error::Overflow);
}

}  // namespace
}  // namespace korvane::query::testing
