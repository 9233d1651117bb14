// Standard Gremlin queries on the "modern" graph give Gremlin's answers: infix
// connectives, named side effects, tokens, options, upserts, property identity, keys
// of their own kinds, text and list steps, loops and branches, paths, writes, the
// smaller steps and the parser's literals. The same queries through the server are in
// tests/e2e (TESK and the JavaScript driver).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_detail.h"
#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class GremlinAnswersTest : public ModernFixture {
 protected:
  std::string idOf(const std::string& name) {
    auto found = ordered("g.V().has('name','" + name + "').id()");
    return found.empty() ? "0" : found.front();
  }
};

TEST_F(GremlinAnswersTest, InfixConnectivesJoinWhatStandsLeftAndRight) {
  // An argument-less and() or or() takes every step before it (back to the source)
  // and every step after it as its operands, so what it yields are the vertices.
  expectCases(anyOrder({
      {.query = "g.V().has('age',gt(29)).and().has('age',lt(35))",
       .sameAs = "g.V().has('name','josh')"},
      {.query = "g.V().has('age',lt(28)).or().has('age',gt(33))",
       .sameAs = "g.V().has('name', within('vadas','peter'))"},
      // or() binds looser than and(): marko, or (lop and java).
      {.query = "g.V().has('name','marko').or().has('name','lop').and().has('lang','java')",
       .sameAs = "g.V().has('name', within('marko','lop'))"},
      {.query = "g.V().out().and().in()", .sameAs = "g.V().has('name','josh')"},
      {"g.V().where(outE('created').and().outE('knows')).values('name')", "'marko'"},
  }));
}

TEST_F(GremlinAnswersTest, NamedSideEffectsAreFilledAndRead) {
  expectCases({
      {"g.V().group('a').by(label).by('name').cap('a')",
       "{person: ['marko', 'vadas', 'josh', 'peter'], software: ['lop', 'ripple']}"},
      {"g.V().groupCount('a').by(label).cap('a')", "{person: 4L, software: 2L}"},
      {"g.V().hasLabel('person').aggregate('x').by('name').select('x').limit(1)",
       "['marko', 'vadas', 'josh', 'peter']"},
      // Side effects that nothing reached still have their (empty) kind.
      {"g.V().has('name','none').tree('t').cap('t')", "{}"},
      {"g.V().has('name','none').groupCount('g').cap('g')", "{}"},
      {"g.V().has('name','none').aggregate('x').cap('x')", "[]"},
      {"g.V().has('name','none').group()", "{}"},
  });
  // group('a') lets its traversers pass.
  EXPECT_EQ(ordered("g.V().group('a').by(label).count()"), Texts{"6"});
  expectCases(anyOrder({
      {"g.V().aggregate(local,'a').by('name').cap('a').unfold()",
       "'josh' | 'lop' | 'marko' | 'peter' | 'ripple' | 'vadas'"},
      {"g.V().hasLabel('software').aggregate('x').count().V().out().where(P.within('x'))"
       ".values('name')",
       "'lop' | 'lop' | 'lop' | 'ripple'"},
      {"g.V().hasLabel('software').aggregate('x').count().V().out().where(without('x'))"
       ".values('name')",
       "'josh' | 'vadas'"},
  }));
}

TEST_F(GremlinAnswersTest, ColumnsTokensMathAndIndex) {
  expectCases(anyOrder({
      {"g.V().has('name','marko').valueMap('name','age').select(Column.keys).unfold()",
       "'age' | 'name'"},
      {"g.V().groupCount().by(label).select(Column.values).unfold()", "2L | 4L"},
      {"g.V().groupCount().by(label).select(keys).unfold()", "'person' | 'software'"},
      {"g.V().has('name','marko').properties().group().by(T.key).by(T.value).unfold()",
       "{age: [29L]} | {name: ['marko']}"},
      {"g.V().has('name','marko').properties().key()", "'age' | 'name'"},
      {"g.V().has('name','marko').project('a','b').by('age').by(constant(1)).math('a + b')",
       "30.0"},
  }));
  expectCases({
      {"g.inject(5).index()", "[[5, 0]]"},
      {"g.inject(['x','y']).index()", "[['x', 0], ['y', 1]]"},
      // An unfolded entry is its key and its value to select(), by() and where().
      {"g.V().groupCount().by(label).unfold().select(keys)", "'person' | 'software'"},
      {"g.V().groupCount().by(label).unfold().select(values)", "4L | 2L"},
      {"g.V().groupCount().by(label).unfold().where(select(values).is(gt(3))).select(keys)",
       "'person'"},
      {"g.V().groupCount().by(label).unfold().project('k','v').by(keys).by(values)",
       "{k: 'person', v: 4L} | {k: 'software', v: 2L}"},
      {"g.V().groupCount().by(label).unfold().group().by(keys).by(values)",
       "{person: [4L], software: [2L]}"},
      // A whole map's keys are a set and its values a list, even of one entry; a
      // path's are its labels and its objects.
      {"g.V().groupCount().by(label).limit(local, 1).select(keys)", "set{'person'}"},
      {"g.V().groupCount().by(label).limit(local, 1).select(values)", "[4L]"},
      {"g.V().groupCount().by(label).project('k').by(keys)", "{k: set{'person', 'software'}}"},
      {"g.V().has('name','marko').as('a').out('knows').as('b').path().select(values)"
       ".count(local)",
       "2L | 2L"},
  });
  EXPECT_EQ(runError("g.inject(5).select(keys)"), Error::InvalidType);
}

TEST_F(GremlinAnswersTest, TheKeysOfAMapAreASet) {
  expectCases({
      {"g.inject([a:1, b:2, c:1]).select(keys)", "set{'a', 'b', 'c'}"},
      {"g.inject([a:1, b:2, c:1]).select(values)", "[1, 2, 1]"},
      {"g.inject([a:1, b:2, c:1]).select(keys).count(local)", "3L"},
      {"g.inject([a:1, b:2, c:1]).select(keys).unfold()", "'a' | 'b' | 'c'"},
      {"g.inject([a:1, b:2, c:1]).select(keys).dedup(local)", "set{'a', 'b', 'c'}"},
      // A range of a set is a set, of one member too.
      {"g.inject([a:1, b:2, c:1]).select(keys).range(local, 1, 3)", "set{'b', 'c'}"},
      {"g.inject([a:1, b:2, c:1]).select(keys).limit(local, 1)", "set{'a'}"},
      {"g.inject([a:1, b:2, c:1]).select(keys).tail(local, 1)", "set{'c'}"},
      // Sorting gives a list.
      {"g.inject([a:1, b:2, c:1]).select(keys).order(local).by(desc)", "['c', 'b', 'a']"},
      {"g.inject([b:1, a:2]).select(keys).order(local)", "['a', 'b']"},
      // Two sets of the same members are one value, whatever order they came in.
      {"g.inject([a:1, b:2], [b:3, a:4]).select(keys).dedup().count()", "1L"},
      {"g.inject([a:1, b:2], [b:3, a:4], [a:5]).select(keys).groupCount().select(values)",
       "[2L, 1L]"},
      {"g.inject([a:1, b:2], [b:3, a:4]).select(keys).fold().dedup(local).count(local)", "1L"},
      // A set is never equal to the list of the same members.
      {"g.inject([a:1, b:2]).union(select(keys), select(keys).unfold().fold()).dedup().count()",
       "2L"},
  });
  // by(keys) reads the same column.
  EXPECT_EQ(ordered("g.V().groupCount().by(label).project('k').by(keys).select('k')"
                    ".count(local)"),
            Texts{"2"});
}

// dedup(local) gives a set in the order of first sight, which the steps after it take
// as they take any collection.
TEST_F(GremlinAnswersTest, DedupLocalGivesASet) {
  auto deduplicated = run("g.inject([3, 1, 3, 2, 1]).dedup(local)");
  ASSERT_EQ(deduplicated.size(), 1u);
  EXPECT_TRUE(deduplicated.front().is(values::ValueKind::kSet));
  expectCases({
      {"g.inject([3, 1, 3, 2, 1]).dedup(local)", "set{3, 1, 2}"},
      {"g.inject([1, 1.0, '1']).dedup(local).count(local)", "2L"},
      {"g.inject([[1,2], [1,2], [2,1]]).dedup(local).count(local)", "2L"},
      {"g.inject([]).dedup(local).count(local)", "0L"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).unfold()", "3 | 1 | 2"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).order(local)", "[1, 2, 3]"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).sum(local)", "6"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).all(gt(0)).count(local)", "3L"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).any(gt(2)).count(local)", "3L"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).any(gt(3))", ""},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).sample(local, 5).count(local)", "3L"},
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).limit(local, 2)", "set{3, 1}"},
      // A set is not the list of its members.
      {"g.inject([3, 1, 3, 2, 1]).dedup(local).is(eq([3, 1, 2]))", ""},
      {"g.inject([3, 1, 3, 2, 1], [1, 2, 3]).dedup(local).dedup().count()", "1L"},
  });
}

TEST_F(GremlinAnswersTest, IdsAndTokensNameTheElementsIdentity) {
  const std::string marko = idOf("marko");
  expectCases(anyOrder({
      {"g.V().has(T.label, 'software').values('name')", "'lop' | 'ripple'"},
      {"g.V().has('label', 'software').values('name')", "'lop' | 'ripple'"},
      {"g.E(null)", ""},
      {"g.V(null)", ""},
  }));
  EXPECT_EQ(ordered("g.V().has(T.id, " + marko + ").values('name')"), Texts{"marko"});
  EXPECT_EQ(ordered("g.V().has(T.id, within(" + marko + ", -1)).values('name')"), Texts{"marko"});
  EXPECT_EQ(ordered("g.V('" + marko + "').values('name')"), Texts{"marko"});
  EXPECT_EQ(ordered("g.V().hasId('" + marko + "').values('name')"), Texts{"marko"});
  EXPECT_EQ(ordered("g.addV(constant('animal')).label()"), Texts{"animal"});
  EXPECT_EQ(runError("g.addV('x').property(T.id, 5)"), Error::ElementIdNotSettable);
  // A property named "id" stays a property.
  EXPECT_EQ(ordered("g.addV('x').property('id', 5).values('id')"), Texts{"5"});
}

TEST_F(GremlinAnswersTest, ChooseAndBranchTakeTokensPredicatesAndTraversals) {
  expectCases(anyOrder({
      {"g.V().choose(T.label).option('person', values('age')).option('software', constant('sw'))",
       "'sw' | 'sw' | 27L | 29L | 32L | 35L"},
      {"g.V().branch(T.label).option('person', values('name')).option('software', values('lang'))",
       "'java' | 'java' | 'josh' | 'marko' | 'peter' | 'vadas'"},
      {"g.V().hasLabel('person').choose(values('age'))"
       ".option(P.between(26,30).or(P.gt(34)), constant('x')).option(Pick.none, constant('y'))",
       "'x' | 'x' | 'x' | 'y'"},
      {"g.V().has('name','josh').branch(values('name')).option('josh', constant(1))"
       ".option(Pick.any, constant(2))",
       "1 | 2"},
  }));
  EXPECT_EQ(runError("g.V().choose(values('age')).option(Pick.any, constant(1))"),
            Error::UnsupportedGremlinArgument);
}

TEST_F(GremlinAnswersTest, MergeReadsItsMapAndUpdatesEveryMatch) {
  EXPECT_EQ(ordered("g.inject([name:'marko']).mergeV().values('age')"), Texts{"29"});
  EXPECT_EQ(ordered("g.mergeV([:]).count()"), Texts{"6"});
  EXPECT_EQ(ordered("g.mergeV([(T.label):'person']).option(Merge.onMatch, [seen:true]).count()"),
            Texts{"4"});
  EXPECT_EQ(ordered("g.V().has('seen', true).count()"), Texts{"4"});
  // The incoming vertex is no end of the search: every created edge into lop matches.
  EXPECT_EQ(ordered("g.V().has('name','peter').mergeE([(T.label):'created', (IN):" + idOf("lop") +
                    "]).count()"),
            Texts{"3"});
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
  EXPECT_EQ(ordered("g.mergeE([(T.label):'knows', (OUT):Merge.outV, (IN):Merge.inV])"
                    ".option(Merge.outV, [name:'vadas']).option(Merge.inV, [name:'peter'])"
                    ".inV().values('name')"),
            Texts{"peter"});
  EXPECT_EQ(ordered("g.V().has('name','vadas').out('knows').values('name')"), Texts{"peter"});
  expectCases({
      {"g.mergeV([name:'x']).option(onMatch, [(T.label):'y'])", "", "InvalidMergeKey"},
      {"g.mergeV([(OUT): 1])", "", "InvalidMergeKey"},
      {"g.mergeV([(T.id): 99999, name:'new'])", "", "ElementIdNotSettable"},
      {"g.mergeV('x')", "", "InvalidType"},
  });
  // onCreate may repeat a searched value but not change it: the element made must be
  // one the same merge finds.
  EXPECT_EQ(runError("g.mergeV([name:'kim']).option(onCreate, [name:'tim'])"),
            Error::InvalidMergeKey);
  EXPECT_EQ(runError("g.mergeV([(T.label):'a', name:'kim']).option(onCreate, [(T.label):'b'])"),
            Error::InvalidMergeKey);
  EXPECT_EQ(ordered("g.V().has('name', within('kim','tim')).count()"), Texts{"0"});
  EXPECT_EQ(ordered("g.mergeV([name:'kim', age:30]).option(onCreate, [(T.label):'person', "
                    "age:30L, lang:'x']).values('lang')"),
            Texts{"x"});
  // Merge.outV and Merge.inV options may give the vertices themselves.
  const std::string uses =
      "g.V().has('name','peter').as('p').V().has('name','ripple').as('r')"
      ".mergeE([(T.label):'uses', (OUT):Merge.outV, (IN):Merge.inV])"
      ".option(Merge.outV, select('p')).option(Merge.inV, select('r'))";
  EXPECT_EQ(ordered(uses + ".inV().values('name')"), Texts{"ripple"});
  EXPECT_EQ(ordered(uses + ".outV().values('name')"), Texts{"peter"});
  EXPECT_EQ(ordered("g.E().hasLabel('uses').count()"), Texts{"1"});
  EXPECT_EQ(runError("g.mergeE([(T.label):'uses', (OUT):Merge.outV, (IN):Merge.inV])"
                     ".option(Merge.outV, constant(5)).option(Merge.inV, [name:'lop'])"),
            Error::InvalidType);
}

TEST_F(GremlinAnswersTest, PropertiesHaveIdentitiesAndCollectionsGroupByContent) {
  expectCases({
      {"g.V().properties().dedup().count()", "12L"},
      {"g.V().properties('name').id().dedup().count()", "6L"},
      {"g.V().properties().count()", "12L"},
      {"g.inject([1,2],[1,2],[2,1]).groupCount().select(values).unfold()", "2L | 1L"},
      {"g.inject([a:1],[a:1]).dedup().count()", "1L"},
  });
  // The same property read twice has the same id.
  EXPECT_EQ(ordered("g.V().has('name','marko').properties('age').id()"),
            ordered("g.V().has('name','marko').properties('age').id()"));
  // ... and a vertex property compares equal to itself, by identity: an equal value
  // elsewhere is another property. An edge's property has no identity of its own and
  // is its key and its value, as in Gremlin.
  expectCases({
      {"g.V().has('name','marko').properties('name').as('p').V().properties()"
       ".where(eq('p')).key()",
       "'name'"},
      {"g.V().has('name','marko').properties('name').as('p').V().has('name','marko')"
       ".properties().where(neq('p')).key()",
       "'age'"},
      {"g.V().has('name','marko').properties().fold().as('m').V().properties()"
       ".where(within('m')).count()",
       "2L"},
      {"g.V().has('name','lop').properties('lang').as('l').V().has('name','ripple')"
       ".properties('lang').where(eq('l')).count()",
       "0L"},
      {"g.E().has('weight', 0.4).properties('weight').as('w').E().properties()"
       ".where(eq('w')).count()",
       "4L"},
  });
}

// eq, neq, within and without compare lists, sets, maps and paths by what they hold,
// in is() and where() alike; a collection is never null, nor a list the set of its
// members, nor a path the list of its objects.
TEST_F(GremlinAnswersTest, CollectionsCompareByContent) {
  expectCases({
      {"g.inject([1,2]).is(eq([1,2]))", "[1, 2]"},
      {"g.inject([1,2]).is(eq([1, 2.0]))", "[1, 2]"},
      {"g.inject([1,2]).is(eq([2,1]))", ""},
      {"g.inject([1,2]).is(eq(['1','2']))", ""},
      {"g.inject([1,2]).is(eq(null))", ""},
      {"g.inject([]).is(eq([]))", "[]"},
      {"g.inject([1,2], [3]).is(neq([1,2]))", "[3]"},
      // is(x) is is(eq(x)); an element is never null.
      {"g.inject([1,2], [3]).is([3])", "[3]"},
      {"g.V().is(eq(null)).count()", "0L"},
      {"g.V().is(neq(null)).count()", "6L"},
      // count(local) of nothing is nothing; a global count after it still counts 0.
      {"g.V().fold().as('a').select('a').where(neq('a')).count(local)", ""},
      {"g.V().fold().as('a').select('a').where(neq('a')).count(local).count()", "0L"},
      {"g.V().has('name','none').values('age').sum(local)", ""},
      {"g.inject([1,2], [3], [4]).is(within([1,2], [3]))", "[1, 2] | [3]"},
      {"g.inject([1,2], [3]).is(without([3], [5]))", "[1, 2]"},
      // A lone list argument lists the candidates: the list [1, 2] is neither 1 nor 2.
      {"g.inject([1,2]).is(within([1,2]))", ""},
      {"g.inject([1,2], [3]).is(eq([3]).or(eq([1,2])))", "[1, 2] | [3]"},
      {"g.inject([1,2], [3]).is(not(eq([3])))", "[1, 2]"},
      {"g.inject([a:1], [a:2]).is(eq([a:1]))", "{a: 1}"},
      {"g.inject([a:1], [a:2]).is(neq([a:1]))", "{a: 2}"},
      {"g.V().hasLabel('person').values('age').fold().is(neq([])).count(local)", "4L"},
      {"g.V().has('name','none').values('age').fold().is(eq([]))", "[]"},
      {"g.V().fold().as('a').select('a').where(eq('a')).count(local)", "6L"},
      {"g.V().fold().as('a').select('a').where(neq('a'))", ""},
      // Sets: the same members in any order; never a list.
      {"g.inject({1, 2}, {3}).is(eq({2, 1}))", "set{1, 2}"},
      {"g.inject({1, 2}).is(eq([1, 2]))", ""},
      {"g.inject({1, 2}, {3}).is(within({2, 1}, [3]))", "set{1, 2}"},
      {"g.inject([b:3, a:4]).select(keys).as('s').constant([a:1, b:2]).select(keys)"
       ".where(eq('s'))",
       "set{'a', 'b'}"},
      {"g.inject([a:1, b:2]).select(keys).as('s').constant(['a','b']).where(eq('s'))", ""},
      // Paths by their objects.
      {"g.V().has('name','marko').out('knows').path().as('p').select('p').where(eq('p'))"
       ".count(local)",
       "2L | 2L"},
      {"g.V().has('name','marko').out('knows').path().as('p').select('p').where(neq('p'))", ""},
      {"g.V().has('name','marko').out('knows').has('name','vadas').path().by('name')"
       ".is(eq(['marko','vadas']))",
       ""},
  });
}

TEST_F(GremlinAnswersTest, GroupKeysKeepTheirKind) {
  auto grouped = run("g.V().groupCount().by('age')");
  ASSERT_EQ(grouped.size(), 1u);
  const auto& map = grouped.front().get<values::ValueKind::kMap>();
  ASSERT_EQ(map.size(), 4u);
  for (std::size_t i = 0; i < map.size(); ++i) {
    const values::GremlinValue* key = map.keyValueAt(i);
    ASSERT_NE(key, nullptr) << map.entries()[i].first;
    EXPECT_TRUE(key->is(values::ValueKind::kLong) || key->is(values::ValueKind::kInt));
  }
  auto byVertex = run("g.V().out().groupCount()");
  ASSERT_EQ(byVertex.size(), 1u);
  const auto& counts = byVertex.front().get<values::ValueKind::kMap>();
  ASSERT_NE(counts.keyValueAt(0), nullptr);
  EXPECT_TRUE(counts.keyValueAt(0)->is(values::ValueKind::kVertex));
}

// limit, range and tail in their local form cut a map's entries, each kept with its
// key of whatever kind it was: a number, a vertex, a token or a text.
TEST_F(GremlinAnswersTest, ALocalSliceOfAMapKeepsItsKeysKinds) {
  using values::ValueKind;
  // The kind of each key; kNullVal for a key that is a text.
  const struct {
    const char* script;
    std::vector<ValueKind> keys;
  } cases[] = {
      {"g.V().groupCount().by('age').limit(local, 2)", {ValueKind::kLong, ValueKind::kLong}},
      {"g.V().groupCount().by('age').range(local, 1, 3)", {ValueKind::kLong, ValueKind::kLong}},
      {"g.V().groupCount().by('age').tail(local, 1)", {ValueKind::kLong}},
      {"g.V().out().groupCount().limit(local, 1)", {ValueKind::kVertex}},
      {"g.inject(1, 'a', 2).groupCount().range(local, 1, 3)",
       {ValueKind::kNullVal, ValueKind::kInt}},
      {"g.V().has('name','lop').elementMap().limit(local, 2)",
       {ValueKind::kPredicate, ValueKind::kPredicate}},
      {"g.V().has('name','lop').elementMap().tail(local, 2)",
       {ValueKind::kNullVal, ValueKind::kNullVal}},
  };
  for (const auto& c : cases) {
    auto found = run(c.script);
    ASSERT_EQ(found.size(), 1u) << c.script;
    const auto& map = found.front().get<ValueKind::kMap>();
    ASSERT_EQ(map.size(), c.keys.size()) << c.script;
    for (std::size_t i = 0; i < map.size(); ++i) {
      const values::GremlinValue* key = map.keyValueAt(i);
      EXPECT_EQ(key == nullptr ? ValueKind::kNullVal : key->kind(), c.keys[i])
          << c.script << " key " << map.entries()[i].first;
    }
  }
  // The cut map still finds its entries by key.
  expectCases({
      {"g.V().groupCount().by('age').limit(local, 2).select(keys).unfold().sum()", "56L"},
  });
}

// A tree is keyed by what its branches hold: vertices, numbers and texts each of their
// own kind, so the text "29" and the number 29 are two keys.
TEST_F(GremlinAnswersTest, TreeKeysKeepTheirKind) {
  for (const char* script : {"g.V().has('name','marko').out('knows').tree()",
                             "g.V().has('name','marko').out('knows').tree('t').cap('t')"}) {
    auto trees = run(script);
    ASSERT_EQ(trees.size(), 1u) << script;
    const auto& root = trees.front().get<values::ValueKind::kMap>();
    ASSERT_EQ(root.size(), 1u) << script;
    ASSERT_NE(root.keyValueAt(0), nullptr) << script;
    EXPECT_TRUE(root.keyValueAt(0)->is(values::ValueKind::kVertex)) << script;
    const auto& friends = root.entries()[0].second.get<values::ValueKind::kMap>();
    ASSERT_EQ(friends.size(), 2u) << script;
    EXPECT_TRUE(friends.keyValueAt(1)->is(values::ValueKind::kVertex)) << script;
  }
  auto mixed = run("g.inject(29, '29', 29).tree()");
  ASSERT_EQ(mixed.size(), 1u);
  const auto& keys = mixed.front().get<values::ValueKind::kMap>();
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_NE(keys.keyValueAt(0), nullptr);
  EXPECT_TRUE(keys.keyValueAt(0)->is(values::ValueKind::kInt));
  EXPECT_EQ(keys.keyValueAt(1), nullptr);
  EXPECT_EQ(keys.entries()[1].first, "29");
  expectCases({
      {"g.V().out().out().tree().by('name')", "{marko: {josh: {lop: {}, ripple: {}}}}"},
      {"g.V().has('name','marko').out('knows').tree().by('age')", "{29L: {27L: {}, 32L: {}}}"},
  });
}

TEST_F(GremlinAnswersTest, ElementMapsHoldTheTokensAndOnlyWhatAnEdgeHas) {
  auto edges = run("g.V().has('name','marko').outE('knows').has('weight',0.5).elementMap()");
  ASSERT_EQ(edges.size(), 1u);
  const auto& map = edges.front().get<values::ValueKind::kMap>();
  Texts keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  EXPECT_EQ(keys, (Texts{"t.id", "t.label", "IN", "OUT", "weight"}));
  ASSERT_NE(map.keyValueAt(0), nullptr);
  EXPECT_EQ(*map.keyValueAt(0), values::GremlinValue(values::Predicate{"id", {}}));
  EXPECT_EQ(render(*map.find("weight")), "0.5d");
  const values::GremlinValue* in = nullptr;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map.entries()[i].first == "IN") in = &map.entries()[i].second;
  }
  ASSERT_NE(in, nullptr);
  EXPECT_NE(render(*in).find("t.label: person"), std::string::npos) << render(*in);
  // An edge given no properties has none: its map holds the id, the label and the
  // two ends.
  EXPECT_EQ(ordered("g.V().has('name','lop').addE('x').to(V().has('name','josh'))"
                    ".elementMap().count(local)"),
            Texts{"4"});
  // with(WithOptions.tokens, which) adds the tokens asked for, as names or as the
  // numbers and key text a driver's bytecode carries.
  const struct {
    const char* with;
    Texts keys;
  } tokens[] = {
      {"with(WithOptions.tokens)", {"t.id", "t.label", "name"}},
      {"with(WithOptions.tokens, WithOptions.all)", {"t.id", "t.label", "name"}},
      {"with(WithOptions.tokens, WithOptions.ids)", {"t.id", "name"}},
      {"with(WithOptions.tokens, WithOptions.labels)", {"t.label", "name"}},
      {"with(WithOptions.tokens, WithOptions.none)", {"name"}},
      {"with('~tinkerpop.valueMap.tokens')", {"t.id", "t.label", "name"}},
      {"with('~tinkerpop.valueMap.tokens', 2)", {"t.label", "name"}},
  };
  for (const auto& c : tokens) {
    auto maps = run(std::string("g.V().has('name','lop').valueMap('name').") + c.with);
    ASSERT_EQ(maps.size(), 1u) << c.with;
    Texts got;
    for (const auto& [key, value] : maps.front().get<values::ValueKind::kMap>()) got.push_back(key);
    EXPECT_EQ(got, c.keys) << c.with;
  }
}

// order(local).by(keys) sorts an element map's tokens by their names among its text
// keys: T.id as "id", Direction.IN as "IN".
TEST_F(GremlinAnswersTest, ElementMapKeysOrderTokensByTheirNames) {
  const struct {
    const char* script;
    Texts keys;
  } cases[] = {
      {"g.V().has('name','marko').elementMap().order(local).by(keys)",
       {"age", "t.id", "t.label", "name"}},
      {"g.V().has('name','marko').elementMap().order(local).by(keys, desc)",
       {"name", "t.label", "t.id", "age"}},
      {"g.V().has('name','marko').outE('knows').has('weight',0.5).elementMap()"
       ".order(local).by(keys)",
       {"IN", "OUT", "t.id", "t.label", "weight"}},
      {"g.V().has('name','marko').outE('knows').has('weight',0.5).elementMap()"
       ".order(local).by(keys, desc)",
       {"weight", "t.label", "t.id", "OUT", "IN"}},
  };
  for (const auto& c : cases) {
    auto maps = run(c.script);
    ASSERT_EQ(maps.size(), 1u) << c.script;
    Texts keys;
    for (const auto& [key, value] : maps.front().get<values::ValueKind::kMap>()) {
      keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys) << c.script;
  }
  // Unfolded, the entries come in that order too.
  EXPECT_EQ(ordered("g.V().has('name','marko').elementMap().order(local).by(keys).unfold()"
                    ".select(values).limit(1)"),
            Texts{"29"});
}

// to(Direction.OUT, 'knows') is out('knows'); toE() and toV() take a Direction the same
// way. to() with anything else is still addE's.
TEST_F(GremlinAnswersTest, DirectionArgumentsNameTheVertexSteps) {
  expectCases(anyOrder({
      {"g.V().has('name','marko').to(Direction.OUT, 'knows').values('name')", "'josh' | 'vadas'"},
      {"g.V().has('name','marko').to(OUT, 'knows').values('name')", "'josh' | 'vadas'"},
      {"g.V().has('name','lop').to(Direction.IN).values('name')", "'josh' | 'marko' | 'peter'"},
      {"g.V().has('name','josh').to(Direction.BOTH).values('name')", "'lop' | 'marko' | 'ripple'"},
      {"g.V().has('name','josh').toE(Direction.OUT, 'created').toV(Direction.IN).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().has('name','josh').toE(Direction.BOTH).count()", "3L"},
      {"g.V().has('name','josh').toE(Direction.IN).toV(Direction.OUT).values('name')", "'marko'"},
      {"g.V().has('name','vadas').where(__.to(Direction.IN, 'knows')).values('name')", "'vadas'"},
  }));
  EXPECT_EQ(ordered("g.V().has('name','vadas').addE('likes').to(V().has('name','lop'))"
                    ".inV().values('name')"),
            Texts{"lop"});
}

// A named group is whole before anything after it reads it: group('a') lets its
// traversers on only once every one has been filed, as Gremlin's does.
TEST_F(GremlinAnswersTest, ANamedGroupIsWholeForWhatReadsItAfter) {
  expectCases({
      {"g.V().group('a').by('name').by().select('a').count(local)", "6L | 6L | 6L | 6L | 6L | 6L"},
      {"g.V().hasLabel('software').group('a').by('name').by('lang').select('a')",
       "{lop: ['java'], ripple: ['java']} | {lop: ['java'], ripple: ['java']}"},
      {"g.V().group('a').by(label).count()", "6L"},
  });
  // Inside local() each run ends at its own traverser, so the group grows run by run.
  expectCases(anyOrder({
      {"g.V().local(group('a').by('name').by().select('a').count(local))",
       "1L | 2L | 3L | 4L | 5L | 6L"},
  }));
}

// A value written as Cardinality.single(81) (or single(81), list(81), set(81)) is
// written with that cardinality, in property() and in the maps of mergeV's options.
// The store keeps one value per key: list and set write what Gremlin would while the
// key has no value (or, for set, the same one) and are refused by name otherwise.
TEST_F(GremlinAnswersTest, CardinalityWrappedValuesWriteWithTheirCardinality) {
  expectCases({
      {"g.mergeV([name:'alice', (T.label):'person'])"
       ".option(Merge.onCreate, [age: Cardinality.single(81)]).values('age')",
       "81L"},
      {"g.mergeV([name:'bob']).option(Merge.onCreate, [age: Cardinality.set(82)]).values('age')",
       "82L"},
      {"g.mergeV([name:'marko']).option(Merge.onMatch, [age: Cardinality.single(33)])"
       ".values('age')",
       "33L"},
      {"g.mergeV([name:'marko']).option(Merge.onMatch, [age: 34], Cardinality.single)"
       ".values('age')",
       "34L"},
      {"g.mergeV([name:'marko']).option(Merge.onMatch, [age: Cardinality.set(34)]).values('age')",
       "34L"},
      {"g.V().has('name','vadas').property('age', Cardinality.single(28)).values('age')", "28L"},
      {"g.V().has('name','vadas').property('age', single(26)).values('age')", "26L"},
      {"g.V().has('name','vadas').property('tags', Cardinality.list('a')).values('tags')", "'a'"},
      {"g.V().has('name','vadas').property(list, 'nick', Cardinality.single('v'))"
       ".property(list, 'nick', single('w')).values('nick')",
       "'w'"},
  });
  expectCases({
      {"g.V().has('name','josh').property('age', Cardinality.list(30))", "",
       "UnsupportedCardinality"},
      {"g.mergeV([name:'josh']).option(Merge.onMatch, [age: Cardinality.list(33)])", "",
       "UnsupportedCardinality"},
      {"g.mergeV([name:'josh']).option(Merge.onMatch, [age: 33], Cardinality.set)", "",
       "UnsupportedCardinality"},
      {"g.E().limit(1).property('weight', Cardinality.list(1.0))", "", "UnsupportedCardinality"},
      {"g.mergeV([name:'josh']).option(Merge.onMatch, [age: 33], 'sometimes')", "",
       "UnsupportedGremlinArgument"},
  });
  EXPECT_EQ(ordered("g.V().has('name','josh').values('age')"), Texts{"32"});
}

// addV().property(T.label, x) creates the vertex with label x; an element that exists
// keeps its label, and asking to change it is refused in Gremlin's words.
TEST_F(GremlinAnswersTest, AddVertexTakesTheLabelItsPropertiesName) {
  expectCases({
      {"g.addV().property(T.label, 'robot').label()", "'robot'"},
      {"g.addV('x').property('name', 'r2').property(T.label, 'droid').property(T.label, 'robot')"
       ".as('r').property('age', 3).select('r').values('name', 'age')",
       "'r2' | 3L"},
      {"g.V().hasLabel('robot').count()", "2L"},
      {"g.V().hasLabel('x', 'droid').count()", "0L"},
      {"g.inject(1).addV().property(T.label, __.constant('made')).label()", "'made'"},
  });
  for (const char* script : {"g.V().has('name','marko').property(T.label, 'robot')",
                             "g.V().has('name','marko').property(T.label, 'person')",
                             "g.addV('a').property('k', 1).V().has('name','marko')"
                             ".property(T.label, 'b')",
                             "g.E().limit(1).property(T.label, 'other')"}) {
    clearErrorDetail();
    EXPECT_EQ(runError(script), Error::LabelsAreFinal) << script;
    EXPECT_EQ(takeErrorDetail(), "T.label is immutable on existing elements") << script;
  }
  EXPECT_EQ(ordered("g.V().has('name','marko').label()"), Texts{"person"});
}

TEST_F(GremlinAnswersTest, TextAndListStepsWorkOnCharactersAndRefuseOtherKinds) {
  expectCases({
      {"g.inject(['a','b']).toUpper(local)", "['A', 'B']"},
      {"g.inject(['  a ', 'b  ']).trim(local)", "['a', 'b']"},
      {"g.inject([1,2,3]).reverse()", "[3, 2, 1]"},
      {"g.inject('h\xC3\xA9llo').length()", "5"},
      {"g.inject('h\xC3\xA9llo').substring(1, 3)", "'él'"},
      {"g.inject('h\xC3\xA9llo').reverse()", "'olléh'"},
      {"g.inject('hello').substring(-3)", "'llo'"},
      {"g.inject('hello').substring(1, -1)", "'ell'"},
      {"g.inject('\xC2\xA0 x\xE3\x80\x80').trim()", "'x'"},
      {"g.inject('stra\xC3\x9F\x65').toUpper()", "'STRASSE'"},
      {"g.V().has('name','marko').out('knows').has('name','vadas').path().by('name')"
       ".combine(['x'])",
       "['marko', 'vadas', 'x']"},
  });
  expectCases({
      {"g.inject(1).toUpper()", "", "InvalidType"},
      {"g.inject([1]).length()", "", "InvalidType"},
      {"g.inject(1).combine([2])", "", "InvalidType"},
      {"g.inject([1]).combine(2)", "", "InvalidType"},
  });
}

TEST_F(GremlinAnswersTest, LoopsAndBranchesCountAsGremlinCounts) {
  expectCases(anyOrder({
      // A limit in a loop body counts each iteration afresh.
      {"g.V().has('name','marko').repeat(out().limit(3)).times(2).values('name')",
       "'lop' | 'ripple'"},
      // A limit in a branch is shared by every traverser that takes it.
      {"g.V().union(out().limit(1)).count()", "1L"},
      {"g.V().union(count(), count())", "6L | 6L"},
      {"g.V().choose(hasLabel('person'), out().limit(1), constant('sw')).count()", "3L"},
      {"g.V().has('name','marko').repeat(out().count()).times(1)", "3L"},
      {"g.V().has('name','marko').repeat(out().fold().unfold()).times(2).values('name')",
       "'lop' | 'ripple'"},
      {"g.V().has('name','marko').repeat(out().groupCount().by(label)).times(1).unfold()",
       "{person: 2L} | {software: 1L}"},
      // times(0) after repeat is one pass (do-while); before it, none.
      {"g.V().has('name','marko').repeat(out()).times(0).values('name')",
       "'josh' | 'lop' | 'vadas'"},
      {"g.V().has('name','marko').times(0).repeat(out()).values('name')", "'marko'"},
  }));
  EXPECT_EQ(ordered("g.union(inject(1), inject(2))"), (Texts{"1", "2"}));
}

TEST_F(GremlinAnswersTest, BulkedTraversersCountAsTheTraversersTheyStandFor) {
  // Paths keep traversers apart; without a path equal traversers merge. Every road
  // counts the same walks: the unrolled walk, the loop that merges, and the paths.
  const Texts walks = ordered("g.V().repeat(both()).times(6).count()");
  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(ordered("g.V().repeat(both().hasLabel('person','software')).times(6).count()"), walks);
  EXPECT_EQ(ordered("g.V().repeat(both()).times(6).path().count()"), walks);
  // Sums and means weigh each traverser by its bulk.
  const char* paths = ".where(path().count(local).is(gt(0)))";
  for (const char* reducer : {".values('age').sum()", ".values('age').mean()", ".count()"}) {
    EXPECT_EQ(ordered(std::string("g.V().repeat(both()).times(4)") + reducer),
              ordered(std::string("g.V().repeat(both()).times(4)") + paths + reducer))
        << reducer;
  }
  // Cutting, sampling and collecting take a bulk apart; dedup makes it one.
  expectCases({
      {"g.V().repeat(both()).times(4).limit(5).count()", "5L"},
      {"g.V().repeat(both()).times(4).range(2, 9).count()", "7L"},
      {"g.V().repeat(both()).times(4).tail(4).count()", "4L"},
      {"g.V().repeat(both()).times(4).sample(3).count()", "3L"},
      {"g.V().repeat(both()).times(4).dedup().count()", "6L"},
  });
  EXPECT_EQ(ordered("g.V().repeat(both()).times(4).fold().count(local)"),
            ordered("g.V().repeat(both()).times(4).count()"));
  EXPECT_EQ(ordered("g.V().repeat(both()).times(4).groupCount().by(label).select(values)"
                    ".unfold().sum()"),
            ordered("g.V().repeat(both()).times(4).count()"));
  EXPECT_EQ(ordered("g.V().repeat(both()).times(4).group().by(label).by(count())"),
            ordered("g.V().repeat(both()).times(4).groupCount().by(label)"));
  EXPECT_EQ(ordered("g.V().repeat(both()).times(4).barrier().count()"),
            ordered("g.V().repeat(both()).times(4).count()"));
}

TEST_F(GremlinAnswersTest, EveryMapStepExtendsThePath) {
  expectCases({
      {"g.inject(1).path()", "path[1]"},
      {"g.inject('a').toUpper().path()", "path['a', 'A']"},
      {"g.V().has('name','marko').id().path().count(local)", "2L"},
      {"g.V().has('name','marko').label().path().count(local)", "2L"},
      {"g.V().has('name','marko').properties('name').path().count(local)", "2L"},
      {"g.V().has('name','marko').values('name').toUpper().path().count(local)", "3L"},
  });
}

TEST_F(GremlinAnswersTest, WritesTakeNullsAndTraversals) {
  EXPECT_EQ(ordered("g.V().has('name','marko').property('age', null).values('age')"), Texts{});
  EXPECT_EQ(ordered("g.V().has('name','marko').properties().count()"), Texts{"1"});
  EXPECT_EQ(ordered("g.V().has('name','vadas').as('a').V().has('name','marko')"
                    ".property('age', __.select('a').values('age')).values('age')"),
            Texts{"27"});
  EXPECT_EQ(ordered("g.V().has('name','marko').as('a').addV(__.select('a').label()).label()"),
            Texts{"person"});
  EXPECT_EQ(runError("g.addV('x').property('tags', [1,2])"), Error::InvalidType);
}

TEST_F(GremlinAnswersTest, SmallerStepsAnswerAsGremlin) {
  expectCases({
      {"g.V().values('name').max()", "'vadas'"},
      {"g.V().values('name').min()", "'josh'"},
      {"g.V().has('name','marko').format('%{name} knows %{_} people').by(out('knows').count())",
       "'marko knows 2 people'"},
      {"g.inject(3.7).asNumber(GType.INT)", "3"},
      {"g.inject('12').asNumber(N.long_)", "12L"},
      {"g.inject('TRUE').asBool()", "true"},
      {"g.V().limit(-1).count()", "6L"},
      {"g.V().has('name','none').inject(1)", "1"},
  });
  expectCases(anyOrder({
      {"g.V().has('name', gt('p')).values('name')", "'peter' | 'ripple' | 'vadas'"},
      {"g.V().has('name', between('l','q')).values('name')", "'lop' | 'marko' | 'peter'"},
  }));
  expectCases({
      {"g.inject('hello').asBool()", "", "InvalidType"},
      {"g.inject('2147483648').asNumber(GType.INT)", "", "Overflow"},
      {"g.inject(1, 'a').max()", "", "InvalidType"},
  });
}

// A where() child that is and(), or() or not() of traversals combines their patterns,
// each starting at its own label.
TEST_F(GremlinAnswersTest, WherePatternsCombine) {
  expectCases(anyOrder({
      {"g.V().as('a').out('created').as('b')"
       ".where(__.and(__.as('a').values('age').is(gt(30)), __.as('b').has('lang','java')))"
       ".select('a').values('name')",
       "'josh' | 'josh' | 'peter'"},
      {"g.V().as('a').out('created').as('b')"
       ".where(__.or(__.as('a').has('name','marko'), __.as('b').has('name','ripple')))"
       ".select('a','b').by('name')",
       "{a: 'josh', b: 'ripple'} | {a: 'marko', b: 'lop'}"},
      {"g.V().as('a').out('created').as('b').where(__.not(__.as('a').has('name','marko')))"
       ".select('a').values('name')",
       "'josh' | 'josh' | 'peter'"},
  }));
}

TEST_F(GremlinAnswersTest, SelectMixedGivesOneValueAloneAndSeveralAsAList) {
  expectCases(anyOrder({
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(Pop.mixed, 'a')"
       ".unfold().values('name')",
       "'josh' | 'marko' | 'marko' | 'vadas'"},
      {"g.V().has('name','marko').as('a').out('knows').as('a').select(Pop.mixed, 'a').count(local)",
       "2L | 2L"},
      {"g.V().has('name','marko').as('a').select(Pop.mixed, 'a').values('name')", "'marko'"},
  }));
}

// Writes that would lose part of what they name are refused; a null map names
// nothing and writes nothing.
TEST_F(GremlinAnswersTest, PropertyWritesKeepEverythingOrRefuse) {
  expectCases({
      {"g.addV('person').property(Cardinality.single, 'name', 'stephenm', 'since', 2010)", "",
       "UnsupportedMetaProperty"},
      {"g.addV('person').property('name', 'x', 'since', 2011)", "", "UnsupportedMetaProperty"},
      {"g.V().has('name','marko').properties('name').property('since', 2010)", "",
       "UnsupportedMetaProperty"},
      {"g.V().has('name','marko').values('age').property('since', 2010)", "", "InvalidType"},
  });
  expectCases({
      {"g.V().has('name', within('stephenm', 'x')).count()", "0L"},
      {"g.addV('person').property(null).properties().count()", "0L"},
      {"g.addV('person').property(set, null).label()", "'person'"},
      {"g.V().hasLabel('person').count()", "6L"},
  });
}

// Values a step has nothing to do with pass as they came, or give Gremlin's null.
TEST_F(GremlinAnswersTest, StepsPassWhatTheyCannotChange) {
  expectCases({
      {"g.V().hasLabel('person').values('age').reverse()", "29L | 27L | 32L | 35L"},
      {"g.V().has('name','marko').valueMap('name').reverse()", "{name: ['marko']}"},
      {"g.inject(null).concat()", "null"},
      {"g.inject(null).concat(null)", "null"},
      {"g.inject(null, 'a').concat()", "null | 'a'"},
  });
}

TEST_F(GremlinAnswersTest, UuidMakesARandomUuidOrReadsOne) {
  auto made = run("g.inject(UUID(), UUID())");
  ASSERT_EQ(made.size(), 2u);
  for (const auto& value : made) {
    ASSERT_TRUE(value.is(values::ValueKind::kUuid));
    const auto& bytes = value.get<values::ValueKind::kUuid>();
    EXPECT_EQ(bytes[6] >> 4, 4);       // version 4: random
    EXPECT_EQ(bytes[8] & 0xc0, 0x80);  // the RFC 4122 variant
  }
  EXPECT_NE(made[0], made[1]);
  auto read = run("g.inject(UUID('00112233-4455-6677-8899-aabbccddeeff'))");
  ASSERT_EQ(read.size(), 1u);
  ASSERT_TRUE(read[0].is(values::ValueKind::kUuid));
  EXPECT_EQ(read[0].get<values::ValueKind::kUuid>()[15], 0xff);
  EXPECT_EQ(runError("g.inject(UUID(1))"), Error::UnsupportedGremlinArgument);
}

// A step given more by() modulators than it takes is refused before it runs, with
// Gremlin's words for it; the steps that take one per key or comparator take many.
TEST_F(GremlinAnswersTest, OneByTooManyIsRefused) {
  expectCases({
      {"g.V().aggregate('x').by('name').by('age').cap('x')", "", "TooManyModulators"},
      {"g.V().aggregate(local, 'x').by('name').by('age').cap('x')", "", "TooManyModulators"},
      {"g.V().sample(1).by('age').by('name')", "", "TooManyModulators"},
      {"g.V().dedup().by('name').by('age')", "", "TooManyModulators"},
      {"g.V().groupCount().by('name').by('age')", "", "TooManyModulators"},
      {"g.V().sack(assign).by('age').by('name').sack()", "", "TooManyModulators"},
      {"g.V().valueMap().by(unfold()).by(count())", "", "TooManyModulators"},
      {"g.V().group().by(label).by('name').by('age')", "", "TooManyModulators"},
      {"g.V().has('name','none').dedup().by('name').by('age')", "", "TooManyModulators"},
      {"g.V().local(dedup().by('name').by('age'))", "", "TooManyModulators"},
  });
  clearErrorDetail();
  EXPECT_EQ(runError("g.V().dedup().by('name').by('age')"), Error::TooManyModulators);
  EXPECT_EQ(takeErrorDetail(), "Dedup step can only have one by modulator");
  expectCases({
      {"g.V().dedup().by(label).count()", "2L"},
      {"g.V().group().by(label).by(count())", "{person: 4L, software: 2L}"},
      {"g.V().hasLabel('person').order().by('age', desc).by('name').values('name')",
       "'peter' | 'josh' | 'marko' | 'vadas'"},
      {"g.V().has('name','marko').project('a','b').by('name').by('age')", "{a: 'marko', b: 29L}"},
      {"g.V().has('name','marko').out('knows').path().by('name').by('age')",
       "path['marko', 27L] | path['marko', 32L]"},
  });
}

// group()'s value traversal gives each key one value: a key, a token or nothing gives
// the list of the members' values (Gremlin folds those), a reducing end its reduced
// value, any other traversal its first value; a key it gives nothing is left out.
TEST_F(GremlinAnswersTest, GroupValuesAreReducedAsGremlinReducesThem) {
  expectCases({
      {"g.V().group().by(label).by(constant(1))", "{person: 1, software: 1}"},
      {"g.V().has('name','marko').group().by('name').by(constant(1))", "{marko: 1}"},
      {"g.V().group().by(label).by(values('name'))", "{person: 'marko', software: 'lop'}"},
      {"g.V().group().by(label).by(out('created').values('name'))", "{person: 'lop'}"},
      {"g.V().group().by(label).by(values('name').fold())",
       "{person: ['marko', 'vadas', 'josh', 'peter'], software: ['lop', 'ripple']}"},
      {"g.V().group().by(label).by('age')", "{person: [29L, 27L, 32L, 35L], software: []}"},
      {"g.V().group().by(label).by(values('age').order().by(desc))", "{person: 35L}"},
      {"g.V().group().by(label).by(out().count())", "{person: 6L, software: 0L}"},
      {"g.V().group('g').by(label).by(constant(1)).cap('g')", "{person: 1, software: 1}"},
  });
}

// The smaller answers of Gremlin: predicates over null and empty candidates, the
// conversions of null and NaN, null on a path, choose() with a chooser that gives
// nothing, the words of a range that cannot be, and a call nobody knows.
TEST_F(GremlinAnswersTest, EdgesOfPredicatesConversionsAndChoices) {
  expectCases({
      {"g.inject(1, 2).is(P.without())", "1 | 2"},
      {"g.inject(1, 2).is(P.within())", ""},
      {"g.inject(1, null).is(lte(null))", "null"},
      {"g.inject(1, null).is(gte(null))", "null"},
      {"g.inject(1, null).is(lt(null))", ""},
      {"g.inject(1, null).is(gt(null))", ""},
      {"g.inject(NaN, 0.0, 2.5).asBool()", "false | false | true"},
      {"g.inject(1, null, null).path()", "path[1] | path[null] | path[null]"},
      {"g.inject(null).constant(1).path()", "path[null, 1]"},
      // A chooser that gives nothing lets the traverser pass, unless Pick.unproductive
      // names a branch; Pick.none takes what the chooser gave but no option matched.
      {"g.V().choose(values('age')).option(Pick.none, constant('y')).fold().count(local)", "6L"},
      {"g.V().hasLabel('software').choose(values('age')).option(Pick.none, constant('y'))"
       ".values('name')",
       "'lop' | 'ripple'"},
      {"g.V().hasLabel('person').choose(values('age')).option(29, constant('x'))"
       ".option(Pick.none, constant('y')).fold()",
       "['x', 'y', 'y', 'y']"},
      {"g.V().hasLabel('software').choose(values('age'))"
       ".option(Pick.unproductive, constant('u'))",
       "'u' | 'u'"},
      {"g.V().choose(values('age')).values('name').count()", "6L"},
  });
  expectCases({
      {"g.inject(null).asBool()", "", "InvalidType"},
      {"g.inject(null).asString()", "", "InvalidType"},
      {"g.V().range(2, 1)", "", "UnsupportedGremlinArgument"},
      {"g.inject(1, Foo('x'), 2)", "", "UnrecognizedGremlinStep"},
      {"g.inject([Foo('x')])", "", "UnrecognizedGremlinStep"},
      {"g.V().where(outt())", "", "UnrecognizedGremlinStep"},
      {"g.V().has('name', P.eqq('x'))", "", "UnrecognizedGremlinStep"},
  });
  clearErrorDetail();
  EXPECT_EQ(runError("g.V().range(2, 1)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(takeErrorDetail(), "Not a legal range: [2, 1]");
  clearErrorDetail();
  EXPECT_EQ(runError("g.inject(1, Foo('x'), 2)"), Error::UnrecognizedGremlinStep);
  EXPECT_EQ(takeErrorDetail(), "Foo");
  // Predicates Gremlin has and this engine does not run stay refused by name.
  EXPECT_EQ(runError("g.V().has('name', regex('m.*'))"), Error::UnsupportedPredicate);
}

// select(traversal) selects by the key the traversal gives: an entry of a map, else a
// label under the Pop given (the last by default).
TEST_F(GremlinAnswersTest, SelectTakesItsKeyFromATraversal) {
  expectCases({
      {"g.V().has('name','marko').as('a').out('knows').select(constant('a')).values('name')",
       "'marko' | 'marko'"},
      {"g.V().has('name','marko').as('a').select(constant('a')).by('name')", "'marko'"},
      {"g.inject([a:1, b:2]).select(constant('b'))", "2"},
      {"g.inject([a:1, b:2]).select(constant('c'))", ""},
      {"g.V().groupCount().by(label).select(constant('person'))", "4L"},
      {"g.V().groupCount().by('age').select(constant(32))", "1L"},
      {"g.V().groupCount().by('age').select(constant(32L))", "1L"},
      {"g.V().has('name','marko').as('a').out('knows').as('a')"
       ".select(Pop.last, constant('a')).values('name')",
       "'vadas' | 'josh'"},
      {"g.V().has('name','marko').as('a').out('knows').as('a')"
       ".select(Pop.first, constant('a')).values('name')",
       "'marko' | 'marko'"},
      {"g.V().has('name','marko').as('a').out('knows').as('a')"
       ".select(Pop.all, constant('a')).local(unfold().values('name').fold())",
       "['marko', 'vadas'] | ['marko', 'josh']"},
      {"g.V().has('name','marko').as('a').select(values('name'))", ""},
      {"g.V().has('name','marko').as('a').select(constant('a').limit(0))", ""},
  });
}

// inject() first in a child traversal lets the traverser the child runs for pass
// before its own values, as Gremlin's does; elsewhere its values come first.
TEST_F(GremlinAnswersTest, InjectInAChildFollowsItsInput) {
  expectCases({
      {"g.inject('a').concat(inject('b'))", "'aa'"},
      {"g.inject('a').concat(__.inject('c'))", "'aa'"},
      {"g.inject('a').concat(constant('b'))", "'ab'"},
      {"g.inject('a').local(inject('b', 'c').fold())", "['a', 'b', 'c']"},
      {"g.inject('a', 'x').local(inject('b'))", "'a' | 'b' | 'x' | 'b'"},
      {"g.inject('a').local(constant('z').inject('b'))", "'b' | 'z'"},
      {"g.inject(1).inject(2)", "2 | 1"},
      {"g.union(inject(1), inject(2))", "1 | 2"},
  });
}

TEST_F(GremlinAnswersTest, TheParserReadsGremlinsLiterals) {
  expectCases({
      {"g.inject('a\\nb\\t\\'c\\\\\\\"\\u00e9')", "'a\nb\t'c\\\"é'"},
      {"g.inject(\"say \\\"hi\\\"\")", "'say \"hi\"'"},
      {"g.inject('\\ud83d\\ude00')", "'😀'"},
      {"g.inject(.5, -.25)", "0.5 | -0.25"},
      {"g.inject([(T.label): 'x', (T.id): 1, (OUT): 2, (IN): 3])",
       "{label: 'x', id: 1, from: 2, to: 3}"},
      {"g.inject(datetime('2024-01-02T03:04:05Z'))", "dt[2024-01-02T03:04:05Z]"},
      {"g.inject(UUID('00112233-4455-6677-8899-aabbccddeeff')).count()", "1L"},
  });
  expectCases({
      {"g.", "", "UnexpectedToken"},
      {"g.inject('\\q')", "", "UnexpectedCharacter"},
      {"g.inject('open", "", "UnexpectedToken"},
      {"g.inject(datetime('yesterday'))", "", "InvalidDateFormat"},
      {"g.inject(UUID('xyz'))", "", "InvalidUuid"},
      {"g.V().has('name','none').foo()", "", "UnrecognizedGremlinStep"},
      // A name nobody bound is refused; Gremlin's bare constants are read.
      {"g.inject(foo)", "", "UnsupportedGremlinArgument"},
      {"g.V().groupCount().by(lable)", "", "UnsupportedGremlinArgument"},
      {"g.V().project('a').by(nme)", "", "UnsupportedGremlinArgument"},
  });
}

}  // namespace
}  // namespace korvane::query::testing
