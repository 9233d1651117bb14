// The CSV reader: batches, value typing, the id map by (label, id), edges to vertices
// of an earlier load, and what ends a load or only refuses a row.

#include "import/csv_loader.h"

#include <gtest/gtest.h>

#include "import/dataset_presets.h"
#include "import_fixture.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

using testing::ImportFixture;

// Loads small CSV files through loadCsvFiles and checks both the returned counts and the stored
// graph. The helpers write a file, derive its schema from the header line and pair the two as a
// CsvFileLayout; a test then passes vertex layouts and edge layouts as separate lists. Refused
// rows do not fail a load: they show up in errors and rejected, so the tests check those next to
// totalRecords. Queries run after the load, on what it committed.
class CsvLoaderTest : public ImportFixture {
 protected:
  CsvFileLayout vertexFile(const std::string& name, const std::string& contents,
                           const std::string& label) {
    const std::string path = writeFile(name, contents);
    auto schema = buildSchemaFromHeader(path, label, false, ',');
    EXPECT_TRUE(schema) << errorName(schema.error());
    // A failed schema is reported by the EXPECT above and replaced by an empty one, since
    // dereferencing the failed result would be invalid. An ASSERT cannot be used here because the
    // function returns a value.
    return {path, schema ? *schema : CsvSchema{}};
  }
  CsvFileLayout edgeFile(const std::string& name, const std::string& contents,
                         const std::string& label) {
    // The true passed below marks an edge file, whose first two columns name the source and target
    // ends instead of an id.
    const std::string path = writeFile(name, contents);
    auto schema = buildSchemaFromHeader(path, label, true, ',');
    EXPECT_TRUE(schema) << errorName(schema.error());
    return {path, schema ? *schema : CsvSchema{}};
  }
  // Builds a header and n rows with consecutive ids from first, the second column repeating the
  // id. For example, rows(3) holds ids 1, 2 and 3.
  static std::string rows(int n, int first = 1) {
    std::string text = "id,n\n";
    for (int i = first; i < first + n; ++i)
      text += std::to_string(i) + "," + std::to_string(i) + "\n";
    return text;
  }
};

TEST_F(CsvLoaderTest, CommitsEveryBatchAndOnceMoreAtTheEnd) {
  struct Case {
    int rows;
    std::uint64_t batches;
  };
  // The closing commit counts even when it has nothing left to write. With batches of 10000, 20000
  // rows give two full batches and an empty closing one, 20001 rows give two full ones and one of
  // a single row, and an empty file still gives one.
  for (const Case& c : {Case{20000, 3}, Case{20001, 3}, Case{0, 1}, Case{5, 1}}) {
    auto file = vertexFile("v" + std::to_string(c.rows) + ".csv", rows(c.rows), "n");
    auto result = loadCsvFiles(loader(), {file}, {});
    ASSERT_TRUE(result) << errorName(result.error());
    EXPECT_EQ(result->totalRecords, static_cast<std::uint64_t>(c.rows));
    EXPECT_EQ(result->batches, c.batches) << c.rows;
    EXPECT_EQ(result->errors, 0u);
  }
  // The sum is 20000 + 20001 + 0 + 5. Ids 1 to 5 recur in three of the files under the same label,
  // so a repeated id in a later load adds a new vertex and does not merge with the old one.
  EXPECT_EQ(count("g.V().count()"), 40006);
}

TEST_F(CsvLoaderTest, BatchAndDoneLinesFollowTheLoad) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  auto file = vertexFile("v.csv", rows(25), "n");
  Loader l = loader(10);
  // With 25 rows, batches close at 10 and 20 and the last 5 rows go in the closing commit, hence 3
  // batches. The progress line has its own interval and appears at record 20.
  l.progressInterval = 20;
  ASSERT_TRUE(loadCsvFiles(l, {file}, {}));
  EXPECT_TRUE(logs.contains("[info] (loader): Committed batch 1, total records:10"));
  EXPECT_TRUE(logs.contains("[info] (loader): Committed batch 2, total records:20"));
  EXPECT_TRUE(logs.contains("[info] (loader):   loaded 20 records ("));
  EXPECT_TRUE(logs.contains("[info] (loader):   done: 25 records, 0 errors, 3 batches, "));
  // Without this, the lines of the first load would still be captured and the absence checks below
  // would fail.
  logs.clear();
  l.silent = true;
  ASSERT_TRUE(loadCsvFiles(l, {vertexFile("w.csv", rows(25), "n")}, {}));
  EXPECT_FALSE(logs.contains("Committed batch"));
  EXPECT_FALSE(logs.contains("loaded 20 records"));
  // Silence drops the batch and progress lines but keeps the closing summary.
  EXPECT_TRUE(logs.contains("done: 25 records"));
}

TEST_F(CsvLoaderTest, TypesValuesAndKeepsTheIdUnderItsColumnName) {
  auto file = vertexFile("p.csv",
                         "id,name,age,score,misc,empty\n"
                         "7,Ann,31,1e3,\" 42\",\n",
                         "person");
  auto result = loadCsvFiles(loader(), {file}, {});
  ASSERT_TRUE(result);
  auto vertices = allVertices();
  ASSERT_EQ(vertices.size(), 1u);
  auto values = vertexProperties(vertices[0]);
  EXPECT_EQ(values.size(), 5u);  // the empty cell is not stored
  EXPECT_EQ(values.at("id"), storage::PropertyValue::ofInteger(7));
  EXPECT_EQ(values.at("name"), storage::PropertyValue::ofString("Ann"));
  EXPECT_EQ(values.at("age").asInt(), 31);
  EXPECT_EQ(values.at("score").asDouble(), 1000.0);
  // The quoted cell keeps its leading space, and that space keeps it text instead of the integer
  // 42.
  EXPECT_EQ(values.at("misc").bytes(), " 42");
  EXPECT_EQ(count("g.V().has('name','Ann').has('age',31).count()"), 1);
  EXPECT_EQ(count("g.V().has('score',1000.0).count()"), 1);
  EXPECT_EQ(count("g.V().has('misc',' 42').count()"), 1);
  EXPECT_EQ(count("g.V().has('empty').count()"), 0);
}

TEST_F(CsvLoaderTest, EdgesFindTheirEndsByLabelAndId) {
  // An author and a paper share the number 1; the preset says which label each end has.
  const DatasetPreset* dblp = findDatasetPreset("dblp");
  ASSERT_NE(dblp, nullptr);
  CsvFileLayout authors{writeFile("a.csv", "id,name\n1,Ann\n2,Bob\n"),
                        *findPresetVertexSchema(*dblp, "author")};
  CsvFileLayout papers{writeFile("p.csv", "id,title,year\n1,Graphs,2020\n"),
                       *findPresetVertexSchema(*dblp, "paper")};
  CsvFileLayout writes{writeFile("w.csv", "src,dst\n1,1\n2,1\n"),
                       *findPresetEdgeSchema(*dblp, "writes")};
  auto result = loadCsvFiles(loader(), {authors, papers}, {writes});
  ASSERT_TRUE(result) << errorName(result.error());
  // Two authors, one paper and two edges: totalRecords counts vertices and edges together.
  EXPECT_EQ(result->totalRecords, 5u);
  EXPECT_EQ(result->errors, 0u);
  // Had the target 1 been resolved to the author with that id, the paper filter would drop the
  // edge and the count would fall short.
  EXPECT_EQ(count("g.V().hasLabel('author').out('writes').hasLabel('paper').count()"), 2);
  auto titles = gremlin("g.V().has('name','Ann').out('writes').values('title')");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].asString(), "Graphs");
}

TEST_F(CsvLoaderTest, AnIdUnderTwoLabelsWithoutALabelIsRefusedAsAmbiguous) {
  auto a = vertexFile("a.csv", "id\n1\n", "a");
  auto b = vertexFile("b.csv", "id\n1\n2\n", "b");
  // Plain src and dst headers give no label for the ends. Id 1 exists under both a and b, so the
  // row 1,2 is refused; id 2 exists only under b, so 2,2 loads. That leaves three vertices and one
  // edge, 4 records.
  auto e = edgeFile("e.csv", "src,dst\n1,2\n2,2\n", "e");
  auto result = loadCsvFiles(loader(), {a, b}, {e});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 4u);
  EXPECT_EQ(result->errors, 1u);
  ASSERT_EQ(result->rejected.size(), 1u);
  EXPECT_EQ(result->rejected[0].reason, "EdgeEndpointAmbiguous");
  EXPECT_TRUE(result->rejected[0].location.ends_with("e.csv:2"));
}

TEST_F(CsvLoaderTest, ALaterEdgeImportFindsVerticesOfAnEarlierOne) {
  ASSERT_TRUE(
      loadCsvFiles(loader(), {vertexFile("p.csv", "id,name\n1,Ann\n2,Bob\n", "person")}, {}));
  ASSERT_TRUE(loadCsvFiles(loader(), {vertexFile("c.csv", "id,name\n1,Oslo\n", "city")}, {}));
  // The header person.id names the label of both ends, which settles id 1 although a city has it
  // too. No vertex file is passed to this load, so the ends must come from what the earlier loads
  // stored. No person has id 9, so the second row is refused.
  auto knows = edgeFile("k.csv", "person.id,person.id,since\n1,2,2020\n2,9,2021\n", "knows");
  auto result = loadCsvFiles(loader(), {}, {knows});
  ASSERT_TRUE(result) << errorName(result.error());
  EXPECT_EQ(result->totalRecords, 1u);
  EXPECT_EQ(result->errors, 1u);
  EXPECT_EQ(result->rejected[0].reason, "EndpointNotFound");
  EXPECT_EQ(count("g.V().has('name','Ann').out('knows').has('name','Bob').count()"), 1);
  // The edge never reached the city that also has id 1.
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  for (std::uint64_t end : {edges[0].outVertexId, edges[0].inVertexId}) {
    auto label = inRead([end](storage::GraphStore& g, storage::Transaction txn) {
      return g.getVertexLabel(txn, end).value().value_or("");
    });
    EXPECT_EQ(label, "person");
  }
}

TEST_F(CsvLoaderTest, AnUnreadableVertexIdRefusesTheRow) {
  auto file = vertexFile("v.csv", "id,name\n1,a\nx,b\n,c\n-5,d\n+2,e\n", "v");
  auto result = loadCsvFiles(loader(), {file}, {});
  ASSERT_TRUE(result);
  // Only 1 and +2 read as ids. The text x, the empty cell and -5 are each refused, and the rows
  // after them still load.
  EXPECT_EQ(result->totalRecords, 2u);
  EXPECT_EQ(result->errors, 3u);
  EXPECT_EQ(count("g.V().count()"), 2);
}

// An edge row whose end is empty or unreadable is a refused row, named by file and
// line, as a vertex row is; the rows around it load, across batches.
TEST_F(CsvLoaderTest, AnEdgeRowWithAnUnreadableEndIsRefusedAndTheLoadGoesOn) {
  ASSERT_TRUE(loadCsvFiles(loader(), {vertexFile("v.csv", rows(3), "v")}, {}));
  for (const char* bad : {"", "-3", "x"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    const std::string text =
        std::string("src,dst\n1,2\n2,3\n") + bad + ",1\n3,1\n1," + bad + "\n" + bad + "\n2,1\n";
    const std::string name = std::string("e") + bad + ".csv";
    auto result = loadCsvFiles(loader(2), {}, {edgeFile(name, text, "e")});
    ASSERT_TRUE(result) << errorName(result.error());
    EXPECT_EQ(result->totalRecords, 4u);
    // A line with nothing on it is no row at all; one with a bad end is refused.
    const std::size_t refused = *bad == '\0' ? 2u : 3u;
    EXPECT_EQ(result->errors, refused);
    ASSERT_EQ(result->rejected.size(), refused);
    EXPECT_EQ(result->rejected[0].reason, "MissingSourceId");
    EXPECT_TRUE(result->rejected[0].location.ends_with(name + ":4"))
        << result->rejected[0].location;
    EXPECT_EQ(result->rejected[1].reason, "MissingTargetId");
    EXPECT_TRUE(result->rejected[1].location.ends_with(name + ":6"))
        << result->rejected[1].location;
  }
  // Three rounds of four good rows. Each round repeats the same vertex pairs, and each row still
  // makes its own edge.
  EXPECT_EQ(count("g.E().count()"), 12);
}

TEST_F(CsvLoaderTest, EveryEdgePropertyIsKept) {
  std::string header = "src,dst";
  std::string row = "1,2";
  for (int i = 0; i < 20; ++i) {
    header += ",p" + std::to_string(i);
    row += "," + std::to_string(i);
  }
  ASSERT_TRUE(loadCsvFiles(loader(), {vertexFile("v.csv", rows(2), "v")},
                           {edgeFile("e.csv", header + "\n" + row + "\n", "e")}));
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edgeProperties(edges[0].edgeId).size(), 20u);
}

TEST_F(CsvLoaderTest, OverLongLinesAndCarriageReturnsFollowTheLineRules) {
  // The row for id 2 is 102 characters before its line ending, too long for the 64-byte buffer, so
  // it is refused alone and reading resumes at id 3. The line holding just a carriage return is
  // neither a record nor an error.
  std::string text = "id,name\r\n1,a\r\n\r\n2," + std::string(100, 'x') + "\r\n3,c\r\n";
  auto file = vertexFile("v.csv", text, "v");
  auto result = loadCsvFiles(loader(10000, 64), {file}, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 2u);
  EXPECT_EQ(result->errors, 1u);
  EXPECT_EQ(result->rejected[0].reason, "StreamTooLong");
  EXPECT_EQ(count("g.V().has('name','c').count()"), 1);
}

TEST_F(CsvLoaderTest, ALastLineWithoutANewlineMayFillTheBufferButNoMore) {
  // 64 bytes of buffer: "1," and 62 bytes fill it exactly; one more byte does not fit.
  for (const std::size_t size : {62u, 63u}) {
    SCOPED_TRACE(size);
    const std::string name = "v" + std::to_string(size) + ".csv";
    const std::string text = "id,name\n1," + std::string(size, 'y');
    auto result = loadCsvFiles(loader(10000, 64), {vertexFile(name, text, "v")}, {});
    ASSERT_TRUE(result);
    const bool fits = size == 62;
    EXPECT_EQ(result->totalRecords, fits ? 1u : 0u);
    EXPECT_EQ(result->errors, fits ? 0u : 1u);
    // The row that does not fit is refused outright; the whole name is looked up, so a shortened
    // value would not pass for the 62-byte case.
    EXPECT_EQ(count("g.V().has('name','" + std::string(size, 'y') + "').count()"), fits ? 1 : 0);
  }
}

TEST_F(CsvLoaderTest, HeaderErrors) {
  EXPECT_EQ(buildSchemaFromHeader(writeFile("empty.csv", ""), "v", false, ',').error(),
            Error::EmptyFile);
  EXPECT_EQ(buildSchemaFromHeader(writeFile("one.csv", "src\n"), "e", true, ',').error(),
            Error::TooFewColumns);
  // A lone carriage return trims to one empty name. That is too few columns for an edge file, but
  // a vertex file accepts it, with no property columns and the id property defaulting to "id".
  EXPECT_EQ(buildSchemaFromHeader(writeFile("cr.csv", "\r\n"), "e", true, ',').error(),
            Error::TooFewColumns);
  auto cr = buildSchemaFromHeader(writeFile("cr2.csv", "\r\n"), "v", false, ',');
  ASSERT_TRUE(cr);
  EXPECT_TRUE(cr->propertyColumns.empty());
  EXPECT_EQ(cr->idProperty, "id");
  EXPECT_EQ(buildSchemaFromHeader((dir / "none.csv").string(), "v", false, ',').error(),
            Error::FileNotFound);
}

}  // namespace
}  // namespace korvane::import
