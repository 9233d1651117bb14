// Standard Gremlin queries through the tesk console against a real korvanedb holding
// the "modern" graph give Gremlin's answers: a final toList(), infix connectives,
// named side effects, tokens, options, property identity, text steps, loops with
// bulked traversers, paths and writes; bad input gets its error's name.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "e2e/tesk_modern_fixture.h"

namespace korvane::e2e {
namespace {

class GremlinAnswersTeskTest : public TeskModernFixture {};

struct Query {
  const char* script;
  TeskResults expected;
  bool inOrder = false;
};

TEST_F(GremlinAnswersTeskTest, StandardQueriesGiveGremlinsAnswers) {
  const Query queries[] = {
      {"g.V().values('name').toList()",
       {"\"josh\"", "\"lop\"", "\"marko\"", "\"peter\"", "\"ripple\"", "\"vadas\""}},
      {"g.V().groupCount('a').by(label).cap('a')", {"{ \"person\": 4, \"software\": 2 }"}},
      {"g.V().has('name','none').tree('t').cap('t')", {"{ }"}},
      {"g.V().hasLabel('software').aggregate('x').count().V().out().where(without('x')).values('"
       "name')",
       {"\"josh\"", "\"vadas\""}},
      {"g.V().has(T.label, 'software').values('name')", {"\"lop\"", "\"ripple\""}},
      {"g.E(null)", {}},
      {"g.V().choose(T.label).option('person', constant('p')).option('software', constant('s'))",
       {"\"p\"", "\"p\"", "\"p\"", "\"p\"", "\"s\"", "\"s\""}},
      {"g.V().properties().dedup().count()", {"12"}},
      {"g.inject(['a','b']).toUpper(local)", {"[ \"A\", \"B\" ]"}},
      {"g.inject('h\xC3\xA9llo').length()", {"5"}},
      {"g.V().has('name','marko').repeat(out().limit(3)).times(2).values('name')",
       {"\"lop\"", "\"ripple\""}},
      {"g.V().union(count(), count())", {"6", "6"}},
      {"g.union(inject(1), inject(2))", {"1", "2"}, true},
      {"g.inject(1).path()", {"path[ 1 ]"}},
      {"g.V().values('name').max()", {"\"vadas\""}},
      {"g.V().limit(-1).count()", {"6"}},
      {"g.inject(.5)", {"0.5"}},
      {"g.inject('tab\\there')", {"\"tab\there\""}},
      // An entry unfolded from a map has a key and a value, wherever a column is read.
      {"g.V().groupCount().by(label).unfold().select(keys)", {"\"person\"", "\"software\""}},
      {"g.V().groupCount().by(label).unfold().where(select(values).is(gt(3))).select(keys)",
       {"\"person\""}},
      {"g.V().groupCount().by(label).unfold().project('k','v').by(keys).by(values)",
       {"{ \"k\": \"person\", \"v\": 4 }", "{ \"k\": \"software\", \"v\": 2 }"}},
      {"g.V().groupCount().by(label).unfold().group().by(keys).by(values)",
       {"{ \"person\": [ 4 ], \"software\": [ 2 ] }"}},
      {"g.V().groupCount().by(label).project('k').by(keys)",
       {"{ \"k\": set[ \"person\", \"software\" ] }"}},
      {"g.V().groupCount().by(label).select(keys)", {"set[ \"person\", \"software\" ]"}},
      {"g.V().groupCount().by(label).select(values)", {"[ 4, 2 ]"}},
      // A vertex's property shows as vp[...], an edge's (a plain property) as p[...].
      {"g.V().has('name','marko').properties('name')", {"vp[name->\"marko\"]"}},
      {"g.V().has('name','marko').outE('created').properties()", {"p[weight->0.4]"}},
      // Properties compare by identity: the same property, not an unequal copy.
      {"g.V().has('name','marko').properties('name').as('p').V().has('name','marko')"
       ".properties().where(eq('p')).key()",
       {"\"name\""}},
      {"g.V().has('name','marko').properties('name').as('p').V().has('name','marko')"
       ".properties().where(neq('p')).key()",
       {"\"age\""}},
      {"g.V().has('name','marko').outE('knows').properties('weight').as('w')"
       ".V().has('name','marko').outE('knows').properties('weight').where(eq('w')).count()",
       {"2"}},
  };
  for (const auto& q : queries) {
    TeskResults got = q.inOrder ? ordered(q.script) : sorted(q.script);
    EXPECT_EQ(got, q.expected) << q.script;
  }
  // An argument-less and() or or() joins the steps on either side: the vertices pass.
  EXPECT_EQ(sorted("g.V().has('age',gt(29)).and().has('age',lt(35))"),
            sorted("g.V().has('name','josh')"));
  EXPECT_EQ(sorted("g.V().has('age',lt(28)).or().has('age',gt(33))"),
            sorted("g.V().has('name', within('vadas','peter'))"));
  // Bulked traversers: a loop whose walks multiply answers at once, and counts them
  // as the paths that keep them apart do.
  const TeskResults walks = ordered("g.V().repeat(both()).times(8).count()");
  EXPECT_EQ(ordered("g.V().repeat(both().hasLabel('person','software')).times(8).count()"), walks);
  EXPECT_EQ(ordered("g.V().repeat(both()).times(8).path().count()"), walks);
  // Writes: a null removes, a traversal gives the value.
  EXPECT_EQ(ordered("g.V().has('name','vadas').as('a').V().has('name','marko')"
                    ".property('age', __.select('a').values('age')).values('age')"),
            TeskResults{"27"});
  EXPECT_EQ(ordered("g.V().has('name','marko').property('age', null).values('age')"),
            TeskResults{});
  // onCreate may repeat what the merge searched for; the vertex it makes is then found.
  EXPECT_EQ(ordered("g.mergeV([name:'kim']).option(onCreate, [(T.label):'person', name:'kim'])"
                    ".label()"),
            TeskResults{"\"person\""});
  EXPECT_EQ(ordered("g.mergeV([name:'kim']).count()"), TeskResults{"1"});
  // A mergeE's ends given as vertices by option(Merge.outV/inV) traversals: created
  // once, then found.
  const std::string uses =
      "g.V().has('name','peter').as('p').V().has('name','ripple').as('r')"
      ".mergeE([(T.label):'uses', (OUT): Merge.outV, (IN): Merge.inV])"
      ".option(Merge.outV, select('p')).option(Merge.inV, select('r'))";
  EXPECT_EQ(ordered(uses + ".inV().values('name')"), TeskResults{"\"ripple\""});
  EXPECT_EQ(ordered(uses + ".outV().values('name')"), TeskResults{"\"peter\""});
  EXPECT_EQ(ordered("g.E().hasLabel('uses').count()"), TeskResults{"1"});
}

TEST_F(GremlinAnswersTeskTest, BadInputGetsItsErrorsName) {
  const std::pair<const char*, const char*> cases[] = {
      {"g.", "UnexpectedToken"},
      {"g.V().has('name','none').foo()", "UnrecognizedGremlinStep"},
      {"g.inject(datetime('yesterday'))", "InvalidDateFormat"},
      {"g.addV('x').property(T.id, 5)", "ElementIdNotSettable"},
      {"g.V().choose(values('age')).option(Pick.any, constant(1))", "UnsupportedGremlinArgument"},
      {"g.inject(1).toUpper()", "InvalidType"},
      {"g.inject('hello').asBool()", "InvalidType"},
      {"g.mergeV([(OUT): 1])", "InvalidMergeKey"},
      {"g.mergeV([name:'kim']).option(onCreate, [(T.label):'person', name:'tim'])",
       "InvalidMergeKey"},
      // A name the script never bound is no value at all: refused, not read as null.
      {"g.inject(foo)", "UnsupportedGremlinArgument"},
      {"g.V().values(name)", "UnsupportedGremlinArgument"},
      {"g.V().order().by('age', dsc)", "UnsupportedGremlinArgument"},
      {"g.inject(5).select(keys)", "InvalidType"},
  };
  for (const auto& [script, error] : cases) {
    auto run = tesk(script);
    EXPECT_EQ(run.status, 1) << script;
    EXPECT_NE(run.err.find(error), std::string::npos) << script << "\n" << run.err;
  }
  // The refused merge created nothing.
  EXPECT_EQ(ordered("g.V().has('name', within('kim','tim')).count()"), TeskResults{"0"});
}

}  // namespace
}  // namespace korvane::e2e
