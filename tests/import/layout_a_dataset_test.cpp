// LDBC-format datasets into a Layout A database: base ids per vertex type, edges by
// base plus external id, and ends that no vertex row gave refused.

#include <gtest/gtest.h>

#include "import/ldbc_dataset.h"
#include "import_fixture.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

// A Layout A database is prepared before each test, and load then runs importLdbcDirectory over a
// folder of pipe-separated files. Vertex files give each type its base id; edge rows find their
// ends by adding the external id to that base, so an edge file is usable only if vertex files for
// both its types were loaded. The tests compare the result's counters and reasons with the stored
// ids.
class LayoutADatasetTest : public testing::ImportFixture {
 protected:
  void SetUp() override {
    database = "legacy";
    auto created = storage::Registry::init(dataFolder(), 256ull << 20, std::nullopt);
    ASSERT_TRUE(created);
    registry = std::move(*created);
    // The layout has to be chosen before initDatabase creates the database; the last check of
    // SetUp confirms that it took effect.
    registry->newDatabaseLayout = storage::StorageLayout::kLayoutA;
    auto opened = registry->initDatabase(database);
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
    ASSERT_EQ(service->graph().layout(), storage::StorageLayout::kLayoutA);
  }
  Result<LoadResult> load(const std::string& folder, std::uint64_t batchSize = 10000) {
    Loader l = loader(batchSize);
    l.delimiter = '|';
    return importLdbcDirectory(l, (dir / folder).string());
  }
};

TEST_F(LayoutADatasetTest, VerticesTakeBasePlusTheirIdAndEdgesJoinThem) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  writeFile("L/person_0_0.csv", "id|firstName\n1|Ann\n+2|Bob\n5x|Bad\n");
  writeFile("L/person_knows_person_0_0.csv",
            "Person.id|Person.id|creationDate\n1|2|2020\n1|9|2021\n");
  writeFile("L/comment_hasCreator_person_0_0.csv",
            "Comment.id|hasCreator|Person.id|date\n1|x|1|d\n");
  auto result = load("L");
  ASSERT_TRUE(result) << errorName(result.error());
  // Ids 1 and +2 load and 5x does not; edge 1|2 loads and 1|9 has no such end. That makes three
  // records and two errors. The comment file is listed as skipped and adds no error.
  EXPECT_EQ(result->totalRecords, 3u);
  EXPECT_EQ(result->errors, 2u);
  ASSERT_EQ(result->skippedFiles.size(), 1u);
  EXPECT_TRUE(
      logs.contains("': unknown source vertex type 'Comment' (no vertex file loaded for "
                    "it); skipping"));
  EXPECT_TRUE(logs.contains(
      "[info] (ldbc_format_loader): loading vertex type 'person' (1 file(s)), base id="));
  std::vector<std::string> reasons;
  for (const auto& row : result->rejected) reasons.push_back(row.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"UnreadableExternalId", "EndpointNotFound"}));

  auto vertices = allVertices();
  ASSERT_EQ(vertices.size(), 2u);
  EXPECT_EQ(vertices[1] - vertices[0], 1u);  // base + 1 and base + 2
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].outVertexId, vertices[0]);
  EXPECT_EQ(edges[0].inVertexId, vertices[1]);
  // The leading plus sign is accepted, and the id is stored as the integer 2.
  EXPECT_EQ(vertexProperties(vertices[1]).at("id").asInt(), 2);
}

TEST_F(LayoutADatasetTest, BatchesAndEmptyFiles) {
  writeFile("B/item_0_0.csv", "id\n1\n2\n3\n4\n5\n");
  auto result = load("B", 2);
  ASSERT_TRUE(result);
  // Five rows in batches of two close as 2, 2 and 1.
  EXPECT_EQ(result->batches, 3u);
  // A file without even a header line fails the whole load, unlike a bad row, which is only
  // counted.
  writeFile("Z/tag_0_0.csv", "");
  auto empty = load("Z");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), Error::EmptyFile);
}

}  // namespace
}  // namespace korvane::import
