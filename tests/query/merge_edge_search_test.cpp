// mergeE searches with what its map names (an end, the label, the id, properties, or
// nothing: every edge), updates every edge it finds, and makes an edge only from ends
// the map or option(onCreate) name; the incoming vertex is no end of its own.

#include <gtest/gtest.h>

#include <string>

#include "base/error_detail.h"
#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class MergeEdgeSearchTest : public ModernFixture {
 protected:
  std::string idOf(const std::string& name) {
    auto found = ordered("g.V().has('name','" + name + "').id()");
    return found.empty() ? "0" : found.front();
  }
};

TEST_F(MergeEdgeSearchTest, AnIncompleteMapSearchesWithWhatItHas) {
  const std::string lop = idOf("lop");
  const struct {
    std::string script;
    const char* answer;
  } cases[] = {
      // The empty map (or none) matches every edge.
      {"g.mergeE([:]).count()", "6"},
      {"g.mergeE(null).count()", "6"},
      {"g.mergeE([(T.label):'knows']).count()", "2"},
      {"g.mergeE([(T.label):'created', (IN):" + lop + "]).count()", "3"},
      // From an incoming vertex the search is the same: no self-loop is made.
      {"g.V().has('name','peter').mergeE([(T.label):'created', (IN):" + lop + "]).count()", "3"},
      {"g.V().has('name','vadas').mergeE([(T.label):'knows']).count()", "2"},
      {"g.mergeE([weight: 0.2d]).outV().values('name')", "peter"},
  };
  for (const auto& c : cases) EXPECT_EQ(ordered(c.script), Texts{c.answer}) << c.script;
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

TEST_F(MergeEdgeSearchTest, AnEdgeIsMadeOnlyFromNamedEnds) {
  const std::string marko = idOf("marko");
  const std::string peter = idOf("peter");
  const std::string lop = idOf("lop");
  // A complete onCreate gives the ends the search map left out.
  EXPECT_EQ(ordered("g.mergeE([(T.label):'likes', (IN):" + lop +
                    "]).option(Merge.onCreate, [(T.label):'likes', (OUT):" + peter +
                    ", (IN):" + lop + "]).outV().values('name')"),
            Texts{"peter"});
  EXPECT_EQ(ordered("g.V().has('name','peter').out('likes').values('name')"), Texts{"lop"});
  // An edge without a label takes Gremlin's default one.
  EXPECT_EQ(ordered("g.mergeE([(OUT):" + peter + ", (IN):" + marko + "]).label()"), Texts{"edge"});
  const struct {
    std::string script;
    Error error;
    const char* words;
  } refused[] = {
      {"g.mergeE([(T.label):'nothing'])", Error::InvalidMergeEdge, "Out Vertex not specified"},
      {"g.V().has('name','marko').mergeE([(T.label):'nothing'])", Error::InvalidMergeEdge,
       "Out Vertex not specified"},
      {"g.mergeE([(T.label):'nothing', (OUT):" + marko + "])", Error::InvalidMergeEdge,
       "In Vertex not specified"},
      {"g.mergeE([(T.label):'knows', (OUT):100000, (IN):100001])", Error::EndpointNotFound,
       "Vertex id could not be resolved from mergeE: 100000"},
  };
  for (const auto& r : refused) {
    clearErrorDetail();
    EXPECT_EQ(runError(r.script), r.error) << r.script;
    EXPECT_NE(takeErrorDetail().find(r.words), std::string::npos) << r.script;
  }
  EXPECT_EQ(ordered("g.E().count()"), Texts{"8"});
}

TEST_F(MergeEdgeSearchTest, OnMatchReachesEveryMatchedEdge) {
  const std::string marko = idOf("marko");
  const std::string vadas = idOf("vadas");
  // Mid-traversal, every match is updated.
  EXPECT_EQ(ordered("g.V().has('name','marko').mergeE([(T.label):'knows'])"
                    ".option(Merge.onMatch, [since: 2020]).values('since')"),
            (Texts{"2020", "2020"}));
  // An onMatch traversal runs for each matched edge, which its steps may write to.
  EXPECT_EQ(ordered("g.mergeE([(T.label):'knows', (OUT):" + marko + ", (IN):" + vadas +
                    "]).option(Merge.onMatch, __.sideEffect(property('seen', true))"
                    ".constant([:])).values('seen')"),
            Texts{"true"});
  EXPECT_EQ(ordered("g.E().has('seen', true).count()"), Texts{"1"});
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

}  // namespace
}  // namespace korvane::query::testing
