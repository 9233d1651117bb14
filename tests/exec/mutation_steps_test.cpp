// drop, relabel and increment.

#include <gtest/gtest.h>

#include "exec/modern_fixture.h"
#include "support/allocation_failures.h"
#include "support/test_layout.h"

namespace korvane::exec::testing {
namespace {

using MutationSteps = ModernFixture;

TEST_F(MutationSteps, DropElements) {
  EXPECT_EQ(text("g.V().has('name','josh').drop()"), "");
  EXPECT_EQ(text("g.V().has('name','josh').count()"), "0L");
  EXPECT_EQ(text("g.V().count()"), "5L");
  // Its edges went with it.
  EXPECT_EQ(unordered("g.V().has('name','marko').out().values('name')"), "'lop' | 'vadas'");
  EXPECT_EQ(text("g.V().has('name','marko').outE('knows').drop()"), "");
  EXPECT_EQ(text("g.V().has('name','marko').out().values('name')"), "'lop'");
  // A value that is no element names nothing to delete.
  EXPECT_EQ(text("g.inject(1).drop()"), "");
}

TEST_F(MutationSteps, DropProperties) {
  // properties(k).drop() and values(k).drop() remove the property; the element stays.
  EXPECT_EQ(text("g.V().has('name','marko').properties('age').drop()"), "");
  EXPECT_EQ(text("g.V().has('name','marko').values('age')"), "");
  EXPECT_EQ(text("g.V().has('name','marko').values('name')"), "'marko'");
  EXPECT_EQ(text("g.V().has('name','lop').values('lang').drop()"), "");
  EXPECT_EQ(text("g.V().has('lang').values('name')"), "'ripple'");
  // With no key, every property of the element goes.
  EXPECT_EQ(text("g.V().has('name','vadas').properties().drop()"), "");
  EXPECT_EQ(text("g.V().has('age',27).count()"), "0L");
  EXPECT_EQ(text("g.V().hasLabel('person').not(properties()).count()"), "1L");
  EXPECT_EQ(unordered("g.V().hasLabel('person').values('name')"), "'josh' | 'marko' | 'peter'");
  // Inside a child traversal too.
  EXPECT_EQ(text("g.V().has('name','peter').sideEffect(values('age').drop()).values('name')"),
            "'peter'");
  EXPECT_EQ(text("g.V().has('name','peter').values('age')"), "");
  // Reached twice, the second removal finds nothing and is no error.
  EXPECT_EQ(text("g.V().has('name','marko').out('knows').in('knows').properties('name').drop()"),
            "");
  EXPECT_EQ(text("g.V().has('name','marko').count()"), "0L");
  // Values that are no property name nothing: no error, nothing removed.
  EXPECT_EQ(text("g.V().has('name','josh').values(1).drop()"), "");
  EXPECT_EQ(text("g.V().has('name','josh').values('age').is(32).drop()"), "");
  EXPECT_EQ(text("g.V().has('name','josh').values('age')"), "32L");
}

TEST_F(MutationSteps, DropEdgeProperties) {
  EXPECT_EQ(text("g.V().has('name','josh').outE().properties('weight').drop()"), "");
  EXPECT_EQ(text("g.V().has('name','josh').outE().properties('weight').count()"), "0L");
  EXPECT_EQ(unordered("g.E().properties('weight').value()"), "0.2 | 0.4 | 0.5 | 1.0");
  // The property of an edge is removed from that edge, not from a vertex that
  // happens to share its id.
  EXPECT_EQ(text("g.V().property('since', 1).count()"), "6L");
  EXPECT_EQ(text("g.E().property('since', 2001).count()"), "6L");
  EXPECT_EQ(text("g.E().values('since').drop()"), "");
  EXPECT_EQ(text("g.E().properties('since').count()"), "0L");
  EXPECT_EQ(text("g.V().values('since').count()"), "6L");
  EXPECT_EQ(text("g.E().properties().drop()"), "");
  EXPECT_EQ(text("g.E().properties().count()"), "0L");
  EXPECT_EQ(text("g.E().count()"), "6L");
  // Adjacency no longer carries the weight either.
  if (korvane::testing::testLayout() == storage::StorageLayout::kLayoutB) {
    EXPECT_EQ(text("g.E().values('weight').count()"), "0L");
  }
}

TEST_F(MutationSteps, Relabel) {
  EXPECT_EQ(runError("g.V().has('name','lop').relabel()"), Error::RelabelMissingLabel);
  EXPECT_EQ(runError("g.V().has('name','lop').relabel(3)"), Error::RelabelMissingLabel);
  // No traverser reaches it: no error.
  EXPECT_EQ(text("g.V().hasLabel('nobody').relabel()"), "");
  EXPECT_EQ(text("g.V().has('name','marko').outE('knows').relabel('x')"), "");
  auto relabelled = session->run("g.V().has('name','lop').relabel('tool')");
  if (relabelled) {
    EXPECT_EQ(text("g.V().hasLabel('tool').values('name')"), "'lop'");
  } else {
    // A layout that keeps the label inside the id refuses every relabel.
    EXPECT_EQ(relabelled.error(), Error::LabelsAreFinal);
  }
}

TEST_F(MutationSteps, Increment) {
  // Counts what one run writes: under injected failures, a run whose failed allocation
  // only dropped a log line finishes and adds once more than the answer expects.
  korvane::testing::NoAllocationFailures oneRun;
  EXPECT_EQ(text("g.V().has('name','marko').increment('age', 5).values('age')"), "34L");
  EXPECT_EQ(text("g.V().has('name','marko').increment('visits', 2).values('visits')"), "2L");
  EXPECT_EQ(text("g.V().has('name','marko').increment('visits', -3).values('visits')"), "-1L");
  // Two traversers on one vertex add twice: each reads what the other wrote.
  EXPECT_EQ(text("g.V().has('name','marko').out('knows').in('knows').increment('n', 1)"
                 ".values('n')"),
            "1L | 2L");
  EXPECT_EQ(runError("g.V().has('name','marko').increment('age', 1.0)"), Error::InvalidType);
  EXPECT_EQ(runError("g.V().has('name','marko').increment('name', 1)"), Error::InvalidType);
  EXPECT_EQ(runError("g.V().has('name','marko').property('w', 0.5).increment('w', 1)"),
            Error::InvalidType);
  EXPECT_EQ(runError("g.V().has('name','marko').property('big', 9223372036854775807)"
                     ".increment('big', 1)"),
            Error::Overflow);
  // Without a usable key nothing is written and the traverser goes on.
  EXPECT_EQ(text("g.V().has('name','marko').increment('age').values('age')"), "34L");
  EXPECT_EQ(text("g.V().has('name','marko').increment(1, 2).values('age')"), "34L");
  EXPECT_EQ(text("g.V().has('name','marko').outE('knows').increment('hops', 1).values('hops')"),
            "1L | 1L");
}

TEST_F(MutationSteps, WritingStepsAreRefusedInReadOnlySessions) {
  session->readOnly = true;
  for (const char* script :
       {"g.V().drop()", "g.V().has('name','lop').relabel('x')", "g.V().increment('age', 1)",
        "g.mergeV([name:'q'])", "g.V().has('name','lop').groupCount().by(__.drop())",
        "g.V().properties('age').drop()", "g.V().values('age').drop()",
        "g.E().sideEffect(properties('weight').drop())"}) {
    EXPECT_EQ(runError(script), Error::ReadOnlySession) << script;
  }
  session->readOnly = false;
  EXPECT_EQ(text("g.V().count()"), "6L");
  EXPECT_EQ(text("g.V().values('age').count()"), "4L");
  EXPECT_EQ(text("g.E().properties('weight').count()"), "6L");
}

}  // namespace
}  // namespace korvane::exec::testing
