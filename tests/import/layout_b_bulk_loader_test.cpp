// The Layout B bulk loader: what it writes, how it batches, what it refuses, its
// working folders, and that every batch it commits is whole (edges with their links,
// property rows with their index rows, all of it in the log).

#include "import/layout_b_bulk_loader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/sorted_runs.h"
#include "engine/storage/wal.h"
#include "import/ldbc_dataset.h"
#include "import/link_runs.h"
#include "import/scratch_id_map.h"
#include "import_fixture.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

namespace fs = std::filesystem;
using storage::layout_b::LayoutBStore;
using storage::layout_b::Table;

// Small LDBC-style folders are loaded through importLdbcDirectory into a Layout B store, and the
// outcome is compared at three levels: the result's counters, the graph as queries and the store
// interface show it, and the raw table rows. Links get the closest attention, because the loader
// gathers them apart from the edges and appends them in sorted order, so a failure or a spill
// could separate the two. A random dataset with an independently computed ModelGraph covers the
// combinations that the small cases leave out. The link buffer limit is a setting outside the
// fixture, so tests that shrink it rely on TearDown to restore it.
class BulkLoaderTest : public testing::ImportFixture {
 public:
  // For the random graph's helpers below.
  using ImportFixture::drain;
  using ImportFixture::inRead;
  using ImportFixture::writeFile;

  void TearDown() override {
    // Without this reset, a tiny buffer set by one test would stay in force for the tests that run
    // after it in the same process.
    setBulkLoaderLinkBufferForTesting(SIZE_MAX);
    ImportFixture::TearDown();
  }

  Loader ldbcLoader(std::uint64_t batchSize = 10000) {
    Loader l = loader(batchSize);
    l.delimiter = '|';
    return l;
  }
  Result<LoadResult> load(const std::string& folder, std::uint64_t batchSize = 10000) {
    return importLdbcDirectory(ldbcLoader(batchSize), (dir / folder).string());
  }

  // The cast is to a reference, so a store of another layout throws std::bad_cast here instead of
  // giving a null pointer.
  LayoutBStore& store() { return dynamic_cast<LayoutBStore&>(service->graph()); }

  // Every row of a table: key and value.
  std::vector<std::pair<std::string, std::string>> rows(Table table) {
    std::vector<std::pair<std::string, std::string>> out;
    // The transaction is opened read-only; the test that alters tables by hand passes false
    // instead.
    storage::EnvTxn txn(store().environment());
    EXPECT_TRUE(txn.begin(true));
    auto cursor =
        storage::layout_b::Cursor::open(txn.get(), store().dbi(table), Error::LmdbCursorOpenFailed);
    EXPECT_TRUE(cursor);
    for (auto row = cursor->first(); row && *row; row = cursor->next()) {
      // Key and value are copied into strings because memory returned by LMDB is valid only while
      // the transaction lasts.
      out.emplace_back(std::string((*row)->key), std::string((*row)->value));
    }
    return out;
  }

  // Every edge has its out-link and its in-link, and every link its edge.
  void expectEdgesAndLinksAgree() {
    auto edges = allEdges();
    auto links = rows(Table::kLinks);
    // The exact count matters as much as the searches below: two links found for each edge, and no
    // more than two per edge in the table, means that no link is left over without an edge. A
    // self-loop also has two links, one per direction.
    EXPECT_EQ(links.size(), 2 * edges.size());
    for (const auto& edge : edges) {
      auto out = inRead([&](storage::GraphStore& g, storage::Transaction txn) {
        return drain(g.outEdges(txn, edge.outVertexId, edge.label, nullptr));
      });
      EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                              [&](const auto& e) { return e.edgeId == edge.edgeId; }));
      auto in = inRead([&](storage::GraphStore& g, storage::Transaction txn) {
        return drain(g.inEdges(txn, edge.inVertexId, edge.label, nullptr));
      });
      EXPECT_TRUE(std::any_of(in.begin(), in.end(),
                              [&](const auto& e) { return e.edgeId == edge.edgeId; }));
    }
  }

  std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order, so the names are sorted before they
    // are compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(BulkLoaderTest, LoadsPersonsAndTheirKnowsEdges) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  writeFile("L/person_0_0.csv", "id|firstName\n1|Ann\n2|Bob\n");
  writeFile("L/person_knows_person_0_0.csv", "Person.id|Person.id|creationDate\n1|2|2020\n");
  // A file that is not named like a data file is ignored: it adds neither an error nor a record.
  writeFile("L/notes.txt", "not a data file");
  auto result = load("L");
  ASSERT_TRUE(result) << errorName(result.error());
  // Two persons and one edge make three records, and each of the two files closes one batch. The
  // single edge yields the two links named in the log line below.
  EXPECT_EQ(result->totalRecords, 3u);
  EXPECT_EQ(result->errors, 0u);
  EXPECT_EQ(result->batches, 2u);
  const std::string folder = (dir / "L").string();
  EXPECT_TRUE(logs.contains(
      "[info] (ldbc_format_loader): loading vertex type 'person' (1 file(s)) under layout B"));
  // The type is printed as Person, as the header spells it, although the vertex file and its type
  // are spelled person; the ends are found all the same.
  EXPECT_TRUE(
      logs.contains("[info] (ldbc_format_loader): loading edges '" + folder +
                    "/person_knows_person_0_0.csv' (Person -[knows]-> Person) under layout B"));
  EXPECT_TRUE(
      logs.contains("[info] (ldbc_format_loader): flushed 2 links into b_link_tbl with "
                    "sequential append"));
  EXPECT_TRUE(
      logs.contains("[info] (ldbc_format_loader):   done (layout_b_v3): 3 records, 0 "
                    "errors, 2 batches, "));

  auto names = gremlin("g.V().has('firstName','Ann').out('knows').values('firstName')");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].asString(), "Bob");
  EXPECT_EQ(count("g.V().has('person','id',2).in('knows').count()"), 1);
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  auto properties = edgeProperties(edges[0].edgeId);
  ASSERT_EQ(properties.size(), 1u);
  EXPECT_EQ(properties[0].key, "creationDate");
  // The text 2020 was read as an integer, not kept as a string.
  EXPECT_EQ(properties[0].value.asInt(), 2020);
  expectEdgesAndLinksAgree();
  // The working folders are gone; nothing else was made.
  EXPECT_EQ(folderEntries(databaseFolder()),
            (std::vector<std::string>{"data.mdb", "lock.mdb", "wal.log"}));
}

// The id map of an import that was killed is removed by the next import into the
// database; a map folder holding anything else than the map stays, with a warning.
TEST_F(BulkLoaderTest, AnIdMapLeftByAKilledImportIsRemovedByTheNextOne) {
  const std::string folder = databaseFolder();
  std::vector<std::string> left;
  // Two maps are left behind, so that one can be altered and the other stay as the killed process
  // left it.
  for (int i = 0; i < 2; ++i) {
    // The child alone knows the path of the map it made, and the pipe carries that path back to
    // the test.
    int path[2];
    ASSERT_EQ(::pipe(path), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto map = ScratchIdMap::open(folder);
      // The commit puts the map's data file on disk, which is what the parent looks for after the
      // child has gone.
      if (!map || !(*map)->put(1, 7, 9) || !(*map)->commit()) _exit(2);
      const std::string made = (*map)->path();
      if (::write(path[1], made.data(), made.size()) != static_cast<ssize_t>(made.size())) _exit(3);
      _exit(0);  // as if killed: no destructor removes the map
    }
    ::close(path[1]);
    char buffer[4096];
    // The parent has closed its own write end by now, so a child that failed before writing makes
    // this read return 0 instead of blocking; the check on n below then stops the test.
    const ssize_t n = ::read(path[0], buffer, sizeof buffer);
    ::close(path[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GT(n, 0);
    left.emplace_back(buffer, static_cast<std::size_t>(n));
    ASSERT_TRUE(fs::exists(left.back() + "/data.mdb"));
  }
  const std::string kept = left[0];
  // The temporary stream is closed at the end of the statement, so the extra file is complete
  // before the load looks at the folder.
  std::ofstream(kept + "/notes.txt") << "mine";

  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  writeFile("M/person_0_0.csv", "id|firstName\n1|Ann\n");
  ASSERT_TRUE(load("M"));
  // The untouched map is gone and the one with a foreign file is still there; the load itself
  // succeeds in both respects.
  EXPECT_FALSE(fs::exists(left[1]));
  EXPECT_TRUE(logs.contains("', the id map of a load that did not finish"));
  EXPECT_TRUE(fs::exists(kept + "/notes.txt"));
  EXPECT_TRUE(
      logs.contains("' was left by a load that did not finish; it is neither used nor "
                    "removed"));
}

TEST_F(BulkLoaderTest, BatchesCloseOnTheLoadsCountAndAtEveryFileEnd) {
  std::string first = "id|n\n";
  std::string second = "id|n\n";
  for (int i = 1; i <= 15000; ++i) {
    first += std::to_string(i) + "|" + std::to_string(i) + "\n";
    second += std::to_string(i + 15000) + "|x\n";
  }
  writeFile("L/item_0_0.csv", first);
  writeFile("L/item_1_0.csv", second);
  auto result = load("L");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalRecords, 30000u);
  // The count runs over the whole load, not per file. The first file closes batches at row 10000
  // and at its end, row 15000; the second at rows 20000 and 30000 and once more at its end, which
  // makes 5. A count restarted for each file would give 4.
  EXPECT_EQ(result->batches, 5u);
  EXPECT_EQ(allVertices().size(), 30000u);
  // In the first file n holds numbers, so the value x belongs to the 15000 rows of the second
  // file.
  EXPECT_EQ(count("g.V().has('n','x').count()"), 15000);
}

TEST_F(BulkLoaderTest, HeaderFormsNameLabelsAndEndTypes) {
  writeFile("L/person_0_0.csv", "id|name\n1|Ann\n2|Bob\n");
  writeFile("L/post_0_0.csv", "id|title\n1|Hello\n");
  // This header names the end types as Person.id and Post.id and has a label column between them,
  // so the target id is the third field. The follows file below has a plain src|dst header, and
  // its types come from the file name.
  writeFile("L/person_likes_post_0_0.csv", "Person.id|likes|Post.id|creationDate\n1|L|1|2021\n");
  writeFile("L/person_follows_person_0_0.csv", "src|dst\n1|2\n2|1\n");
  auto result = load("L");
  ASSERT_TRUE(result);
  // Two persons, one post, one likes edge and two follows edges.
  EXPECT_EQ(result->totalRecords, 6u);
  EXPECT_EQ(result->errors, 0u);
  EXPECT_EQ(count("g.V().has('name','Ann').out('likes').has('title','Hello').count()"), 1);
  // The edges 1 to 2 and 2 to 1 form a ring, so two steps lead back to Ann.
  EXPECT_EQ(
      count("g.V().has('name','Ann').out('follows').out('follows').has('name','Ann').count()"), 1);
  // The same external number in two types names two vertices.
  EXPECT_EQ(count("g.V().has('id',1).count()"), 2);
}

TEST_F(BulkLoaderTest, WeightsGoIntoBothLinksOnlyWhenTheyReadAsFloats) {
  writeFile("L/n_0_0.csv", "id\n1\n2\n3\n");
  // 2.5 reads as a float and 2 as an integer. That difference decides whether the link rows carry
  // a weight.
  writeFile("L/n_w_n_0_0.csv", "src|dst|weight\n1|2|2.5\n2|3|2\n");
  ASSERT_TRUE(load("L"));
  std::vector<std::string> values;
  for (const auto& [key, value] : rows(Table::kLinks)) values.push_back(value);
  std::string twoAndAHalf(8, '\0');
  // A link's weight is the eight bytes of the double in little-endian order. The value is expected
  // twice, in the out-link and the in-link of the first edge; the two links of the second edge
  // have empty values.
  storeLe<std::uint64_t>(twoAndAHalf.data(), doubleBits(2.5));
  EXPECT_EQ(std::count(values.begin(), values.end(), twoAndAHalf), 2);
  EXPECT_EQ(std::count(values.begin(), values.end(), std::string()), 2);
  auto weights = inRead([](storage::GraphStore& g, storage::Transaction txn) {
    std::vector<storage::PropertyKind> kinds;
    for (const auto& edge : drain(g.edges(txn, nullptr))) {
      kinds.push_back(g.getEdgeProperty(txn, edge.edgeId, "weight").value()->kind());
    }
    return kinds;
  });
  // The weight stays available as an ordinary property in both cases, with the kind its text had.
  EXPECT_EQ(weights, (std::vector<storage::PropertyKind>{storage::PropertyKind::kFloat,
                                                         storage::PropertyKind::kInteger}));
}

TEST_F(BulkLoaderTest, RefusedRowsAndSkippedFilesAreCountedAndNamed) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  writeFile("L/person_0_0.csv", "id|name\n1|Ann\nabc|x\n\r\n1|Ann again\n2|Bob\n");
  writeFile("L/person_knows_person_0_0.csv", "src|dst\n1|2\n1|9\n1\nx|2\n");
  writeFile("L/ghost_haunts_person_0_0.csv", "src|dst\n1|1\n");
  auto result = load("L");
  ASSERT_TRUE(result);
  // Three person rows and the edge 1|2. The ghost file is skipped as a whole and adds no refused
  // rows.
  EXPECT_EQ(result->totalRecords, 4u);
  std::vector<std::string> reasons;
  for (const auto& row : result->rejected)
    reasons.push_back(row.location.substr(row.location.rfind('/') + 1) + " " + row.reason);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"person_0_0.csv:3 UnreadableExternalId",
                                      "person_0_0.csv:4 UnreadableExternalId",
                                      "person_knows_person_0_0.csv:3 EndpointNotFound",
                                      "person_knows_person_0_0.csv:4 TooFewFields",
                                      "person_knows_person_0_0.csv:5 UnreadableExternalId"}));
  ASSERT_EQ(result->skippedFiles.size(), 1u);
  EXPECT_TRUE(logs.contains("': unknown source vertex type 'ghost'; skipping"));
  // A repeated id names the later row.
  EXPECT_EQ(count("g.V().has('name','Bob').in('knows').has('name','Ann again').count()"), 1);
}

TEST_F(BulkLoaderTest, RegisteredIndexesGetTheirRows) {
  {
    storage::GraphStore& graph = service->graph();
    auto txn = graph.beginWrite();
    // The indexes are registered and committed before the load starts, so the rows checked below
    // can come only from the loader.
    ASSERT_TRUE(graph.registerIndex(*txn, "vertex", "", "name"));
    ASSERT_TRUE(graph.registerIndex(*txn, "edge", "", "since"));
    ASSERT_TRUE(graph.commit(*txn));
  }
  writeFile("L/person_0_0.csv", "id|name\n1|Ann\n2|Bob\n3|Ann\n");
  writeFile("L/person_knows_person_0_0.csv", "src|dst|since\n1|2|2020\n");
  ASSERT_TRUE(load("L"));
  auto found = inRead([](storage::GraphStore& g, storage::Transaction txn) {
    return drain(g.findVerticesByProperty(txn, "name", storage::PredicateKind::kEq,
                                          storage::PropertyValue::ofString("Ann"), nullptr,
                                          nullptr));
  });
  EXPECT_EQ(found.size(), 2u);
  // One index row per person, the two equal names included: equal values do not collapse into one
  // row.
  EXPECT_EQ(rows(Table::kVertexIndex).size(), 3u);
  EXPECT_EQ(rows(Table::kEdgeIndex).size(), 1u);
}

// Texts longer than the store's inline value buffer are stored whole, indexed or not,
// on vertices and on edges.
TEST_F(BulkLoaderTest, LongTextsAreStoredWhole) {
  {
    storage::GraphStore& graph = service->graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(graph.registerIndex(*txn, "vertex", "", "name"));
    ASSERT_TRUE(graph.commit(*txn));
  }
  // Each long text ends in a byte that occurs nowhere else in it, so a value cut short or filled
  // up would differ at the end. The lengths are 600, 70003 and 2001 bytes.
  const std::string name600 = std::string(599, 'a') + "z";
  const std::string bio = std::string(70000, 'b') + "end";
  const std::string note = std::string(2000, 'n') + "!";
  writeFile("L/person_0_0.csv", "id|name|bio\n1|" + name600 + "|" + bio + "\n2|Bob|short\n");
  writeFile("L/person_knows_person_0_0.csv", "src|dst|note\n1|2|" + note + "\n");
  auto result = load("L");
  ASSERT_TRUE(result) << errorName(result.error());
  EXPECT_EQ(result->errors, 0u);

  auto vertices = allVertices();
  ASSERT_EQ(vertices.size(), 2u);
  std::map<std::string, storage::PropertyValue> first;
  for (std::uint64_t id : vertices) {
    auto values = vertexProperties(id);
    // The vertices are told apart by their stored external id, so the test does not depend on the
    // order in which allVertices lists them.
    if (values.at("id").asInt() == 1) first = values;
  }
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.at("name").bytes(), name600);
  EXPECT_EQ(first.at("bio").bytes(), bio);
  auto edges = allEdges();
  ASSERT_EQ(edges.size(), 1u);
  auto properties = edgeProperties(edges[0].edgeId);
  ASSERT_EQ(properties.size(), 1u);
  EXPECT_EQ(properties[0].value.bytes(), note);
  // The index finds the long name by its whole value, not by a cut prefix.
  auto found = inRead([&](storage::GraphStore& g, storage::Transaction txn) {
    return drain(g.findVerticesByProperty(txn, "name", storage::PredicateKind::kEq,
                                          storage::PropertyValue::ofString(name600), nullptr,
                                          nullptr));
  });
  EXPECT_EQ(found.size(), 1u);
  auto prefixOnly = inRead([&](storage::GraphStore& g, storage::Transaction txn) {
    return drain(g.findVerticesByProperty(txn, "name", storage::PredicateKind::kEq,
                                          storage::PropertyValue::ofString(name600.substr(0, 511)),
                                          nullptr, nullptr));
  });
  EXPECT_TRUE(prefixOnly.empty());
}

TEST_F(BulkLoaderTest, SpilledLinksAndASecondLoadKeepEveryLink) {
  // Sixty edges give 120 links, so a buffer of seven is filled many times over and the links have
  // to be merged from spilled runs.
  setBulkLoaderLinkBufferForTesting(7);
  std::string people = "id\n";
  std::string knows = "src|dst\n";
  for (int i = 1; i <= 60; ++i) {
    people += std::to_string(i) + "\n";
    // Edge i runs to 61 - i, so targets fall while sources rise and the links do not arrive in key
    // order. As 61 is odd, no edge is a self-loop.
    knows += std::to_string(i) + "|" + std::to_string(61 - i) + "\n";
  }
  writeFile("A/person_0_0.csv", people);
  writeFile("A/person_knows_person_0_0.csv", knows);
  auto first = load("A", 25);
  ASSERT_TRUE(first) << errorName(first.error());
  expectEdgesAndLinksAgree();
  // A second load appends rows whose keys sort before existing ones.
  writeFile("B/person_0_0.csv", people);
  writeFile("B/person_knows_person_0_0.csv", knows);
  ASSERT_TRUE(load("B", 25));
  // Both loads keep their 60 edges; the second one neither replaces nor merges with the first,
  // although the files are the same.
  EXPECT_EQ(allEdges().size(), 120u);
  expectEdgesAndLinksAgree();
  EXPECT_EQ(folderEntries(databaseFolder()),
            (std::vector<std::string>{"data.mdb", "lock.mdb", "wal.log"}));
}

TEST_F(BulkLoaderTest, AFailedLoadLeavesNoEdgeWithoutItsLinks) {
  writeFile("L/person_0_0.csv", "id\n1\n2\n3\n");
  writeFile("L/person_a_person_0_0.csv", "src|dst\n1|2\n2|3\n3|1\n");
  // The second edge file cannot be read past its header: the load ends there.
  writeFile("L/person_b_person_0_0.csv", "src|dst\n1|" + std::string(300000, '9') + "\n");
  fs::create_directory(dir / "data" / database / "_scratch_runs.keep");
  auto result = load("L", 2);
  // The over-long row is refused; the load itself ends well.
  ASSERT_TRUE(result);
  // The row of 300,000 digits costs one error and nothing more. The three edges of the first file
  // stay, with their links.
  EXPECT_EQ(result->errors, 1u);
  expectEdgesAndLinksAgree();
  EXPECT_EQ(allEdges().size(), 3u);
  // Someone else's folder of the same prefix is neither used nor removed.
  EXPECT_TRUE(fs::exists(dir / "data" / database / "_scratch_runs.keep"));

  writeFile("M/person_0_0.csv", "id\n1\n2\n");
  // Here the header line is the one that is too long. Without a header the columns are unknown, so
  // this ends the load with an error, where the over-long data row above was merely counted.
  writeFile("M/person_c_person_0_0.csv", std::string(70000, 'h') + "\n1|2\n");
  auto failed = load("M", 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::StreamTooLong);
  // The edges of the earlier load are still in the database, and the failed one must not have
  // disturbed their links.
  expectEdgesAndLinksAgree();
}

TEST_F(BulkLoaderTest, TheLogCarriesTheWholeLoad) {
  writeFile("L/person_0_0.csv", "id|name\n1|Ann\n2|Bob\n3|Cy\n");
  writeFile("L/person_knows_person_0_0.csv", "src|dst|weight\n1|2|0.5\n2|3|1.5\n");
  ASSERT_TRUE(load("L", 2));
  // The edges are read now because the fixture's database changes below, after which allEdges
  // reads the standby.
  const auto before = allEdges();
  std::ifstream in(databaseFolder() + "/wal.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This also guards the substr(5) below, which throws if the text is shorter than that.
  ASSERT_GT(log.size(), 5u);

  // A standby that only ever saw the log holds the same graph.
  database = "standby";
  reopenDatabase();
  // The log's first five bytes are not part of its records, so applying starts behind them.
  auto applied = storage::applyWalRecords(std::string_view(log).substr(5), service->graph());
  ASSERT_TRUE(applied) << errorName(applied.error());
  EXPECT_EQ(allVertices().size(), 3u);
  const auto after = allEdges();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Replaying has to reproduce the very same edge ids, not just an equal graph. The weights are
    // compared too, since they must come through the log as well.
    EXPECT_EQ(after[i].edgeId, before[i].edgeId);
    EXPECT_EQ(after[i].weight, before[i].weight);
  }
  EXPECT_EQ(count("g.V().has('name','Ann').out('knows').out('knows').has('name','Cy').count()"), 1);
}

// What a load must give, worked out row by row from the files: the plain reading of
// the format that the loader's batching, sorting and spilling must not change.
struct ModelGraph {
  struct Vertex {
    std::string label;
    std::map<std::string, std::string> properties;  // as the values print
  };
  struct Edge {
    std::string label;
    std::int64_t out = 0, in = 0;  // "seq" of the ends
    std::map<std::string, std::string> properties;
    // Stays 0 unless the row's weight text reads as a float; an integer weight is a property only.
    double weight = 0;
  };
  std::map<std::int64_t, Vertex> vertices;  // by "seq"
  std::map<std::int64_t, Edge> edges;       // by "seq"
};

// The leading letter keeps the kinds apart: the integer 2 prints as i2, the string as s2 and the
// real as f2.000000, so a value stored under the wrong kind shows up as a difference.
std::string printed(const storage::PropertyValue& value) {
  if (value.isReal()) return "f" + std::to_string(value.asDouble());
  if (value.kind() == storage::PropertyKind::kString) return "s" + std::string(value.bytes());
  return "i" + std::to_string(value.asInt());
}

// A random dataset with repeated external ids (the later row names the id), self-loops,
// ends no vertex has (refused rows), weights that are and are not floats, and two
// edge labels between two vertex types.
ModelGraph writeRandomDataset(BulkLoaderTest& test, const std::string& folder,
                              std::mt19937_64& random, std::int64_t& seq) {
  // The model starts empty on each call and so does the id map below, so external ids resolve
  // within one dataset. The caller's seq runs on, which keeps the keys of several datasets
  // distinct when their models are merged.
  ModelGraph model;
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> latest;  // (type, ext) -> seq
  for (const std::string type : {"person", "post"}) {
    std::string text = "id|seq|name\n";
    for (int i = 0; i < 300; ++i) {
      // 300 rows draw from 260 ids, so some ids must repeat.
      const std::int64_t ext = static_cast<std::int64_t>(random() % 260);
      const std::int64_t row = ++seq;
      const std::string name = "n" + std::to_string(random() % 40);
      text += std::to_string(ext) + "|" + std::to_string(row) + "|" + name + "\n";
      model.vertices[row] = {type,
                             {{"id", "i" + std::to_string(ext)},
                              {"seq", "i" + std::to_string(row)},
                              {"name", "s" + name}}};
      // A repeated id overwrites the earlier entry, while the earlier row keeps its own vertex in
      // the model. Edges are resolved after all vertex rows are written, so they join the last row
      // with that id.
      latest[{type, ext}] = row;
    }
    test.writeFile(folder + "/" + type + "_0_0.csv", text);
  }
  struct EdgeFile {
    std::string name, label, source, target;
  };
  // Written in label order, the order the loader takes them in.
  for (const EdgeFile& file : {EdgeFile{"person_knows_person", "knows", "person", "person"},
                               EdgeFile{"person_likes_post", "likes", "person", "post"}}) {
    std::string text = "src|dst|seq|weight\n";
    for (int i = 0; i < 900; ++i) {
      // Ids from 260 to 279 are never given to a vertex, so some edge rows have an end that must
      // be refused.
      const std::int64_t src = static_cast<std::int64_t>(random() % 280);
      // About one row in ten repeats the source number as its target. In the knows file that is a
      // self-loop; in the likes file the equal numbers name a person and a post.
      const std::int64_t dst = random() % 10 == 0 ? src : static_cast<std::int64_t>(random() % 280);
      const std::int64_t row = ++seq;
      // Kind 0 writes a weight like 4.5, kind 1 an integer like 4, and kind 2 leaves the field
      // empty, which gives no weight property at all.
      const int kind = static_cast<int>(random() % 3);
      const std::string weight = kind == 0   ? std::to_string(random() % 9) + ".5"
                                 : kind == 1 ? std::to_string(random() % 9)
                                             : "";
      text += std::to_string(src) + "|" + std::to_string(dst) + "|" + std::to_string(row) + "|" +
              weight + "\n";
      auto out = latest.find({file.source, src});
      auto in = latest.find({file.target, dst});
      // The row is already in the file but does not enter the model: the loader is expected to
      // refuse it. Its seq is used up, so the edge numbers have gaps.
      if (out == latest.end() || in == latest.end()) continue;
      ModelGraph::Edge edge{
          file.label, out->second, in->second, {{"seq", "i" + std::to_string(row)}}};
      if (kind == 0) {
        edge.properties["weight"] = "f" + std::to_string(std::stod(weight));
        edge.weight = std::stod(weight);
      } else if (kind == 1) {
        edge.properties["weight"] = "i" + weight;
      }
      model.edges[row] = edge;
    }
    test.writeFile(folder + "/" + file.name + "_0_0.csv", text);
  }
  return model;
}

// The loaded graph read back through the store, in the model's terms.
ModelGraph readBack(BulkLoaderTest& test) {
  return test.inRead([](storage::GraphStore& g, storage::Transaction txn) {
    ModelGraph got;
    // Translates the store's vertex ids into seq. It has to be filled before the edges are read,
    // because their ends are looked up in it with at, which throws for an end that is no stored
    // vertex.
    std::map<std::uint64_t, std::int64_t> seqOf;
    for (std::uint64_t id : BulkLoaderTest::drain(g.vertices(txn, nullptr))) {
      // A vertex without a label becomes a question mark, which matches no label in the model, so
      // the comparison fails instead of the reading.
      ModelGraph::Vertex vertex{g.getVertexLabel(txn, id).value().value_or("?"), {}};
      for (const std::string& key : BulkLoaderTest::drain(g.vertexPropertyKeys(txn, id))) {
        vertex.properties[key] = printed(g.getVertexProperty(txn, id, key).value().value());
      }
      const std::int64_t seq = g.getVertexProperty(txn, id, "seq").value().value().asInt();
      seqOf[id] = seq;
      got.vertices[seq] = vertex;
    }
    for (const auto& entry : BulkLoaderTest::drain(g.edges(txn, nullptr))) {
      ModelGraph::Edge edge{
          entry.label, seqOf.at(entry.outVertexId), seqOf.at(entry.inVertexId), {}, entry.weight};
      std::int64_t seq = 0;
      for (const auto& property : BulkLoaderTest::drain(g.edgeProperties(txn, entry.edgeId))) {
        edge.properties[property.key] = printed(property.value);
        // The edge's own seq is found among its properties while they are collected, and then
        // serves as its key.
        if (property.key == "seq") seq = property.value.asInt();
      }
      got.edges[seq] = edge;
    }
    return got;
  });
}

// Both directions of every vertex's adjacency, as (label, other end, edge seq, weight),
// from the link rows only.
std::map<std::int64_t, std::multiset<std::string>> adjacencyOf(BulkLoaderTest& test) {
  return test.inRead([](storage::GraphStore& g, storage::Transaction txn) {
    // The ids are mapped to seq first, since an edge's other end may be a vertex that the loop
    // below reaches later.
    std::map<std::uint64_t, std::int64_t> seqOf;
    for (std::uint64_t id : BulkLoaderTest::drain(g.vertices(txn, nullptr))) {
      seqOf[id] = g.getVertexProperty(txn, id, "seq").value().value().asInt();
    }
    std::map<std::int64_t, std::multiset<std::string>> out;
    for (const auto& [id, seq] : seqOf) {
      // Direction 0 follows the out-links and names the in vertex as the other end; direction 1
      // does the reverse. A self-loop therefore appears twice under its vertex, once with each
      // prefix.
      for (int direction = 0; direction < 2; ++direction) {
        auto edges =
            direction == 0 ? g.outEdges(txn, id, "", nullptr) : g.inEdges(txn, id, "", nullptr);
        for (const auto& e : BulkLoaderTest::drain(std::move(edges))) {
          const std::uint64_t other = direction == 0 ? e.inVertexId : e.outVertexId;
          const auto edgeSeq = g.getEdgeProperty(txn, e.edgeId, "seq").value().value().asInt();
          // The entries go into a multiset, so a link returned twice is a difference and not
          // silently merged.
          out[seq].insert((direction == 0 ? "out " : "in ") + e.label + " " +
                          std::to_string(seqOf.at(other)) + " " + std::to_string(edgeSeq) + " " +
                          std::to_string(e.weight));
        }
      }
    }
    return out;
  });
}

// Builds the same lines as the overload above, so the text layout must be changed in both
// together. An edge 601 labelled knows from 3 to 5 with weight 2.5 gives "out knows 5 601
// 2.500000" under 3 and "in knows 3 601 2.500000" under 5.
std::map<std::int64_t, std::multiset<std::string>> adjacencyOf(const ModelGraph& model) {
  std::map<std::int64_t, std::multiset<std::string>> out;
  for (const auto& [seq, edge] : model.edges) {
    const std::string tail = " " + std::to_string(seq) + " " + std::to_string(edge.weight);
    out[edge.out].insert("out " + edge.label + " " + std::to_string(edge.in) + tail);
    out[edge.in].insert("in " + edge.label + " " + std::to_string(edge.out) + tail);
  }
  return out;
}

// Equal sizes together with each model key being found mean that the two sets are the same, with
// nothing extra in the store. A failed ASSERT leaves this helper but not the test that called it.
void expectSameGraph(BulkLoaderTest& test, const ModelGraph& model) {
  const ModelGraph got = readBack(test);
  ASSERT_EQ(got.vertices.size(), model.vertices.size());
  for (const auto& [seq, vertex] : model.vertices) {
    SCOPED_TRACE(seq);
    ASSERT_TRUE(got.vertices.contains(seq));
    EXPECT_EQ(got.vertices.at(seq).label, vertex.label);
    EXPECT_EQ(got.vertices.at(seq).properties, vertex.properties);
  }
  ASSERT_EQ(got.edges.size(), model.edges.size());
  for (const auto& [seq, edge] : model.edges) {
    SCOPED_TRACE(seq);
    ASSERT_TRUE(got.edges.contains(seq));
    const ModelGraph::Edge& loaded = got.edges.at(seq);
    EXPECT_EQ(loaded.label, edge.label);
    EXPECT_EQ(loaded.out, edge.out);
    EXPECT_EQ(loaded.in, edge.in);
    // The weight is not compared here; it is part of the adjacency lines below, where it is
    // checked in both directions.
    EXPECT_EQ(loaded.properties, edge.properties);
  }
  auto adjacency = adjacencyOf(test);
  auto expected = adjacencyOf(model);
  // Compared vertex by vertex, so that a difference names its vertex.
  for (const auto& [seq, _] : model.vertices) EXPECT_EQ(adjacency[seq], expected[seq]) << seq;
  // The raw row count catches link rows that no traversal from a known vertex would reach.
  EXPECT_EQ(test.rows(Table::kLinks).size(), 2 * model.edges.size());
  const auto counts = test.inRead([](storage::GraphStore& g, storage::Transaction txn) {
    return std::pair{g.vertexCount(txn).value(), g.edgeCount(txn).value()};
  });
  EXPECT_EQ(counts.first, model.vertices.size());
  EXPECT_EQ(counts.second, model.edges.size());
}

// Links gathered over the whole load, spilled in more runs than one merge takes and
// appended at its end, give the graph the rows describe; a second load on top and one
// that fails half way keep it whole, and no working folder outlives either.
TEST_F(BulkLoaderTest, ARandomLoadGivesTheGraphItsRowsDescribe) {
  // The seed is fixed and the generator's sequence is defined by the standard, so a failure can be
  // repeated with the same data.
  std::mt19937_64 random(20261217);
  std::int64_t seq = 0;
  ModelGraph model = writeRandomDataset(*this, "A", random, seq);
  // The limit stays at 16 for all three loads of this test.
  setBulkLoaderLinkBufferForTesting(16);
  auto first = load("A", 37);
  ASSERT_TRUE(first) << errorName(first.error());
  // Makes sure that the random rows really contained some to refuse; otherwise that path would go
  // untested.
  EXPECT_GT(first->rejected.size(), 0u);
  EXPECT_EQ(first->totalRecords, model.vertices.size() + model.edges.size());
  // A condition on the test's own data: with sixteen links to a run, there must be more full runs
  // than one merge can take, or merging in several rounds would not be exercised.
  ASSERT_GT(2 * model.edges.size() / 16, storage::SortedRuns::kMaxFanIn);
  expectSameGraph(*this, model);
  const std::vector<std::string> clean{"data.mdb", "lock.mdb", "wal.log"};
  EXPECT_EQ(folderEntries(databaseFolder()), clean);

  // A second load: its links sort in between the first load's.
  ModelGraph second = writeRandomDataset(*this, "B", random, seq);
  ASSERT_TRUE(load("B", 50));
  // The keys of the two models cannot clash, because seq ran on from the first dataset into the
  // second.
  for (auto& [key, vertex] : second.vertices) model.vertices[key] = vertex;
  for (auto& [key, edge] : second.edges) model.edges[key] = edge;
  expectSameGraph(*this, model);
  EXPECT_EQ(folderEntries(databaseFolder()), clean);

  // A load that fails at its second edge file (a header too long to read), after
  // edge batches were committed: those keep their links.
  ModelGraph third = writeRandomDataset(*this, "C", random, seq);
  // Replaces the likes file just written, while the person, post and knows files remain. The knows
  // file comes first in label order, so it is complete before the failure.
  writeFile("C/person_likes_post_0_0.csv", std::string(70000, 'h') + "\n1|1|1|\n");
  auto failed = load("C", 50);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::StreamTooLong);
  // All vertices of the failed load are expected to stay, but of its edges just the knows ones:
  // the likes rows in the model were never in a readable file.
  for (auto& [key, vertex] : third.vertices) model.vertices[key] = vertex;
  for (auto& [key, edge] : third.edges) {
    if (edge.label == "knows") model.edges[key] = edge;
  }
  expectSameGraph(*this, model);
  EXPECT_EQ(folderEntries(databaseFolder()), clean);
  // The marker for unfinished links must be gone after the failed load too, which shows that its
  // links were written before the error was returned.
  for (const auto& row : rows(Table::kCatalog)) EXPECT_NE(row.first, "load:links_from");
}

// A load killed between its edges and their links leaves its marker; the next open
// writes the missing links, weights included, and removes the marker.
TEST_F(BulkLoaderTest, TheNextOpenWritesTheLinksOfAKilledLoad) {
  writeFile("L/n_0_0.csv", "id\n1\n2\n3\n");
  // The rows cover float weights, an integer weight, an empty one and a self-loop, so that the
  // repair has to rebuild links with and without a stored weight.
  writeFile("L/n_w_n_0_0.csv", "src|dst|weight\n1|2|2.5\n2|3|2\n3|3|\n1|3|0.25\n");
  ASSERT_TRUE(load("L", 2));
  // These rows are what the repair is measured against at the end.
  const auto links = rows(Table::kLinks);
  ASSERT_EQ(links.size(), 8u);
  const auto edges = allEdges();
  ASSERT_EQ(edges.size(), 4u);
  // As a kill leaves it: the links of the edges from the second on are missing.
  {
    storage::EnvTxn txn(store().environment());
    ASSERT_TRUE(txn.begin(false));
    char from[8];
    // The marker's value is the counter part of the first edge whose links are missing, as eight
    // big-endian bytes. Edges before it are taken to have their links, so edge 0 keeps its pair.
    storeBe<std::uint64_t>(from, storage::layout_b::counterOf(edges[1].edgeId));
    MDB_val key{storage::layout_b::kLoadLinksKey.size(),
                const_cast<char*>(storage::layout_b::kLoadLinksKey.data())};
    MDB_val value{8, from};
    ASSERT_EQ(mdb_put(txn.get(), store().dbi(Table::kCatalog), &key, &value, 0), 0);
    for (const auto& edge : edges) {
      if (edge.edgeId == edges[0].edgeId) continue;
      // The two rows mirror each other: the out-link lies under the out vertex and names the in
      // vertex, the in-link the other way round. For the self-loop they differ in the direction
      // alone.
      for (std::string row :
           {storage::layout_b::linkRow(edge.outVertexId, storage::layout_b::kLinkOut,
                                       edge.inVertexId, edge.edgeId),
            storage::layout_b::linkRow(edge.inVertexId, storage::layout_b::kLinkIn,
                                       edge.outVertexId, edge.edgeId)}) {
        MDB_val k{row.size(), row.data()};
        ASSERT_EQ(mdb_del(txn.get(), store().dbi(Table::kLinks), &k, nullptr), 0);
      }
    }
    // The marker and the deletions go into one transaction, so the reopened database sees both or
    // neither.
    ASSERT_TRUE(txn.commit());
  }
  // Three edges lost two links each, so two of the eight rows remain. This confirms the damage
  // before the repair is tested.
  ASSERT_EQ(rows(Table::kLinks).size(), 2u);
  reopenDatabase();
  // Keys and values are both compared, so each rebuilt link must also have its former weight
  // bytes, or none where it had none.
  EXPECT_EQ(rows(Table::kLinks), links);
  for (const auto& row : rows(Table::kCatalog)) EXPECT_NE(row.first, "load:links_from");
  expectEdgesAndLinksAgree();
}

TEST_F(BulkLoaderTest, NothingToLoadAndEmptyFilesAreNamedErrors) {
  fs::create_directories(dir / "E");
  // A folder holding only files of other kinds is an error, not an empty success. A data file
  // without any content is told apart from it by its own error.
  writeFile("E/readme.md", "x");
  auto empty = load("E");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), Error::NoFilesToLoad);
  writeFile("Z/tag_0_0.csv", "");
  auto zero = load("Z");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), Error::EmptyFile);
}

TEST(LdbcFileNameTest, ClassifiesByTheNamesPieces) {
  using Kind = LdbcFileName::Kind;
  // One name piece before the two numbers makes a vertex file; three pieces, source, label and
  // target, make an edge file.
  EXPECT_EQ(classifyLdbcFileName("comment_0_0.csv").kind, Kind::kVertex);
  auto edge = classifyLdbcFileName("comment_hasCreator_person_0_0.csv");
  EXPECT_EQ(edge.kind, Kind::kEdge);
  EXPECT_EQ(edge.type, "comment");
  EXPECT_EQ(edge.label, "hasCreator");
  EXPECT_EQ(edge.targetType, "person");
  // None of these fits either form: no numbers, a last piece that is no number, two name pieces,
  // an upper-case extension, too many pieces, and no name at all.
  for (const char* name : {"person.csv", "person_email_0_0_x.csv", "forum_containerOf_0_0.csv",
                           "person_0_0.CSV", "a_b_c_d_e_f_g_h_1.csv", ".csv"}) {
    EXPECT_EQ(classifyLdbcFileName(name).kind, Kind::kNone) << name;
  }
}

}  // namespace
}  // namespace korvane::import
