// The property() steps that belong to an addV or addE (those right after it, among its
// as() labels and addE's to() and from(), with no cardinality) compute a traversal
// value for the traverser that reached the add step, as Gremlin folds them into it:
// copying values from the element a traversal stands on into a new one.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class CreationPropertyTraversalTest : public ModernFixture {};

TEST_F(CreationPropertyTraversalTest, AddVertexReadsTheIncomingTraverser) {
  expectCases({
      {"g.V().has('person','name','josh').addV('animal').property('kind', __.label()).valueMap()",
       "{kind: ['person']}"},
      {"g.V().has('person','name','marko').addV('animal').property('name', __.values('name'))"
       ".values('name')",
       "'marko'"},
      {.query = "g.V().has('person','name','josh').addV('copy').property('name', values('name'))"
                ".property('age', values('age')).valueMap('name', 'age')",
       .answer = "{age: [32L], name: ['josh']}",
       .keysSorted = true},
      {"g.V().has('person','name','josh').addV('copy').as('c').property('name', values('name'))"
       ".select('c').values('name')",
       "'josh'"},
      {"g.V().has('person','name','josh').as('p').addV('pet').property('owner', "
       "select('p').values('name'))"
       ".values('owner')",
       "'josh'"},
      {"g.V().hasLabel('software').addV('copy').property('name', values('name'))"
       ".property('lang', values('lang')).values('lang')",
       "'java' | 'java'"},
      // With no incoming element, a traversal that needs none still gives its value.
      {"g.addV('x').property('k', __.constant(1)).values('k')", "1L"},
      {"g.addV('x').property('n', __.V().has('person','name','marko').values('age')).values('n')",
       "29L"},
      // A property with a cardinality, or one after another step, is a step of its own
      // and reads the new vertex.
      {"g.V().has('person','name','josh').addV('copy').property('name', 'x')"
       ".property(single, 'echo', values('name')).values('echo')",
       "'x'"},
      {"g.V().has('person','name','josh').addV('copy').property('name', 'x').sideEffect(identity())"
       ".property('echo', values('name')).values('echo')",
       "'x'"},
  });
  EXPECT_EQ(ordered("g.V().hasLabel('animal').count()"), Texts{"2"});
}

TEST_F(CreationPropertyTraversalTest, AddEdgeReadsTheIncomingTraverser) {
  expectCases({
      {"g.V().has('person','name','marko').addE('likes').to(__.V().has('name','lop'))"
       ".property('who', __.values('name')).values('who')",
       "'marko'"},
      {"g.V().has('person','name','marko').addE('likes').property('who', __.values('name'))"
       ".to(__.V().has('name','lop')).values('who')",
       "'marko'"},
      {"g.V().has('person','name','peter').addE('likes').from(__.V().has('name','vadas'))"
       ".property('who', __.values('name')).property('age', values('age'))"
       ".project('w','a').by('who').by('age')",
       "{w: 'peter', a: 35L}"},
      // addE alone makes a loop on the incoming vertex.
      {"g.V().has('person','name','vadas').addE('self').property('who', "
       "values('name')).values('who')",
       "'vadas'"},
  });
  EXPECT_EQ(ordered("g.E().hasLabel('likes').count()"), Texts{"3"});
}

}  // namespace
}  // namespace korvane::query::testing
