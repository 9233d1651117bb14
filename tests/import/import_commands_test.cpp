// csv-import, graphson-import and apoc-import as the server program runs them: their
// option readers, summaries and refusals.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

class ImportCommandsTest : public testing::CommandFixture {};

// Neither --type nor --delimiter is given, so the expected lines also fix the defaults: vertex and
// a comma.
TEST_F(ImportCommandsTest, CsvImportLogsItsRunAndSummary) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string file = writeFile("v.csv", "id,name\n1,Ann\n2,Bob\n");
  ASSERT_TRUE(run(runCsvImport, {"--file", file, "--label", "person", "--db", "g"}));
  // Each line is looked for on its own, so their order is not checked. The one without text is the
  // blank line before the title, and both rows fit into one batch. The closing rule of 41 signs
  // matches the width of the title.
  for (const std::string& line : std::vector<std::string>{
           "[info] (main): csv-import: " + file + " → db 'g' at " + dataFolder(),
           "[info] (main):   label=person type=vertex delimiter=','",
           "[info] (loader): loading vertices: " + file + " (person)",
           "[info] (loader): Loading file: " + file,
           "[info] (main): ", "[info] (main): ========== CSV IMPORT COMPLETE ==========",
           "[info] (main):   Database       g", "[info] (main):   File           " + file,
           "[info] (main):   Total records: 2", "[info] (main):   Errors:        0",
           "[info] (main):   Batches:       1", "[info] (main): " + std::string(41, '=')}) {
    EXPECT_TRUE(logs.contains(line)) << line;
  }
  EXPECT_EQ(count("g.V().hasLabel('person').count()"), 2);
}

// A file name may hold any byte but '/' and NUL: a line feed or an escape in it must
// not start a log line of its own nor reach the terminal raw.
TEST_F(ImportCommandsTest, AFileNameWithALineFeedAndAControlByteLogsAsOneEscapedLine) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string file = writeFile("fake\n[err] (main): x\x1b[2J.csv", "id,name\n1,Ann\n");
  // What the log must show: the path up to the line feed as it is, then the line feed and the
  // escape byte spelled out as the visible characters \x0a and \x1b.
  const std::string shown = file.substr(0, file.find('\n')) + "\\x0a[err] (main): x\\x1b[2J.csv";
  ASSERT_TRUE(run(runCsvImport, {"--file", file, "--label", "person", "--db", "g"}));
  EXPECT_TRUE(logs.contains("[info] (loader): Loading file: " + shown));
  EXPECT_TRUE(logs.contains("[info] (main):   File           " + shown));
  // Looks at the whole log, not just the two lines above, because any message that names the file
  // could let the raw bytes through.
  for (const std::string& line : logs.lines()) {
    EXPECT_FALSE(line.starts_with("[err]")) << line;
    EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
  }
  // The escaping is for display alone: the file is still opened by its real name and its row is
  // loaded.
  EXPECT_EQ(count("g.V().hasLabel('person').count()"), 1);
}

TEST_F(ImportCommandsTest, CsvImportRefusals) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  // A header without rows is enough, since the cases that use this file are refused for their
  // options.
  const std::string file = writeFile("e.csv", "src,dst\n");
  // `line` is null where just the error is checked and no log line is expected by the test.
  struct Case {
    std::vector<std::string> args;
    Error error;
    const char* line;
  };
  // Each case leaves out or spoils one option and keeps the others usable, so the error can be
  // traced to that option. The case with the empty file has not even a header line, unlike e.csv.
  const std::vector<Case> cases = {
      {{}, Error::MissingFile, "[err] (main): csv-import requires --file <path.csv>"},
      {{"--file", file, "--type", "edge"},
       Error::MissingLabel,
       "[err] (main): csv-import requires --label <label>"},
      {{"--file", file, "--label", "k", "--type", "foo"},
       Error::InvalidType,
       "[err] (main): --type must be 'vertex' or 'edge', got 'foo'"},
      {{"--file", file, "--label", "k", "--delimiter", "||"},
       Error::InvalidDelimiter,
       "[err] (main): --delimiter must be a single character or 'tab'"},
      {{"--file", file, "--label", "k", "--batch-size", "0"},
       Error::InvalidBatchSize,
       "[err] (main): --batch-size must be at least 1"},
      // A batch size that is no number is refused, never read as the default.
      {{"--file", file, "--label", "k", "--batch-size", "x"},
       Error::InvalidBatchSize,
       "[err] (main): --batch-size must be at least 1"},
      {{"--file", writeFile("x.csv", ""), "--label", "k"}, Error::EmptyFile, nullptr},
      {{"--file", file, "--label", "k", "--layout", "ancient"},
       Error::UnknownLayoutFormat,
       nullptr},
  };
  for (const Case& c : cases) {
    auto result = run(runCsvImport, c.args);
    ASSERT_FALSE(result);
    // Compared by name, so a failure prints readable words for both errors.
    EXPECT_EQ(errorName(result.error()), errorName(c.error));
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
  }
  // Holds for all the cases together: none of them may fall back to printing the help.
  EXPECT_EQ(helpPrinted, 0);
}

TEST_F(ImportCommandsTest, ANewDatabaseTakesTheLayoutAsked) {
  const std::string people = writeFile("p.csv", "id,name\n1,Ann\n2,Bob\n");
  const std::string knows = writeFile("k.csv", "src,dst\n1,2\n");
  // The first import creates the database and fixes its layout. The second names no layout and
  // must work with the one it finds.
  ASSERT_TRUE(
      run(runCsvImport, {"--file", people, "--label", "p", "--layout", "legacy", "--db", "old"}));
  ASSERT_TRUE(
      run(runCsvImport, {"--file", knows, "--label", "k", "--type", "edge", "--db", "old"}));
  // The fixture's service still belongs to the database it opened before; changing the name has no
  // effect on it until the reopen.
  database = "old";
  reopenDatabase();
  // "legacy" is the option's word for kLayoutA.
  EXPECT_EQ(service->graph().layout(), storage::StorageLayout::kLayoutA);
  EXPECT_EQ(allVertices().size(), 2u);
  // The edge row names its ends by the ids 1 and 2 of the first file, so it loads only if the
  // second run finds the vertices of the first.
  EXPECT_EQ(allEdges().size(), 1u);
}

// The word "tab" stands for the tab character, while any other delimiter is given as itself. Read
// with the wrong delimiter, the header would be a single column and there would be no "name" to
// find.
TEST_F(ImportCommandsTest, CsvImportReadsTabsAndBars) {
  const std::string tabs = writeFile("t.csv", "id\tname\n1\tAnn\n");
  const std::string bars = writeFile("b.csv", "id|name\n2|Bob\n");
  ASSERT_TRUE(run(runCsvImport, {"--file", tabs, "--label", "p", "--delimiter", "tab"}));
  ASSERT_TRUE(run(runCsvImport, {"--file", bars, "--label", "p", "--delimiter", "|"}));
  EXPECT_EQ(count("g.V().has('name','Ann').count()"), 1);
  EXPECT_EQ(count("g.V().has('name','Bob').count()"), 1);
}

TEST_F(ImportCommandsTest, GraphsonAndApocImportsSummariseTheirLoads) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  // The line feed is a separate literal because a raw string would keep \n as two characters.
  const std::string graphson =
      writeFile("g.json", R"({"@type":"g:Vertex","@value":{"id":1,"label":"a"}})"
                          "\n");
  // Even with --silent the opening line and the summary are logged.
  ASSERT_TRUE(run(runGraphsonImport, {"--file", graphson, "--silent"}));
  EXPECT_TRUE(logs.contains("[info] (main): GraphSON import: " + graphson + " → db 'g' at " +
                            dataFolder()));
  EXPECT_TRUE(logs.contains("[info] (main): ========== GRAPHSON IMPORT COMPLETE =========="));
  EXPECT_TRUE(logs.contains("[info] (main): " + std::string(46, '=')));
  const std::string apoc = writeFile("a.json", R"({"type":"node","id":1})"
                                               "\n");
  // A batch size of 1 is the smallest accepted; 0 is refused.
  ASSERT_TRUE(run(runApocImport, {"--file", apoc, "--batch-size", "1"}));
  EXPECT_TRUE(
      logs.contains("[info] (main): APOC import: " + apoc + " → db 'g' at " + dataFolder()));
  EXPECT_TRUE(logs.contains("[info] (main): ========== APOC IMPORT COMPLETE =========="));
  EXPECT_TRUE(logs.contains("[info] (main): " + std::string(42, '=')));
  // Both files use the id 1, yet there are two vertices: the second load adds its own and does not
  // merge with the one from the first.
  EXPECT_EQ(count("g.V().count()"), 2);

  auto missing = run(runApocImport, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::MissingFile);
  EXPECT_TRUE(logs.contains("[err] (main): apoc-import requires --file <path.json>"));
  auto noNumber = run(runApocImport, {"--file", apoc, "--batch-size", "x"});
  ASSERT_FALSE(noNumber);
  EXPECT_EQ(noNumber.error(), Error::InvalidBatchSize);
  // A switch without a file is readable for the parser, so the missing file is reported by the
  // command with its own line.
  auto noFile = run(runGraphsonImport, {"--silent"});
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error(), Error::MissingFile);
  EXPECT_TRUE(logs.contains("[err] (main): graphson-import requires --file <path.json>"));
}

// --buffer-size sets the line reader of both JSON imports: a line longer than the
// default 512 KiB loads with a larger buffer, and a size of 0 (or no number) is refused.
TEST_F(ImportCommandsTest, TheJsonImportsReadLinesThroughTheBufferSizeGiven) {
  // 600 KiB are 614400 bytes: more than the default of 524288 and less than the 1048576 given
  // below. Blanks between JSON tokens mean nothing, so the padding makes the line longer without
  // changing the element.
  const std::string padding(600 * 1024, ' ');
  const std::string graphson = writeFile("long.json", R"({"@type":"g:Vertex",)" + padding +
                                                          R"("@value":{"id":1,"label":"long"}})"
                                                          "\n");
  const std::string apoc = writeFile("long_apoc.json", R"({"type":"node",)" + padding +
                                                           R"("id":1,"labels":["longapoc"]})"
                                                           "\n");
  // Each format has a label of its own, so the vertex loaded by one case is not counted in the
  // other.
  struct Case {
    const char* name;
    Runner runner;
    std::string file;
    std::string label;
  };
  for (const Case& c : {Case{"graphson", runGraphsonImport, graphson, "long"},
                        Case{"apoc", runApocImport, apoc, "longapoc"}}) {
    SCOPED_TRACE(c.name);
    const std::string counted = "g.V().hasLabel('" + c.label + "').count()";
    (void)run(c.runner, {"--file", c.file});
    EXPECT_EQ(count(counted), 0) << "the default buffer holds no such line";
    // One value is a number below the minimum, the other is no number; both must end in the same
    // error and message.
    for (const char* bad : {"0", "many"}) {
      // A new capture for every value, so that each refusal has to log its own line.
      korvane::testing::LogCapture logs;
      auto refused = run(c.runner, {"--file", c.file, "--buffer-size", bad});
      ASSERT_FALSE(refused) << bad;
      EXPECT_EQ(refused.error(), Error::InvalidBufferSize) << bad;
      EXPECT_TRUE(logs.contains("--buffer-size must be a number of bytes, at least 1"));
    }
    // The same file as in the first run: the larger buffer is all that makes the difference.
    ASSERT_TRUE(run(c.runner, {"--file", c.file, "--buffer-size", "1048576"}));
    EXPECT_EQ(count(counted), 1);
  }
}

TEST_F(ImportCommandsTest, AnEdgeRowWithAnUnreadableEndIsCountedAndTheImportCompletes) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  ASSERT_TRUE(run(runCsvImport, {"--file", writeFile("v.csv", "id\n1\n2\n3\n"), "--label", "v"}));
  // Drops the lines of the vertex import, whose summary would otherwise also hold the title looked
  // for below.
  logs.clear();
  // The end "-3" cannot be read as an id. The bad row stands third of four, after two good rows
  // and before another, so the load has to carry on past it to reach 3 edges.
  const std::string edges = writeFile("e.csv", "src,dst\n1,2\n2,3\n-3,1\n1,3\n");
  // The load goes on past the row; the command then reports that rows were skipped,
  // as it does for vertex rows.
  auto loaded =
      run(runCsvImport, {"--file", edges, "--label", "e", "--type", "edge", "--batch-size", "2"});
  // The run completes and logs its summary, but its result is still an error, so a caller learns
  // that the graph lacks some rows.
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), Error::ImportRecordsSkipped);
  EXPECT_TRUE(logs.contains("[info] (main): ========== CSV IMPORT COMPLETE =========="));
  EXPECT_TRUE(logs.contains("[info] (main):   Errors:        1"));
  EXPECT_EQ(allEdges().size(), 3u);
}

// What each import and export command does with flags it cannot read: the parser
// refuses a word no table names and a value flag without its value (a usage error,
// before anything runs); the command refuses a value it cannot read, by name, with
// its line.
TEST_F(ImportCommandsTest, FlagErrors) {
  const std::string csv = writeFile("f.csv", "id\n1\n");
  const std::string json = writeFile("f.json", R"({"type":"node","id":1})"
                                               "\n");
  // `message` leaves out the "error: " that the parser puts in front; the check below adds it.
  struct UsageCase {
    Runner runner;
    std::vector<std::string> words;
    std::string message;
  };
  // Flags belong to one command each: --silent is known to graphson-import but unknown to
  // apoc-import. A value flag at the end of the words has nothing left to take as its value.
  const std::vector<UsageCase> usage = {
      {runCsvImport, {"--file", csv, "--label"}, "--label needs a value <name>"},
      {runCsvImport, {"--file", csv, "--label", "k", "--colour", "red"}, "unknown flag --colour"},
      {runApocImport, {"--file", json, "--batch-size"}, "--batch-size needs a value <n>"},
      {runApocImport, {"--file", json, "--silent"}, "unknown flag --silent"},
      {runGraphsonImport, {"-f", json, "--buffer-size"}, "--buffer-size needs a value <n>"},
      {runDatasetImport, {"--page-size"}, "--page-size needs a value <bytes>"},
      {runDatasetImport, {"--edge"}, "--edge needs a value <file:schema>"},
      {runDatasetImport, {"--bogus"}, "unknown flag --bogus"},
      {runGraphsonExport, {"--db", "g"}, "missing required flag --output"},
      {runGraphsonExport, {"--db", "g", "--output"}, "--output needs a value <path>"},
      {runGraphsonExport, {"-o", "x.json", "--no-wal"}, "unknown flag --no-wal"},
  };
  for (const UsageCase& c : usage) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const std::string said = usageError(c.runner, c.words);
    // Only the start is compared, so more text may follow the message.
    EXPECT_TRUE(said.starts_with("error: " + c.message)) << said;
  }

  // Capturing starts after the usage errors, which come back as text from usageError() and are not
  // looked for in the log.
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  struct ValueCase {
    Runner runner;
    std::vector<std::string> words;
    Error error;
    const char* line;
  };
  // Here the parser finds a value for every flag and the command has to judge it. "Edge" fails
  // because the types are case-sensitive, "10k" because leading digits are not enough, and an
  // empty delimiter because exactly one character is needed.
  const std::vector<ValueCase> values = {
      {runCsvImport,
       {"--file", csv, "--label", "k", "--type", "Edge"},
       Error::InvalidType,
       "[err] (main): --type must be 'vertex' or 'edge', got 'Edge'"},
      {runCsvImport,
       {"--file", csv, "--label", "k", "--delimiter", ""},
       Error::InvalidDelimiter,
       "[err] (main): --delimiter must be a single character or 'tab'"},
      {runCsvImport,
       {"--file", csv, "--label", "k", "--batch-size", "-5"},
       Error::InvalidBatchSize,
       "[err] (main): --batch-size must be at least 1"},
      {runGraphsonImport,
       {"--file", json, "--batch-size", "10k"},
       Error::InvalidBatchSize,
       "[err] (main): --batch-size must be at least 1"},
      {runApocImport,
       {"--file", json, "--buffer-size", "0"},
       Error::InvalidBufferSize,
       "[err] (main): --buffer-size must be a number of bytes, at least 1"},
      {runApocImport, {"--file", json, "--layout", "ancient"}, Error::UnknownLayoutFormat, nullptr},
      {runDatasetImport, {"--buffer-size", "x"}, Error::InvalidBufferSize, nullptr},
      {runGraphsonExport,
       {"--output", (dir / "x.json").string(), "--timeout", "-1"},
       Error::InvalidTimeout,
       "[err] (main): --timeout must be a number of milliseconds"},
  };
  for (const ValueCase& c : values) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    auto result = run(c.runner, c.words);
    ASSERT_FALSE(result);
    EXPECT_EQ(errorName(result.error()), errorName(c.error));
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
  }
  // f.csv and f.json each hold one record, so a csv-import or apoc-import that loaded despite its
  // bad option would leave a vertex in this database.
  EXPECT_EQ(count("g.V().count()"), 0);
}

}  // namespace
}  // namespace korvane::import
