/*
 * Drives scripts through executeGremlinScript and checks what a caller can see of a run: the error
 * or results, the log lines, the bytes sent and whether the database got opened. The first test
 * builds its own request and sink, while the others go through the fixture's session, which works
 * on that test's registry, data folder and environment. A second fixture loads the modern graph by
 * plain scripts and compares counts, names and a weight sum with known answers.
 */
#include "engine/query/script_execution.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "script_fixture.h"
#include "support/allocation_failures.h"
#include "support/log_capture.h"
#include "support/modern_graph.h"
#include "wire/result_chunk_writer.h"

namespace korvane::query {
namespace {

using korvane::testing::ScriptSession;

using testing::ScriptFixture;

class ScriptExecutionTest : public ScriptFixture {};

// SetUp makes a registry and a session but opens no database, so the folder and lookup checks at
// the end can tell whether this request did. Calling executeGremlinScript directly also bypasses
// runScript, whose allocation-failure runs could repeat the warning counted here.
TEST_F(ScriptExecutionTest, ParseFailureLogsOneWarningAndOpensNoDatabase) {
  korvane::testing::LogCapture logs;
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, wire::RequestId{});
  wire::TeskResultSink results(writer);
  ScriptRequest request;
  request.database = "graph";
  request.script = "g.V(-)";
  request.sink = &results;
  auto executed = executeGremlinScript(*registry, request);
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error(), Error::UnexpectedCharacter);

  EXPECT_EQ(logs.count("[warn]"), 1u);
  EXPECT_EQ(logs.count("Gremlin Parsing Exception"), 1u);
  EXPECT_TRUE(
      logs.contains("[warn] (gremlin_exec): Gremlin Parsing Exception: "
                    "error.UnexpectedCharacter at token: invalid ('-')"));
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "graph"));
  // A database that is not open is a successful lookup holding a null pointer, not an error, hence
  // the two separate checks.
  auto open = registry->lookup("graph");
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, nullptr);
}

TEST_F(ScriptExecutionTest, ParseFailureNamesTheTokenWhereParsingStopped) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  struct Case {
    std::string script;
    std::string line;
  };
  const Case cases[] = {
      {"g.V(1, ;)", "error.UnexpectedCharacter at token: invalid (';')"},
      {"g.V().out(", "error.UnexpectedToken at token: eof ('')"},
      {"g.V.out()", "error.UnexpectedToken at token: dot ('.')"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count at one; a shared one would add up the warnings
    // of earlier cases.
    korvane::testing::LogCapture logs;
    // runError returns Error::Unexpected when the script succeeds, so this comparison also fails
    // for a script that parsed and ran.
    EXPECT_NE(runError(c.script), Error::Unexpected);
    EXPECT_TRUE(logs.contains("Gremlin Parsing Exception: " + c.line)) << c.script;
    EXPECT_EQ(logs.count("[warn]"), 1u) << c.script;
  }
}

TEST_F(ScriptExecutionTest, OpensAnExistingDatabaseThatIsNotOpenYet) {
  addVertex("person");
  addVertex("person");
  // The vertices are already committed, so they outlive this registry and must be found again from
  // the data folder alone.
  registry.reset();

  auto reopened = storage::Registry::init((dir / "data").string(), kMapSize, std::nullopt);
  ASSERT_TRUE(reopened);
  registry = std::move(*reopened);
  ASSERT_EQ(*registry->lookup("graph"), nullptr);
  // The old session was made on the registry just destroyed, so it has to be replaced before any
  // script runs, and the new one needs the environment set again.
  session = std::make_unique<ScriptSession>(*registry, "graph");
  session->environment = &env;

  auto results = run("g.V().count()");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], values::GremlinValue::ofLong(2));
  EXPECT_NE(*registry->lookup("graph"), nullptr);
}

TEST_F(ScriptExecutionTest, UnsafeDatabaseNamesAreRefused) {
  for (const char* name : {"..", "a/b", "."}) {
    session->database = name;
    EXPECT_EQ(runError("g.V().count()"), Error::BadPathName) << name;
  }
}

TEST_F(ScriptExecutionTest, ResultsStreamAsFramesWithTheRequestId) {
  wire::RequestId id{};
  id.fill(0x5A);
  auto frames = session->runFrames("g.V().count()", id);
  ASSERT_TRUE(frames) << errorName(frames.error());
  std::string expected = "TESK\x03\x05" + std::string(16, '\x5A');
  // The explicit lengths matter: without them each literal would end at its first zero byte. The
  // whole frame is 6 + 16 + 6 + 9 = 37 bytes.
  expected += std::string("\x00\x00\x00\x00\x00\x09", 6);
  expected += std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x00", 9);
  EXPECT_EQ(*frames, expected);
}

// The graph is empty, so drop() would never be reached by a traverser, yet its script is still
// refused: the write is found in the script itself, not when the step runs. The closing count of 0
// also shows that no refused script added a vertex.
TEST_F(ScriptExecutionTest, ASessionWithoutWriteCannotWrite) {
  session->readOnly = true;
  EXPECT_EQ(runError("g.addV('person')"), Error::ReadOnlySession);
  // A write hidden in a traversal argument is a write as well.
  EXPECT_EQ(runError("g.V().sideEffect(drop())"), Error::ReadOnlySession);
  EXPECT_EQ(runError("g.inject(1).sideEffect(__.addV('x'))"), Error::ReadOnlySession);
  // Reading stays allowed.
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(0)});
}

}  // namespace
}  // namespace korvane::query

namespace korvane::query {
namespace {

using korvane::testing::ScriptSession;

class ModernGraphScripts : public testing::ScriptFixture {};

// The shared fixture builds what its picture says, through plain scripts.
TEST_F(ModernGraphScripts, BuildSixVerticesAndSixEdges) {
  for (const auto& script : korvane::testing::modernGraphScripts()) run(script);
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(6)});
  EXPECT_EQ(run("g.E().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(6)});
  // The vectors are compared in order, so vadas must come before josh.
  EXPECT_EQ(run("g.V().has('name','marko').out('knows').values('name')"),
            (std::vector<values::GremlinValue>{values::GremlinValue::ofString("vadas"),
                                               values::GremlinValue::ofString("josh")}));
  EXPECT_EQ(run("g.V().has('name','lop').in('created').count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(3)});
  // The edges from josh weigh 1.0 to ripple and 0.4 to lop, which add up to 1.4.
  EXPECT_EQ(run("g.V().has('name','josh').outE('created').values('weight').sum()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofDouble(1.4)});
}

}  // namespace
}  // namespace korvane::query
