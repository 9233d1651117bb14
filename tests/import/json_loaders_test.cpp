// The GraphSON and APOC readers: passes, id matching, property conversion, and which
// records are refused.

#include <gtest/gtest.h>

#include "import/apoc_loader.h"
#include "import/graphson_loader.h"
#include "import_fixture.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

using testing::ImportFixture;

// Small JSON-lines texts are written to a file, loaded with loadGraphsonFile or loadApocFile, and
// judged twice: by the returned result (records, errors, batches, rejected rows) and by what then
// stands in the store, read through queries, allVertices and allEdges. The two empty classes add
// nothing to the shared fixture; they give each reader a suite of its own. Where log text matters,
// the LogCapture is created before the load so that the load's lines fall into it. Several inputs
// put an edge ahead of its vertices on purpose, because that order is what separates a two-pass
// load from a single pass.
class GraphsonLoaderTest : public ImportFixture {};
class ApocLoaderTest : public ImportFixture {};

constexpr const char* kEdgeFirst =
    R"({"@type":"g:Edge","@value":{"label":"knows","outV":7,"inV":"8","properties":{"w":{"@type":"g:Property","@value":{"key":"w","value":{"@type":"g:Double","@value":0.5}}}}}})"
    "\n"
    R"({"@type":"g:Vertex","@value":{"id":{"@type":"g:Int64","@value":7},"label":"person","properties":{"name":[{"@type":"g:VertexProperty","@value":{"id":1,"label":"name","value":"Ann"}},{"@type":"g:VertexProperty","@value":{"id":2,"label":"name","value":"Other"}}],"none":[]}}})"
    "\n"
    R"({"@type":"g:Vertex","@value":{"id":8,"properties":{"age":{"@type":"g:Int64","@value":9007199254740993}}}})"
    "\n";

TEST_F(GraphsonLoaderTest, TwoPassesLoadEdgesThatComeBeforeTheirVertices) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string path = writeFile("g.json", kEdgeFirst);
  auto result = loadGraphsonFile(loader(), path);
  ASSERT_TRUE(result) << errorName(result.error());
  // Two vertices and one edge make three records. Each of the two passes ends with one batch of
  // its own, hence two batches for so few records.
  EXPECT_EQ(result->totalRecords, 3u);
  EXPECT_EQ(result->errors, 0u);
  EXPECT_EQ(result->batches, 2u);
  EXPECT_TRUE(logs.contains("[info] (graphson_loader): pass 1/2: vertices — " + path));
  EXPECT_TRUE(logs.contains("[info] (graphson_loader): pass 2/2: edges — " + path));
  // One query covers three things: the edge joined the right ends, the name was stored, and the
  // age kept its last digit.
  EXPECT_EQ(count("g.V().has('name','Ann').out('knows').has('age',9007199254740993).count()"), 1);
  auto vertices = allVertices();
  ASSERT_EQ(vertices.size(), 2u);
  // The first of two vertex properties is kept; an empty array gives nothing.
  auto ann = vertexProperties(vertices[0]);
  EXPECT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann.at("name").bytes(), "Ann");
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].label, "knows");
}

TEST_F(GraphsonLoaderTest, OnePassRefusesEdgesBeforeTheirVertices) {
  Loader l = loader();
  l.singlePass = true;
  auto result = loadGraphsonFile(l, writeFile("g.json", kEdgeFirst));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 2u);
  EXPECT_EQ(result->errors, 1u);
  EXPECT_EQ(result->batches, 1u);
  ASSERT_EQ(result->rejected.size(), 1u);
  EXPECT_EQ(result->rejected[0].reason, "UnknownOutVertex");
  // A location is the path, a colon and the line number counted from 1. Just the tail is compared,
  // since the folder is chosen by the fixture.
  EXPECT_TRUE(result->rejected[0].location.ends_with("g.json:1"));
}

TEST_F(GraphsonLoaderTest, SkipsForeignLinesAndCountsBrokenOnes) {
  const std::string text =
      "[1,2]\n42\n{\"@type\":\"g:Path\"}\n{\"no\":1}\n\r\n{broken\n"
      R"({"@type":"g:Vertex"})"
      "\n"
      R"({"@type":"g:Vertex","@value":[]})"
      "\n"
      R"({"@type":"g:Edge","@value":{"inV":1}})"
      "\n";
  auto result = loadGraphsonFile(loader(), writeFile("g.json", text));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 0u);
  EXPECT_EQ(result->errors, 4u);
  std::vector<std::string> reasons;
  for (const auto& row : result->rejected) reasons.push_back(row.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"MalformedJson", "MissingValue", "InvalidVertex",
                                               "MissingOutV"}));
  // A file with no bytes is no error here: both passes still close their batch, giving two batches
  // without records.
  auto empty = loadGraphsonFile(loader(), writeFile("empty.json", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->batches, 2u);
}

// The second vertex's id is the first 64 bytes of the first one's. If ids were cut to that length,
// both vertices would share a key and the edge could join the wrong one.
TEST_F(GraphsonLoaderTest, EveryEdgePropertyAndLongIdsAreKept) {
  std::string properties;
  for (int i = 0; i < 70; ++i) {
    if (i) properties += ",";
    properties += "\"p" + std::to_string(i) + "\":" + std::to_string(i);
  }
  const std::string longId(100, 'x');
  const std::string text = R"({"@type":"g:Vertex","@value":{"id":")" + longId + "\"}}\n" +
                           R"({"@type":"g:Vertex","@value":{"id":")" + longId.substr(0, 64) +
                           "\"}}\n" + R"({"@type":"g:Edge","@value":{"outV":")" + longId +
                           R"(","inV":")" + longId + R"(","properties":{)" + properties + "}}}\n";
  auto result = loadGraphsonFile(loader(), writeFile("g.json", text));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->errors, 0u);
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edgeProperties(edges[0].edgeId).size(), 70u);
  // The edge joined the vertex of the whole id, not the one of its first 64 bytes.
  EXPECT_EQ(edges[0].outVertexId, allVertices()[0]);
  // outV and inV hold the same long id, so the edge is a self-loop.
  EXPECT_EQ(edges[0].outVertexId, edges[0].inVertexId);
}

// The relationship stands first and gives its start as "12" and its end as 13, the opposite forms
// of nodes 12 and "13". Nodes 14, 15 and 16 have an empty label list, a label that is no string,
// and no labels at all; all three load under the label node, which the count of 3 below confirms.
TEST_F(ApocLoaderTest, RelationshipsFindNodesOfEitherIdForm) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string text =
      R"({"type":"relationship","label":"knows","start":{"id":"12"},"end":{"id":13},"properties":{"since":2020,"tags":["a"],"o":{"x":1},"n":null}})"
      "\n"
      R"({"type":"node","id":12,"labels":["Person","Extra"],"properties":{"name":"Ann"}})"
      "\n"
      R"({"type":"node","id":"13","labels":"City"})"
      "\n"
      R"({"type":"node","id":14,"labels":[]})"
      "\n"
      R"({"type":"node","id":15,"labels":[3]})"
      "\n"
      R"({"type":"node","id":16})"
      "\n";
  const std::string path = writeFile("a.json", text);
  auto result = loadApocFile(loader(), path);
  ASSERT_TRUE(result) << errorName(result.error());
  EXPECT_EQ(result->totalRecords, 6u);
  EXPECT_EQ(result->errors, 0u);
  EXPECT_TRUE(logs.contains("[info] (apoc_loader): pass 1/2: nodes — " + path));
  EXPECT_TRUE(logs.contains("[info] (apoc_loader): pass 2/2: relationships — " + path));
  // Person is the first entry of a label array and City a plain string; both forms give a label
  // that hasLabel finds.
  EXPECT_EQ(count("g.V().hasLabel('Person').out('knows').hasLabel('City').count()"), 1);
  EXPECT_EQ(count("g.V().hasLabel('node').count()"), 3);
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  auto properties = edgeProperties(edges[0].edgeId);
  ASSERT_EQ(properties.size(), 2u);  // the array and the object are left out
  // The order of the two properties is not assumed: the conditional picks whichever one is n. A
  // JSON null is stored as a property of kind kNull, not dropped.
  EXPECT_EQ(properties[0].key == "n" ? properties[0].value.kind() : properties[1].value.kind(),
            storage::PropertyKind::kNull);
}

TEST_F(ApocLoaderTest, RecordErrorsAreCountedAndNamed) {
  const std::string text = R"({"type":"node","id":1.5})"
                           "\n"
                           R"({"type":"node"})"
                           "\n"
                           R"({"type":"node","id":1})"
                           "\n"
                           R"({"type":"relationship","start":{"id":1},"end":{"id":1}})"
                           "\n"
                           R"({"type":"relationship","label":"r","start":"1","end":{"id":1}})"
                           "\n"
                           R"({"type":"relationship","label":"r","start":{"id":1}})"
                           "\n"
                           R"({"type":"relationship","label":"r","start":{},"end":{"id":1}})"
                           "\n"
                           R"({"type":"relationship","label":"r","start":{"id":1},"end":{"id":2}})"
                           "\n"
                           R"({"type":"relationship","label":7,"start":{"id":1},"end":{"id":1}})"
                           "\n";
  auto result = loadApocFile(loader(), writeFile("a.json", text));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 1u);
  std::vector<std::string> reasons;
  for (const auto& row : result->rejected) reasons.push_back(row.reason);
  // The reasons follow the lines: 1.5 as id, no id, no label, a start that is a string and not an
  // object, no end, a start object without an id, an end id no node has, and a label that is a
  // number.
  EXPECT_EQ(reasons, (std::vector<std::string>{"InvalidId", "MissingId", "MissingLabel",
                                               "InvalidStart", "MissingEnd", "MissingStartId",
                                               "UnknownEndNode", "InvalidLabel"}));
  // Refused relationships leave no vertex behind for the unknown end id 2.
  EXPECT_EQ(count("g.V().count()"), 1);
}

// A record of another type and an array are both ignored, not counted as errors. The two passes
// still close one batch each.
TEST_F(ApocLoaderTest, OnlyForeignRecordsLoadNothingInTwoBatches) {
  auto result = loadApocFile(loader(), writeFile("a.json", "{\"type\":\"other\"}\n[]\n"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 0u);
  EXPECT_EQ(result->errors, 0u);
  EXPECT_EQ(result->batches, 2u);
}

TEST_F(ApocLoaderTest, BatchLinesPrintEvenWhenSilent) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  std::string text;
  for (int i = 0; i < 5; ++i) text += "{\"type\":\"node\",\"id\":" + std::to_string(i) + "}\n";
  // Batches of two over five nodes commit at 2 and 4 records and leave one node for the end, so
  // batch 2 reports 4 records. The progress interval of 4 puts a progress line at that same
  // record, and silent must hide neither line.
  Loader l = loader(2);
  l.silent = true;
  l.progressInterval = 4;
  ASSERT_TRUE(loadApocFile(l, writeFile("a.json", text)));
  EXPECT_TRUE(logs.contains("[info] (apoc_loader):   committed batch 2 (4 records)"));
  EXPECT_TRUE(logs.contains("[info] (apoc_loader):   4 records ("));
}

}  // namespace
}  // namespace korvane::import
