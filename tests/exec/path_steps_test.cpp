// path with rotating by(), simplePath, cyclicPath, tree and subgraph on the modern
// graph.

#include <gtest/gtest.h>

#include "exec/modern_fixture.h"

namespace korvane::exec::testing {
namespace {

using PathSteps = ModernFixture;

TEST_F(PathSteps, PathByRotates) {
  EXPECT_EQ(text("g.V().has('name','marko').out().out().path().by('name')"),
            "path['marko', 'josh', 'lop'] | path['marko', 'josh', 'ripple']");
  EXPECT_EQ(text("g.V().has('name','marko').out('knows').path().by('name').by('age')"),
            "path['marko', 27L] | path['marko', 32L]");
  // A by() value missing for one object drops that path.
  EXPECT_EQ(text("g.V().has('name','marko').out().path().by('age')"),
            "path[29L, 27L] | path[29L, 32L]");
  EXPECT_EQ(text("g.V().has('name','marko').outE('created').path().by('name').by(label)"),
            "path['marko', 'created']");
  auto plain = run("g.V().has('name','marko').out('created').path()");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].get<values::ValueKind::kPath>().objects.size(), 2u);
}

TEST_F(PathSteps, SimpleAndCyclic) {
  EXPECT_EQ(text("g.V().has('name','marko').simplePath().values('name')"), "'marko'");
  EXPECT_EQ(text("g.V().has('name','marko').out('created').in('created').simplePath()"
                 ".values('name')"),
            "'josh' | 'peter'");
  EXPECT_EQ(text("g.V().has('name','marko').out('created').in('created').cyclicPath()"
                 ".values('name')"),
            "'marko'");
  // Values that are no element repeat by what they hold, numbers by value.
  EXPECT_EQ(text("g.inject(1).constant(1).simplePath()"), "");
  EXPECT_EQ(text("g.inject(1).constant(1).cyclicPath()"), "1");
  EXPECT_EQ(text("g.inject(1).constant(1L).cyclicPath()"), "1L");
  EXPECT_EQ(text("g.inject(1).constant(2).simplePath()"), "2");
  EXPECT_EQ(text("g.inject('a').constant('a').cyclicPath()"), "'a'");
  EXPECT_EQ(text("g.inject([1, 2]).constant([1, 2]).cyclicPath()"), "[1, 2]");
  EXPECT_EQ(text("g.V().has('name','marko').values('name').constant('marko').simplePath()"), "");
  EXPECT_EQ(text("g.V().has('name','marko').values('name').simplePath()"), "'marko'");
  // by() takes each object through the modulators in rotation first: two people are
  // one person by label.
  EXPECT_EQ(text("g.V().has('name','marko').out('knows').simplePath().by(label).values('name')"),
            "");
  EXPECT_EQ(unordered("g.V().has('name','marko').out('knows').cyclicPath().by(label)"
                      ".values('name')"),
            "'josh' | 'vadas'");
  EXPECT_EQ(text("g.V().has('name','marko').out('created').simplePath().by(label)"
                 ".values('name')"),
            "'lop'");
  EXPECT_EQ(unordered("g.V().has('name','marko').out('knows').simplePath().by('age')"
                      ".values('name')"),
            "'josh' | 'vadas'");
  // A by() that gives nothing for one object drops the traverser, whichever filter.
  EXPECT_EQ(text("g.V().has('name','marko').out('created').in('created').has('name','josh')"
                 ".simplePath().by('lang').values('name')"),
            "");
  EXPECT_EQ(text("g.V().has('name','marko').out('created').in('created').has('name','josh')"
                 ".cyclicPath().by('lang').values('name')"),
            "");
  EXPECT_EQ(text("g.V().has('name','marko').both().both().cyclicPath().by('age').count()"), "2L");
  EXPECT_EQ(text("g.V().has('name','marko').both().both().simplePath().by('age').count()"), "0L");
  EXPECT_EQ(text("g.V().has('name','marko').both().both().simplePath().by('name').count()"), "4L");
  // Rotation: the name of the first and the label of the second differ.
  EXPECT_EQ(text("g.inject('person').constant('person').simplePath().by().by(constant('x'))"),
            "'person'");
}

// A long path (past the pairwise check) repeats the same way.
TEST_F(PathSteps, SimplePathOverALongPathOfValues) {
  EXPECT_EQ(text("g.inject(0).repeat(math('_ + 1')).times(40).simplePath().count()"), "1L");
  EXPECT_EQ(text("g.inject(0).repeat(math('_ + 1')).times(40).constant(7.0d).simplePath()"
                 ".count()"),
            "0L");
}

TEST_F(PathSteps, PathSectionBetweenLabels) {
  const std::string walk =
      "g.V().has('name','marko').as('a').out('knows').as('b').out('created').as('c')";
  EXPECT_EQ(unordered(walk + ".path().from('b').to('c').by('name')"),
            "path['josh', 'lop'] | path['josh', 'ripple']");
  EXPECT_EQ(unordered(walk + ".path().from('b').by('name')"),
            "path['josh', 'lop'] | path['josh', 'ripple']");
  EXPECT_EQ(text(walk + ".path().to('b').by('name')"),
            "path['marko', 'josh'] | path['marko', 'josh']");
  // by() rotation starts again at the first object of the section; the modulators
  // come in any order.
  EXPECT_EQ(unordered(walk + ".path().from('b').by('name').by(label)"),
            "path['josh', 'software'] | path['josh', 'software']");
  EXPECT_EQ(text(walk + ".path().by('age').to('b').from('b').limit(1)"), "path[32L]");
  // The section keeps the labels of its objects.
  auto labelled = run(walk + ".path().from('b').limit(1)");
  ASSERT_EQ(labelled.size(), 1u);
  const auto& path = labelled[0].get<values::ValueKind::kPath>();
  EXPECT_EQ(path.labels, (std::vector<values::LabelSet>{{"b"}, {"c"}}));
  // A label met twice bounds the section at its last object.
  EXPECT_EQ(unordered("g.V().has('name','marko').as('x').out('knows').as('x')"
                      ".path().from('x').by('name')"),
            "path['josh'] | path['vadas']");
  EXPECT_EQ(runError(walk + ".path().from('nope')"), Error::UnresolvedStepLabel);
  EXPECT_EQ(runError(walk + ".path().from('c').to('a')"), Error::InvalidPathSection);
  EXPECT_EQ(runError(walk + ".path().from(1)"), Error::UnsupportedGremlinArgument);
}

TEST_F(PathSteps, SimpleAndCyclicOverASection) {
  // marko -created-> lop <-created- marko, josh, peter: only the walk back to marko
  // repeats an element, and only when marko is inside the section.
  const std::string fromMarko =
      "g.V().has('name','marko').as('a').out('created').as('b').in('created').as('c')";
  EXPECT_EQ(unordered(fromMarko + ".simplePath().from('a').to('c').values('name')"),
            "'josh' | 'peter'");
  EXPECT_EQ(unordered(fromMarko + ".simplePath().from('b').values('name')"),
            "'josh' | 'marko' | 'peter'");
  EXPECT_EQ(unordered(fromMarko + ".simplePath().to('b').values('name')"),
            "'josh' | 'marko' | 'peter'");
  EXPECT_EQ(text(fromMarko + ".cyclicPath().from('a').values('name')"), "'marko'");
  EXPECT_EQ(text(fromMarko + ".cyclicPath().from('b').to('c').values('name')"), "");
  EXPECT_EQ(runError(fromMarko + ".simplePath().from('nope')"), Error::UnresolvedStepLabel);
  EXPECT_EQ(runError(fromMarko + ".cyclicPath().from('c').to('a')"), Error::InvalidPathSection);
}

TEST_F(PathSteps, Tree) {
  EXPECT_EQ(text("g.V().out().out().tree().by('name')"), "{marko: {josh: {lop: {}, ripple: {}}}}");
  EXPECT_EQ(text("g.V().has('name','marko').out('knows').tree().by('name').by('age')"),
            "{marko: {27L: {}, 32L: {}}}");
  // Nothing reached it: one empty tree.
  EXPECT_EQ(text("g.V().hasLabel('nobody').tree()"), "{}");
  // A named tree lets every traverser through after all have arrived, and is read by
  // cap; given no input, nothing leaks out of it.
  EXPECT_EQ(text("g.V().out().out().tree('t').by('name').values('name')"), "'lop' | 'ripple'");
  EXPECT_EQ(text("g.V().out().out().tree('t').by('name').cap('t')"),
            "{marko: {josh: {lop: {}, ripple: {}}}}");
  EXPECT_EQ(text("g.V().hasLabel('nobody').tree('t')"), "");
  // Without by(), objects are keyed by their key text.
  EXPECT_EQ(text("g.V().has('name','lop').tree()").substr(0, 2), "{v");
  // tree(by(x)) keys by x: the label token and __.label() give the label, a text
  // (even 'label') a property, another traversal the key text.
  EXPECT_EQ(text("g.V().out().out().tree(by(label))"), "{person: {person: {software: {}}}}");
  EXPECT_EQ(text("g.V().out().out().tree(by(__.label()))"), "{person: {person: {software: {}}}}");
  EXPECT_EQ(text("g.V().out().out().tree(by('name'))"), "{marko: {josh: {lop: {}, ripple: {}}}}");
}

TEST_F(PathSteps, Subgraph) {
  auto value = run("g.V().outE().subgraph('sg').cap('sg')");
  ASSERT_EQ(value.size(), 1u);
  const auto& map = value[0].get<values::ValueKind::kMap>();
  ASSERT_NE(map.find("vertices"), nullptr);
  EXPECT_EQ(map.find("vertices")->get<values::ValueKind::kList>().items.size(), 6u);
  EXPECT_EQ(map.find("edges")->get<values::ValueKind::kList>().items.size(), 6u);
  // The knows edges met twice: each edge and each vertex is recorded once.
  auto again = run("g.V().bothE('knows').subgraph('k').cap('k')");
  ASSERT_EQ(again.size(), 1u);
  const auto& k = again[0].get<values::ValueKind::kMap>();
  EXPECT_EQ(k.find("vertices")->get<values::ValueKind::kList>().items.size(), 3u);
  EXPECT_EQ(k.find("edges")->get<values::ValueKind::kList>().items.size(), 2u);
}

}  // namespace
}  // namespace korvane::exec::testing
