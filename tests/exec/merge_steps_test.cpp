// mergeV and mergeE, with their onCreate and onMatch options.

#include <gtest/gtest.h>

#include "exec/modern_fixture.h"

namespace korvane::exec::testing {
namespace {

using MergeSteps = ModernFixture;

TEST_F(MergeSteps, MergeVCreatesOnceThenMatches) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(text("g.mergeV([name:'zed']).option(onCreate, [name:'zed', age:1]).values('age')"),
              "1L");
  }
  EXPECT_EQ(text("g.V().has('name','zed').count()"), "1L");
  EXPECT_EQ(text("g.V().has('name','zed').label()"), "'vertex'");
  // onMatch writes on the vertex that matched; onCreate is then not used.
  EXPECT_EQ(text("g.mergeV([name:'zed']).option(onCreate, [age:5]).option(onMatch, [age:2])"
                 ".values('age')"),
            "2L");
  EXPECT_EQ(text("g.mergeV([name:'zed']).option(Merge.onMatch, [seen:true]).values('seen')"),
            "true");
  EXPECT_EQ(text("g.V().has('name','zed').drop()"), "");
  EXPECT_EQ(text("g.V().has('name','zed').count()"), "0L");
}

TEST_F(MergeSteps, MergeVMatchesLabelAndEveryCandidate) {
  run("g.addV('city').property('name','a')");
  // The person named a is not the city named a.
  EXPECT_EQ(text("g.mergeV([label:'person', name:'a']).label()"), "'person'");
  EXPECT_EQ(text("g.mergeV([label:'person', name:'a']).label()"), "'person'");
  EXPECT_EQ(text("g.V().has('name','a').count()"), "2L");
  EXPECT_EQ(text("g.mergeV([label:'city', name:'a']).label()"), "'city'");
  // The first vertex found by name does not have the age; another one does.
  run("g.addV('person').property('name','b').property('age',31)");
  run("g.addV('person').property('name','b').property('age',30)");
  EXPECT_EQ(text("g.mergeV([name:'b', age:30]).values('age')"), "30L");
  EXPECT_EQ(text("g.V().has('name','b').count()"), "2L");
  // The map is the argument or the incoming value; without either there is none.
  EXPECT_EQ(text("g.inject([name:'b', age:31]).mergeV().values('age')"), "31L");
  EXPECT_EQ(runError("g.mergeV()"), Error::InvalidType);
  EXPECT_EQ(runError("g.mergeV('x')"), Error::InvalidType);
  EXPECT_EQ(text("g.V().hasLabel('vertex').count()"), "0L");
  // The empty map matches every vertex.
  EXPECT_EQ(text("g.mergeV([:]).count()"), text("g.V().count()"));
  EXPECT_EQ(runError("g.mergeV([name:'a', tags:['x']])"), Error::InvalidType);
}

TEST_F(MergeSteps, MergeE) {
  const std::string marko = text("g.V().has('name','marko').id()");
  const std::string peter = text("g.V().has('name','peter').id()");
  auto ids = [&](std::string text) { return text.substr(0, text.size() - 1); };  // drop the L
  const std::string map = "[from:" + ids(marko) + ", to:" + ids(peter) + ", label:'likes']";
  EXPECT_EQ(text("g.mergeE(" + map + ").label()"), "'likes'");
  EXPECT_EQ(text("g.mergeE(" + map + ").option(onMatch, [since:2020]).values('since')"), "2020L");
  EXPECT_EQ(text("g.V().has('name','marko').out('likes').values('name')"), "'peter'");
  // The existing knows edge matches by label and both ends.
  EXPECT_EQ(text("g.V().has('name','marko').outE('knows').count()"), "2L");
  // Without a label any edge between the ends matches; one made without a label takes
  // Gremlin's default label.
  EXPECT_EQ(text("g.mergeE([from:" + ids(marko) + ", to:" + ids(peter) + "]).label()"), "'likes'");
  EXPECT_EQ(text("g.mergeE([from:" + ids(peter) + ", to:" + ids(marko) + "]).label()"), "'edge'");
  EXPECT_EQ(runError("g.mergeE([from:" + ids(marko) + ", label:'x'])"), Error::InvalidMergeEdge);
  EXPECT_EQ(runError("g.mergeE([from:'a', to:1, label:'x'])"), Error::InvalidMergeEdge);
  EXPECT_EQ(runError("g.mergeE()"), Error::InvalidMergeEdge);
  EXPECT_EQ(runError("g.mergeE([from:1.5, to:1, label:'x'])"), Error::ImpreciseGraphId);
  EXPECT_EQ(runError("g.mergeE([from:" + ids(marko) + ", to:999999, label:'x'])"),
            Error::EndpointNotFound);
}

}  // namespace
}  // namespace korvane::exec::testing
