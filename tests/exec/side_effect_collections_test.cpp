// groupCount, group, aggregate, store and cap on the modern graph.

#include <gtest/gtest.h>

#include "exec/modern_fixture.h"

namespace korvane::exec::testing {
namespace {

using SideEffectCollections = ModernFixture;

TEST_F(SideEffectCollections, GroupCountKeys) {
  EXPECT_EQ(text("g.V().groupCount().by(label)"), "{person: 4L, software: 2L}");
  EXPECT_EQ(text("g.V().groupCount().by(T.label)"), "{person: 4L, software: 2L}");
  // A traversal key runs; a vertex its by() yields nothing for is left out.
  EXPECT_EQ(text("g.V().groupCount().by(__.values('lang'))"), "{java: 2L}");
  EXPECT_EQ(text("g.V().groupCount().by(values('lang'))"), "{java: 2L}");
  EXPECT_EQ(text("g.V().groupCount().by('lang')"), "{java: 2L}");
  EXPECT_EQ(text("g.V().hasLabel('person').values('age').groupCount()"),
            "{29L: 1L, 27L: 1L, 32L: 1L, 35L: 1L}");
  // Nothing reached it: one empty map.
  EXPECT_EQ(text("g.V().hasLabel('nobody').groupCount()"), "{}");
}

TEST_F(SideEffectCollections, GroupCountKeysCollectionsByContent) {
  // int 1, long 1 and 1.0 are one number; two different lists are two keys.
  EXPECT_EQ(text("g.inject([1,2],[1,2],[3],1,1.0).groupCount()"), "{[1, 2]: 2L, [3]: 1L, 1: 2L}");
  EXPECT_EQ(text("g.inject(['a':1],['a':2]).groupCount()"), "{{a: 1}: 1L, {a: 2}: 1L}");
}

TEST_F(SideEffectCollections, GroupValues) {
  EXPECT_EQ(text("g.V().group().by(label).by(values('name').fold())"),
            "{person: ['marko', 'vadas', 'josh', 'peter'], software: ['lop', 'ripple']}");
  EXPECT_EQ(text("g.V().group().by(label).by('age')"),
            "{person: [29L, 27L, 32L, 35L], software: []}");
  EXPECT_EQ(text("g.V().group().by(label).by(__.count())"), "{person: 4L, software: 2L}");
  EXPECT_EQ(text("g.V().group().by(label).by(count())"), "{person: 4L, software: 2L}");
  EXPECT_EQ(text("g.V().group().by(label).by(values('age').sum())"), "{person: 123L}");
  // A value traversal that does not reduce gives one value, not a list (Gremlin
  // folds only a key, a token or the identity): what the key's last member gave; a
  // key it gives nothing for is left out.
  EXPECT_EQ(text("g.V().hasLabel('software').group().by('name').by(values('lang'))"),
            "{lop: 'java', ripple: 'java'}");
  EXPECT_EQ(text("g.V().group().by(label).by(constant(1))"), "{person: 1, software: 1}");
  EXPECT_EQ(text("g.V().group().by(label).by(values('name'))"),
            "{person: 'peter', software: 'ripple'}");
  EXPECT_EQ(text("g.V().group().by(label).by(out('created').values('name'))"), "{person: 'lop'}");
  EXPECT_EQ(text("g.V().group().by(label).by(out('knows'))").find("software"), std::string::npos);
  // One that orders, cuts or deduplicates runs over all the key's members first.
  EXPECT_EQ(text("g.V().group().by(label).by(order().by('name', desc).values('name'))"),
            "{person: 'vadas', software: 'ripple'}");
  EXPECT_EQ(text("g.V().group().by(label).by(values('age').order().limit(2))"), "{person: 27L}");
  EXPECT_EQ(text("g.V().group().by(label).by(values('age').dedup().is(gt(40)))"), "{}");
  // group() that nothing reaches yields its empty map, as groupCount() does.
  EXPECT_EQ(text("g.V().hasLabel('nobody').group().by(label)"), "{}");
}

TEST_F(SideEffectCollections, AggregateStoreCap) {
  EXPECT_EQ(text("g.V().aggregate('x').cap('x').unfold().count()"), "6L");
  EXPECT_EQ(text("g.V().store('x').cap('x').unfold().count()"), "6L");
  // aggregate holds every traverser until all have been collected: each one then
  // sees the whole collection.
  EXPECT_EQ(text("g.V().hasLabel('software').aggregate('x').cap('x').unfold().values('name')"),
            "'lop' | 'ripple'");
  EXPECT_EQ(text("g.V().hasLabel('software').store('s').by('name').cap('s')"), "['lop', 'ripple']");
  EXPECT_EQ(text("g.V().cap('missing')"), "[]");
  EXPECT_EQ(text("g.V().hasLabel('software').store('a').by('name').store('b').by('lang')"
                 ".cap('a','b','c')"),
            "{a: ['lop', 'ripple'], b: ['java', 'java']}");
  // Collections filled in a child traversal belong to the query.
  EXPECT_EQ(text("g.V().hasLabel('software')"
                 ".groupCount().by(__.aggregate('x').by('name').values('lang')).cap('x')"),
            "['lop', 'ripple']");
}

}  // namespace
}  // namespace korvane::exec::testing
