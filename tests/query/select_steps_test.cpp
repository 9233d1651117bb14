// as, select, project, index and sack.

#include <gtest/gtest.h>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class SelectStepsTest : public ModernFixture {};

struct Case {
  const char* script;
  Texts expected;
};

TEST_F(SelectStepsTest, SelectReadsLabelsMapEntriesAndPops) {
  const Case cases[] = {
      {"g.V().as('a').out('created').as('b').select('a','b').by('name')",
       {"{a: josh, b: lop}", "{a: josh, b: ripple}", "{a: marko, b: lop}", "{a: peter, b: lop}"}},
      {"g.V().has('name','marko').as('a').out('knows').select('a').values('name')",
       {"marko", "marko"}},
      {"g.V().has('name','marko').as('a').as('a').select('a').values('name')", {"marko"}},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(first, 'a').values('name')",
       {"marko", "marko"}},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(last, 'a').values('name')",
       {"josh", "vadas"}},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(all, 'a').count(local)",
       {"2", "2"}},
      {"g.inject(1).as('x').select('x')", {"1"}},
      // A label found nowhere drops the traverser.
      {"g.V().as('a').select('b')", {}},
      {"g.V().as('a').select('a', 'missing')", {}},
      {"g.V().has('name','marko').as('a').select('a', 7).by('name')", {"{a: marko}"}},
      // A by() with nothing to give drops it too.
      {"g.V().as('a').select('a').by('age')", {"27", "29", "32", "35"}},
      // Entries of a map value.
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select('n')", {"marko"}},
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select(keys)", {"{n, a}"}},
      {"g.V().has('name','marko').project('n','a').by('name').by('age').select(values)",
       {"[marko, 29]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
  EXPECT_EQ(runError("g.V().select()"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.V().select(7)"), Error::UnsupportedGremlinArgument);
}

TEST_F(SelectStepsTest, ProjectPairsModulatorsInOrder) {
  const Case cases[] = {
      {"g.V().project('n','c').by('name').by(outE().count())",
       {"{n: josh, c: 2}", "{n: lop, c: 0}", "{n: marko, c: 3}", "{n: peter, c: 1}",
        "{n: ripple, c: 0}", "{n: vadas, c: 0}"}},
      // Fewer by() than keys: they are used in turn.
      {"g.V().has('name','marko').project('a','b').by('name')", {"{a: marko, b: marko}"}},
      {"g.inject(1).project('a','b')", {"{a: 1, b: 1}"}},
      // A by() with nothing to give leaves its key out.
      {"g.V().has('name','lop').project('n','a').by('name').by('age')", {"{n: lop}"}},
      {"g.V().has('name','lop').project('n','o').by('name').by(out().values('name'))",
       {"{n: lop}"}},
      {"g.V().has('name','marko').project('n','n').by('name').by('age')", {"{n: 29}"}},
      {"g.V().has('name','marko').project('l','i').by(label).by(T.label)",
       {"{l: person, i: person}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
}

TEST_F(SelectStepsTest, IndexAndSack) {
  const Case cases[] = {
      {"g.inject(['x','y']).index()", {"[[x, 0], [y, 1]]"}},
      // A single value is a collection of one.
      {"g.inject(5).index()", {"[[5, 0]]"}},
      {"g.inject(1).sack(sum).sack()", {"1"}},
      {"g.inject(1).sack(sum).sack(sum).sack()", {"2"}},
      {"g.V().has('name','marko').outE('knows').sack(sum).by('weight').sack()", {"0.5d", "1d"}},
      {"g.inject(2.5).sack(sum).sack(max).sack()", {"2.5d"}},
      {"g.inject(3).sack(assign).math('4').sack(sum).sack()", {"7d"}},
      {"g.inject(7).sack(assign).constant(2).sack(div).sack()", {"3"}},
      {"g.inject(7).sack(assign).constant(0).sack(div).sack()", {"7"}},
      {"g.inject(1.5).sack(assign).constant(1.2).sack(sumLong).sack()", {"2"}},
      {"g.inject(true).sack(assign).constant(false).sack(and).sack()", {"false"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.script), c.expected) << c.script;
  EXPECT_EQ(runError("g.inject(1).sack()"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject(1).sack(7)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject(9223372036854775807).sack(sum).sack(sum)"), Error::Overflow);
}

}  // namespace
}  // namespace korvane::query::testing
