// dataset-import: its options, the preset mode, and a generated social dataset in
// the LDBC flat-CSV format loaded and read back.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "command_fixture.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

// Drives the dataset-import command as a user would, from its words to the stored graph. The base
// fixture parses the words, closes its own database handle, runs the command and reopens the
// handle, so queries after a run read what the command left on disk. Option errors come back as
// the command's result, while the messages and the summary are checked through a LogCapture that
// must exist before the run. The last test generates a whole dataset and compares the graph with
// the generator's own records.
class DatasetCommandTest : public testing::CommandFixture {
 protected:
  Result<void> dataset(std::vector<std::string> args) {
    return run(runDatasetImport, std::move(args));
  }
};

TEST_F(DatasetCommandTest, OptionErrorsAreNamed) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  struct Case {
    std::vector<std::string> args;
    Error error;
    const char* line;
  };
  // These words all pass the flag parser; it is the command that refuses them, so each case
  // expects an Error and not a usage message. A null line means that only the error is checked.
  // Dataset names are case-sensitive: Amazon is refused although amazon is valid.
  const std::vector<Case> cases = {
      {{"--vertex", "products.csv:product"},
       Error::DatasetRequired,
       "[err] (main): --vertex requires --dataset to resolve schema names"},
      {{"--dataset", "Amazon"},
       Error::UnknownDataset,
       "[err] (main): unknown dataset 'Amazon'; valid: amazon, dblp"},
      {{"--dataset", "amazon", "--edge", "data.csv:belongsTo"},
       Error::UnknownEdgeSchema,
       "[err] (main): unknown edge schema 'belongsTo' for dataset amazon"},
      {{"--dataset", "amazon", "--vertex", "C:\\data\\p.csv:product"},
       Error::UnknownVertexSchema,
       nullptr},
      {{"--dataset", "amazon", "--vertex", "nocolon"}, Error::VertexArgFormat, nullptr},
      {{"--ldbc-format", "--dataset", "dblp"},
       Error::ConflictingDatasetOptions,
       "[err] (main): --ldbc-format cannot be combined with --dataset, --vertex, or --edge"},
      {{"--ldbc-format", "--no-header"}, Error::NoHeaderUnsupported, nullptr},
      {{"--batch-size", "0"}, Error::InvalidBatchSize, nullptr},
      {{"--batch-size", "x"}, Error::InvalidBatchSize, nullptr},
      {{"--map-size", "huge"}, Error::InvalidMapSize, nullptr},
      // One delimiter character, as csv-import reads it: never the first of several.
      {{"--delimiter", "ab"},
       Error::InvalidDelimiter,
       "[err] (main): --delimiter must be a single character or 'tab'"},
      {{"--delimiter", ""}, Error::InvalidDelimiter, nullptr},
  };
  for (const Case& c : cases) {
    auto result = dataset(c.args);
    ASSERT_FALSE(result) << c.args[0];
    EXPECT_EQ(result.error(), c.error) << c.args[0];
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
  }
  // A bad option is named in the log without printing the help, unlike a run that has nothing to
  // load, which prints it once.
  EXPECT_EQ(helpPrinted, 0);
}

TEST_F(DatasetCommandTest, NothingToLoadFailsAfterTheHelp) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  // With no files and no --csv-dir, the command falls back to looking in the current directory.
  // This preset has no auto-detection, so the file list stays empty and the run fails before
  // loading.
  auto result = dataset({"--dataset", "dblp"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::NoFilesToLoad);
  // The four dots are the directory "." followed by the message's own ellipsis.
  EXPECT_TRUE(logs.contains(
      "[info] (main): auto-detecting DBLP Computer Science Bibliography files in ...."));
  EXPECT_TRUE(
      logs.contains("[warn] (dataset_presets): preset 'DBLP Computer Science "
                    "Bibliography' does not support directory auto-detection"));
  EXPECT_TRUE(
      logs.contains("[err] (main): no files to load. specify --vertex/--edge or a "
                    "dataset directory with --csv-dir"));
  EXPECT_EQ(helpPrinted, 1);
}

TEST_F(DatasetCommandTest, PresetFilesLoadWithTheSummary) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string authors = writeFile("authors.csv", "id,name\n1,Ann\n2,Bob\n");
  const std::string papers = writeFile("papers.csv", "id,title,year\n10,Graphs,2020\n");
  const std::string writes = writeFile("writes.csv", "src,dst\n1,10\n2,10\n");
  // Set before the run, because the command's context takes the database name from this field and
  // the log line below repeats it.
  database = "dblp";
  ASSERT_TRUE(dataset({"--dataset", "dblp", "--vertex", authors + ":author", "--vertex",
                       papers + ":paper", "--edge", writes + ":writes"}));
  // The 5 records are two authors, one paper and two edges. They are far too few to fill a batch
  // of 10000, so the 3 batches are the closing commits, one for each of the three files.
  for (const std::string& line : std::vector<std::string>{
           "[info] (main): Resolved_dir '.'",
           "[info] (main): dataset-import into database 'dblp' at " + dataFolder(),
           std::string("[info] (main): batch size: 10000 | buffer size: 262144 | delimiter: ','"),
           std::string("[info] (main): loading 2 vertex files and 1 edge files..."),
           std::string("[info] (main): ========== DATASET IMPORT COMPLETE =========="),
           "[info] (main):   Location       " + dataFolder(),
           std::string("[info] (main):   Total records: 5"),
           std::string("[info] (main):   Errors:        0"),
           std::string("[info] (main):   Batches:       3"),
           "[info] (main): " + std::string(40, '=')}) {
    EXPECT_TRUE(logs.contains(line)) << line;
  }
  auto titles = gremlin("g.V().has('name','Ann').out('writes').values('title')");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].asString(), "Graphs");
}

TEST_F(DatasetCommandTest, DelimiterAndNoHeaderApplyToPresetFiles) {
  const std::string authors = writeFile("authors.csv", "1;Ann\n2;Bob\n");
  // Without a header the column names come from the preset, which is how Bob can be found by name.
  // The first line is then data: a count of 2 shows that it was not skipped as a header.
  ASSERT_TRUE(dataset(
      {"--dataset", "dblp", "--delimiter", ";", "--no-header", "--vertex", authors + ":author"}));
  EXPECT_EQ(count("g.V().hasLabel('author').has('name','Bob').count()"), 1);
  EXPECT_EQ(count("g.V().count()"), 2);
}

// The flags are read whatever their order: the preset named after the files still
// names their schemas, and "tab" is the tab character, as csv-import reads it.
TEST_F(DatasetCommandTest, APresetAfterItsFilesAndATabDelimiter) {
  const std::string authors = writeFile("authors.csv", "id\tname\n1\tAnn\n2\tBob\n");
  ASSERT_TRUE(
      dataset({"--vertex", authors + ":author", "--delimiter", "tab", "--dataset", "dblp"}));
  EXPECT_EQ(count("g.V().hasLabel('author').has('name','Bob').count()"), 1);
  // Here the first line is a header, so three lines make two vertices.
  EXPECT_EQ(count("g.V().count()"), 2);
}

TEST_F(DatasetCommandTest, RefusedRowsFailTheRunAfterTheSummary) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string authors = writeFile("authors.csv", "id,name\n1,Ann\n");
  // No paper has id 99, so this edge is the one refused row. The load still finishes and prints
  // its summary; only then does the command return an error, so a partial import does not pass for
  // a complete one.
  const std::string writes = writeFile("writes.csv", "src,dst\n1,99\n");
  auto result =
      dataset({"--dataset", "dblp", "--vertex", authors + ":author", "--edge", writes + ":writes"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::ImportRecordsSkipped);
  EXPECT_TRUE(logs.contains("[info] (main):   Errors:        1"));
  EXPECT_TRUE(logs.contains("[err] (main): 1 record(s) were skipped:"));
  EXPECT_TRUE(logs.contains("writes.csv:2 EndpointNotFound"));
}

// A small social network in the LDBC flat-CSV format, written by the test: persons,
// posts, person_knows_person and person_likes_post, with what was written kept for
// checking.
struct SocialDataset {
  int persons = 0;
  int posts = 0;
  // Ordered pairs of source and target, in the generator's own numbering. Person p is written to
  // the files as id 1000 + p, so checks must add the 1000 before querying.
  std::set<std::pair<int, int>> knows;
  // Person first, post second. Posts are written under their own number, without an offset.
  std::set<std::pair<int, int>> likes;
  std::map<std::string, std::string> files;  // name -> contents
};

SocialDataset generateSocialDataset() {
  SocialDataset data;
  data.persons = 800;
  data.posts = 600;
  // The fixed seed and the plain remainders below give the same dataset on each run, as the
  // sequence of mt19937 is set by the C++ standard.
  std::mt19937 random(24);
  std::string persons = "id|firstName|lastName|birthday\n";
  for (int p = 1; p <= data.persons; ++p) {
    // Person ids run from 1001 to 1800 and post ids from 1 to 600, so no id is shared by the two
    // labels. First names are unique, which lets the checks identify a person by firstName; last
    // names repeat. Person 37, for example, is id 1037, First37, Last0, born in 1987.
    persons += std::to_string(1000 + p) + "|First" + std::to_string(p) + "|Last" +
               std::to_string(p % 37) + "|19" + std::to_string(50 + p % 50) + "-01-01\n";
  }
  std::string posts = "id|content|length\n";
  for (int p = 1; p <= data.posts; ++p) {
    // The content is quoted and holds a comma, although the delimiter is a bar: loading must strip
    // the quotes and leave the comma alone.
    posts += std::to_string(p) + "|\"post " + std::to_string(p) + ", with a comma\"|" +
             std::to_string(p * 3) + "\n";
  }
  std::string knows = "Person.id|Person.id|creationDate\n";
  while (data.knows.size() < 2000) {
    int a = 1 + static_cast<int>(random() % data.persons);
    int b = 1 + static_cast<int>(random() % data.persons);
    // The test for a == b comes first, so a self-pair is not inserted into the set. A pair already
    // present is skipped too, which keeps the set and the written rows equal in number. The
    // reverse of a pair counts as a different one. The loop ends because 800 persons allow 639200
    // ordered pairs, far more than 2000.
    if (a == b || !data.knows.emplace(a, b).second) continue;
    knows += std::to_string(1000 + a) + "|" + std::to_string(1000 + b) + "|2010" +
             std::to_string(a % 10) + "\n";
  }
  std::string likes = "Person.id|Post.id|creationDate\n";
  while (data.likes.size() < 1500) {
    int a = 1 + static_cast<int>(random() % data.persons);
    int b = 1 + static_cast<int>(random() % data.posts);
    // Equal numbers are fine here, since a is a person and b is a post; only repeated pairs are
    // skipped.
    if (!data.likes.emplace(a, b).second) continue;
    likes += std::to_string(1000 + a) + "|" + std::to_string(b) + "|2012\n";
  }
  data.files = {{"person_0_0.csv", persons},
                {"post_0_0.csv", posts},
                {"person_knows_person_0_0.csv", knows},
                {"person_likes_post_0_0.csv", likes}};
  return data;
}

TEST_F(DatasetCommandTest, AGeneratedSocialDatasetLoadsAndReadsBack) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const SocialDataset data = generateSocialDataset();
  for (const auto& [name, contents] : data.files) writeFile("social/" + name, contents);
  database = "social";
  ASSERT_TRUE(
      dataset({"--ldbc-format", "--csv-dir", (dir / "social").string(), "--batch-size", "1000"}));
  // 800 persons, 600 posts, 2000 knows and 1500 likes make 4900 records.
  const std::uint64_t records = data.persons + data.posts + data.knows.size() + data.likes.size();
  EXPECT_TRUE(logs.contains("[info] (main):   Total records: " + std::to_string(records)));
  EXPECT_TRUE(logs.contains("[info] (main):   Errors:        0"));
  // An edge has two links, one for each end, so 3500 edges must flush 7000.
  EXPECT_TRUE(logs.contains("[info] (ldbc_format_loader): flushed " +
                            std::to_string(2 * (data.knows.size() + data.likes.size())) +
                            " links into b_link_tbl with sequential append"));

  EXPECT_EQ(count("g.V().hasLabel('person').count()"), data.persons);
  EXPECT_EQ(count("g.V().hasLabel('post').count()"), data.posts);
  EXPECT_EQ(allEdges().size(), data.knows.size() + data.likes.size());

  // Some persons' friends and likes, as the generator wrote them.
  for (int p : {1, 2, 17, 400, 800}) {
    // Only pairs with p as the source count, because the query follows outgoing edges. A set loses
    // nothing here, as the pairs are distinct and each friend has a unique first name.
    std::set<std::string> expected;
    std::size_t liked = 0;
    for (const auto& [a, b] : data.knows) {
      if (a == p) expected.insert("First" + std::to_string(b));
    }
    for (const auto& [a, b] : data.likes) liked += a == p;
    std::set<std::string> friends;
    for (const auto& name : gremlin("g.V().has('person','id'," + std::to_string(1000 + p) +
                                    ").out('knows').values('firstName')")) {
      friends.insert(name.asString());
    }
    EXPECT_EQ(friends, expected) << p;
    // The label is part of the lookup, and the id carries the offset: person 17 is sought as 1017.
    EXPECT_EQ(count("g.V().has('person','id'," + std::to_string(1000 + p) +
                    ").out('likes').hasLabel('post').count()"),
              static_cast<std::int64_t>(liked));
  }
  // A quoted field keeps its comma; the post's likers come back through in().
  auto content = gremlin("g.V().has('post','id',5).values('content')");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].asString(), "post 5, with a comma");
  std::size_t likers = 0;
  // Post 5 is stored as id 5, so b is compared without an offset. Counting the pairs that end
  // there checks the incoming side of the likes edges, which the loop over persons did not read.
  for (const auto& [a, b] : data.likes) likers += b == 5;
  EXPECT_EQ(count("g.V().has('post','id',5).in('likes').count()"),
            static_cast<std::int64_t>(likers));
}

}  // namespace
}  // namespace korvane::import
