// The import and export commands of the korvanedb program, run as a user runs them:
// exit statuses, the front door's refusals and the round trip through files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the import and export commands on one temporary folder per test: small CSV files are
// written, loaded into databases under D, and the outcome is read from the exit status and the log
// on standard error. Runs in a test build on each other, so their order matters: the round trip
// exports the database the first import made and loads that file into another, and the edge import
// needs the vertices loaded before it.
class KorvanedbImportTest : public ::testing::Test {
 protected:
  ProgramRun run(std::vector<std::string> args) {
    // The child process gets its consent from this flag, as nobody is there to confirm an import.
    // The arguments are taken by value so that it can be added.
    args.push_back("--yes");
    return runProgram(programPath("korvanedb"), args, {.workingDirectory = dir.path()});
  }
  void write(const std::string& name, const std::string& text) {
    // Names such as L/person_0_0.csv need their folder first; for a plain name the parent is the
    // temporary folder, which is already there.
    fs::create_directories((dir / name).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a command reads it.
    std::ofstream(dir / name) << text;
  }
  static bool has(const ProgramRun& r, const std::string& text) {
    return r.err.find(text) != std::string::npos;
  }
  testing::TempDir dir;
};

TEST_F(KorvanedbImportTest, DatasetsLoadAndRoundTripThroughGraphson) {
  write("authors.csv", "id,name\n1,Ann\n2,Bob\n");
  write("papers.csv", "id,title,year\n10,Graphs,2020\n");
  write("writes.csv", "src,dst\n1,10\n2,10\n");
  ProgramRun preset =
      run({"dataset-import", "--data-dir", "D", "--db", "dblp", "--dataset", "dblp", "--vertex",
           "authors.csv:author", "--vertex", "papers.csv:paper", "--edge", "writes.csv:writes"});
  EXPECT_EQ(preset.status, 0) << preset.err;
  EXPECT_TRUE(has(preset, "[info] (main):   Location       D\n"));
  // 2 authors, 1 paper and 2 writes edges make 5 records; the export below splits them into 3
  // vertices and 2 edges.
  EXPECT_TRUE(has(preset, "[info] (main):   Total records: 5\n"));
  EXPECT_TRUE(has(preset, "[info] (main):   Batches:       3\n"));

  ProgramRun exported =
      run({"graphson-export", "--data-dir", "D", "--db", "dblp", "-o", "out.json"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(has(exported, "[info] (main):   Vertices: 3\n"));
  EXPECT_TRUE(has(exported, "[info] (main):   Edges:    2\n"));

  ProgramRun imported =
      run({"graphson-import", "--data-dir", "D", "--db", "rt", "--file", "out.json"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(has(imported, "[info] (main):   Total records: 5\n"));
  EXPECT_TRUE(has(imported, "[info] (main):   Errors:        0\n"));
  EXPECT_TRUE(has(imported, "[info] (main):   Batches:       2\n"));
}

TEST_F(KorvanedbImportTest, LdbcFormatIntoLayoutBLeavesNoWorkingFolders) {
  write("L/person_0_0.csv", "id|firstName\n1|Ann\n2|Bob\n");
  write("L/person_knows_person_0_0.csv", "Person.id|Person.id|creationDate\n1|2|2020\n");
  ProgramRun r =
      run({"dataset-import", "--data-dir", "D", "--db", "ldbc", "--ldbc-format", "--csv-dir", "L"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r, "(Person -[knows]-> Person) under layout B\n"));
  // The one knows edge is stored as two links but counts as one record: 2 persons + 1 edge = 3 in
  // the next check.
  EXPECT_TRUE(has(r, "flushed 2 links into b_link_tbl with sequential append\n"));
  EXPECT_TRUE(has(r, "[info] (main):   Total records: 3\n"));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir / "D" / "ldbc")) {
    entries.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"data.mdb", "lock.mdb", "wal.log"}));
  // These names derive from the source folder L and would stand beside it, outside the database
  // folder listed above.
  EXPECT_FALSE(fs::exists(dir / "L_scratch_id_map.lmdb"));
  EXPECT_FALSE(fs::exists(dir / "L_scratch_runs"));
}

TEST_F(KorvanedbImportTest, FailuresEndWithStatusOneAndTheirName) {
  write("v.csv", "id\n1\n2\n");
  write("e.csv", "src,dst\n1,2\n-3,1\n");
  ASSERT_EQ(
      run({"csv-import", "--data-dir", "D", "--db", "g", "--file", "v.csv", "--label", "v"}).status,
      0);
  ProgramRun bad = run({"csv-import", "--data-dir", "D", "--db", "g", "--file", "e.csv", "--label",
                        "k", "--type", "edge"});
  EXPECT_EQ(bad.status, 1);
  // The unreadable row is skipped (named by file and line), the rest loads, and the
  // command ends with the skipped rows' failure.
  EXPECT_TRUE(has(bad, "e.csv:3 MissingSourceId"));
  EXPECT_TRUE(has(bad, "[err] (main): FATAL: main exited with error: ImportRecordsSkipped\n"));
  EXPECT_TRUE(has(bad, "IMPORT COMPLETE"));

  // With no file named, the run fails with status 1 and also prints the command's help on standard
  // output.
  ProgramRun nothing = run({"dataset-import", "--data-dir", "D", "--dataset", "dblp"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_TRUE(has(nothing, "FATAL: main exited with error: NoFilesToLoad\n"));
  EXPECT_NE(nothing.out.find("Import a CSV dataset"), std::string::npos);

  // A batch size of 0 is refused as a usage error, status 2, whereas the two-character delimiter
  // below ends the run with status 1.
  ProgramRun zero = run(
      {"csv-import", "--data-dir", "D", "--file", "v.csv", "--label", "v", "--batch-size", "0"});
  EXPECT_EQ(zero.status, 2);

  ProgramRun delimiter = run(
      {"csv-import", "--data-dir", "D", "--file", "v.csv", "--label", "v", "--delimiter", "||"});
  EXPECT_EQ(delimiter.status, 1);
  EXPECT_TRUE(has(delimiter, "[err] (main): --delimiter must be a single character or 'tab'\n"));
}

}  // namespace
}  // namespace korvane::e2e
