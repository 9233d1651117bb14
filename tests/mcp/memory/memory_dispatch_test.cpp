// The tools/call dispatch: the envelope checks, the choice of tool by its exact name,
// the routing of the note and federation tools, and the acceptance lines of the
// memory tools byte for byte as the program writes them.

#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "mcp/central_endpoint.h"
#include "mcp/data_sources.h"
#include "mcp/memory_fixture.h"
#include "support/scoped_environment.h"

namespace korvane::mcp::testing {
namespace {

using MemoryDispatchTest = MemoryToolsTest;

TEST_F(MemoryDispatchTest, EnvelopeErrorsAndUnknownTools) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", R"(-32602,"message":"Params missing")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":[]})",
       R"(-32602,"message":"Params must be object")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})",
       R"(-32602,"message":"Tool name missing")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":3}})",
       R"(-32602,"message":"Tool name must be string")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_list","arguments":null}})",
       R"(-32602,"message":"Arguments must be object")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_query","arguments":"x"}})",
       R"(-32602,"message":"Arguments must be object")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_lists","arguments":{}}})",
       R"(-32601,"message":"Method not found: no tool is named 'memory_lists'")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"rag_status","arguments":{}}})",
       R"(-32601,"message":"Method not found: no tool is named 'rag_status'")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_sources","arguments":{}}})",
       R"(-32601,"message":"Method not found: no tool is named 'list_sources'")"},
  };
  for (const auto& [message, error] : cases) {
    EXPECT_EQ(rawLine(message),
              std::string(R"({"jsonrpc":"2.0","id":1,"error":{"code":)") + error + "}}")
        << message;
  }
}

TEST_F(MemoryDispatchTest, ACallWithoutArgumentsIsTheCallWithAnEmptyObject) {
  call("memory_save", R"({"name":"Ada","type":"person"})");
  const auto bare = [this](std::string_view tool) {
    return rawLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                   std::string(tool) + R"("}})");
  };
  // Tools whose arguments are all optional answer; the others name what is missing.
  EXPECT_NE(bare("memory_list").find(R"(\"name\":[\"Ada\"])"), std::string::npos);
  EXPECT_NE(bare("memory_save").find(R"(Missing 'name' argument)"), std::string::npos);
  for (const char* tool : {"memory_list", "memory_hottest", "memory_save", "memory_relate",
                           "memory_context", "memory_query", "note_add", "note_list"}) {
    EXPECT_EQ(bare(tool), callLine(tool, "{}")) << tool;
  }
  // The routers of a document context meet {} as well.
  DataSources sources;
  sources.desktopHost = true;
  RagMemory documents;
  sources.documents = &documents;
  context_->sources = &sources;
  EXPECT_NE(bare("query_source").find(R"(Missing 'database' argument)"), std::string::npos);
  for (const char* tool : {"query_source", "rag_status", "memory_context", "memory_save"}) {
    EXPECT_EQ(bare(tool), callLine(tool, "{}")) << tool;
  }
}

TEST_F(MemoryDispatchTest, NoteAndFederationToolsRouteToTheirParts) {
  EXPECT_EQ(call("note_add", "{}"), (ToolAnswer{R"({"error":"Missing 'text' argument"})", true}));
  EXPECT_EQ(call("note_list", R"({"limit":"x"})"),
            (ToolAnswer{R"({"error":"'limit' must be an integer"})", true}));
  EXPECT_EQ(call("note_done", "{}"), (ToolAnswer{R"({"error":"Missing 'id' argument"})", true}));
  // Without a central server the two refuse before looking at their arguments.
  const ToolAnswer noCentral{
      R"({"error": "No central server configured; start with --central tcp://host:port"})", true};
  EXPECT_EQ(call("memory_share", R"({"name":"A"})"), noCentral);
  EXPECT_EQ(call("memory_share", "{}"), noCentral);
  EXPECT_EQ(call("memory_fetch", R"({"query":1})"), noCentral);

  CentralEndpoint central;
  central.address = "tcp://127.0.0.1:1";
  context_->central = &central;
  EXPECT_EQ(call("memory_share", "{}"),
            (ToolAnswer{R"({"error": "Missing 'name' argument"})", true}));
  EXPECT_EQ(
      call("memory_share", R"({"name":"Nobody"})"),
      (ToolAnswer{R"({"error": "Entity not found locally; provide 'type' explicitly"})", true}));
  EXPECT_EQ(call("memory_fetch", R"({"query":7})"),
            (ToolAnswer{R"({"error": "'query' must be a string"})", true}));

  // federation_save and federation_search are answered here, as on a central server.
  EXPECT_EQ(call("federation_save", R"({"name":"F","type":"t","body":"fb"})"),
            (ToolAnswer{R"({"message": "Entity saved."})", false}));
  EXPECT_EQ(
      call("federation_search", R"({"query":"F"})").text,
      R"({"results":[{"name":["F"],"type":["t"],"body":["fb"],"chunk_count":[1],"access_count":[1],"last_accessed":[1700000000]}]})");
}

// guide probes 1 to 7 and 9, byte for byte.
TEST_F(MemoryDispatchTest, AcceptanceLines) {
  EXPECT_EQ(
      callLine("memory_save", R"({"name":"Ada","type":"person","body":"hello"})", 1),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"message\": \"Entity saved.\"}"}],"isError":false}})");
  EXPECT_EQ(
      call("memory_context", R"({"name":"Ada"})"),
      (ToolAnswer{
          R"({"entity":{"name":"Ada","type":"person","body":"hello"},"neighbors":[],"edges":[]})",
          false}));
  EXPECT_EQ(
      call("memory_hottest", "{}"),
      (ToolAnswer{
          R"({"results":[{"name":"Ada","type":"person","access_count":2,"last_accessed":1700000000,"score":3}]})",
          false}));
}

TEST_F(MemoryDispatchTest, ProbeHottestAfterOneSave) {
  call("memory_save", R"({"name":"Ada","type":"person","body":"hello"})");
  EXPECT_EQ(
      call("memory_hottest", "{}"),
      (ToolAnswer{
          R"({"results":[{"name":"Ada","type":"person","access_count":1,"last_accessed":1700000000,"score":2}]})",
          false}));
}

// One call reads the clock once: the records it saves carry one stamp, and the ages
// it ranks by are taken at one instant, however the clock moves while it runs.
TEST_F(MemoryDispatchTest, OneCallReadsTheClockOnce) {
  context_->wallNanos = [this] { return now_++ * 1'000'000'000; };
  ASSERT_EQ(
      call("memory_save_batch", R"({"entities":[{"name":"A","type":"t"},{"name":"B","type":"t"},)"
                                R"({"name":"C","type":"t","body":")" +
                                    std::string(10000, 'x') + R"("}]})")
          .isError,
      false);
  EXPECT_EQ(gremlin("g.V().hasLabel('Root').values('last_accessed').dedup().count()"), "[1]");
}

// KORVANE_TEST_FIXED_NOW_MS fixes the tools' default clock while it names a whole
// number of milliseconds; any other text leaves the real clock.
TEST_F(MemoryDispatchTest, TheFixedInstantHookOfTheDefaultClock) {
  {
    korvane::testing::ScopedEnvironment fixed("KORVANE_TEST_FIXED_NOW_MS", "1700000000123");
    EXPECT_EQ(toolWallNanos(), 1'700'000'000'123'000'000);
    ToolContext context{*backend_, "default"};
    context_ = std::make_unique<ToolContext>(context);
    call("memory_save", R"({"name":"Ada","type":"person"})");
    EXPECT_EQ(
        call("memory_hottest", "{}").text,
        R"({"results":[{"name":"Ada","type":"person","access_count":1,"last_accessed":1700000000,"score":2}]})");
  }
  for (const char* text : {"", "12x", "-1", "1.5", " 1", "9223372036854776"}) {
    korvane::testing::ScopedEnvironment fixed("KORVANE_TEST_FIXED_NOW_MS", text);
    const std::int64_t before = wallNanos();
    const std::int64_t read = toolWallNanos();
    EXPECT_GE(read, before) << text;
    EXPECT_LE(read, wallNanos()) << text;
  }
}

TEST_F(MemoryDispatchTest, ProbeRopes) {
  call("memory_save", R"({"name":"Big","type":"doc","body":")" + std::string(10000, 'x') + "\"}");
  EXPECT_NE(call("federation_search", R"({"query":"Big"})")
                .text.find(R"("body":[")" + std::string(10000, 'x') + R"("],"chunk_count":[4])"),
            std::string::npos);
  call("memory_save", R"({"name":"Big","type":"doc","body":"short"})");
  EXPECT_NE(call("memory_list", "{}").text.find(R"("body":["short"],"chunk_count":[1])"),
            std::string::npos);
  EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[0]");
}

TEST_F(MemoryDispatchTest, ProbeQuotingAndInjection) {
  call("memory_save", R"({"name":"O'Neil \"Jr\"","type":"person"})");
  call("memory_save", R"({"name":"ONeil Jr","type":"other"})");
  // The name with both quotes is its own entity (stored encoded, read back as
  // written), and forgetting it leaves the other alone.
  EXPECT_EQ(
      call("memory_search", R"({"query":"Neil"})").text,
      R"({"results":[{"name":["O'Neil \"Jr\""],"type":["person"],"access_count":[1],"last_accessed":[1700000000]},)"
      R"({"name":["ONeil Jr"],"type":["other"],"access_count":[1],"last_accessed":[1700000000]}]})");
  EXPECT_EQ(call("memory_search", R"({"query":"l \"J"})").text.find("ONeil Jr"), std::string::npos);
  EXPECT_NE(call("memory_search", R"({"query":"'Neil \""})").text.find(R"(O'Neil \"Jr)"),
            std::string::npos);
  EXPECT_EQ(
      call("memory_context", R"({"name":"O'Neil \"Jr\""})").text,
      R"({"entity":{"name":"O'Neil \"Jr\"","type":"person","body":""},"neighbors":[],"edges":[]})");
  EXPECT_EQ(call("memory_forget", R"({"name":"O'Neil \"Jr\""})"),
            (ToolAnswer{R"({"message": "Entity forgotten."})", false}));
  EXPECT_EQ(gremlin("g.V().values('name')"), R"(["ONeil Jr"])");
}

TEST_F(MemoryDispatchTest, ProbeRelationsAndBatch) {
  EXPECT_EQ(
      call(
          "memory_save_batch",
          R"({"entities":[{"name":"A","type":"t"}],"relations":[{"source":"A","target":"Zed","relation":"r"}]})"),
      (ToolAnswer{
          R"({"error": "Relation endpoint 'Zed' is not in this batch or in memory; nothing was written."})",
          true}));
  EXPECT_EQ(call("memory_list", "{}"), (ToolAnswer{R"({"results":[]})", false}));
  EXPECT_EQ(call("memory_query", "{}"),
            (ToolAnswer{R"({"error": "memory_query is currently disabled"})", true}));

  call("memory_save", R"({"name":"A","type":"t"})");
  call("memory_save", R"({"name":"B","type":"t"})");
  EXPECT_EQ(call("memory_relate",
                 R"({"source":"A","target":"B","relation":"knows","properties":{"since":2020}})"),
            (ToolAnswer{R"({"message": "Relationship created."})", false}));
  EXPECT_EQ(
      call("memory_edges", R"({"name":"A"})"),
      (ToolAnswer{
          R"({"entity":"A","found":true,"edges":[{"relation":"knows","direction":"out","name":"B","type":"t","edge_properties":{"since":2020,"weight":1}}]})",
          false}));
}

TEST_F(MemoryDispatchTest, ProbeSolverArguments) {
  EXPECT_EQ(call("logic_prove", "{}"),
            (ToolAnswer{R"({"error": "Missing 'script' argument"})", true}));
  EXPECT_EQ(call("logic_prove", R"({"script":1})"),
            (ToolAnswer{R"({"error": "'script' must be a string"})", true}));
  EXPECT_EQ(call("logic_prove", R"({"script":""})"),
            (ToolAnswer{R"({"error": "Z3 invocation failed: Z3ScriptEmpty"})", true}));
}

}  // namespace
}  // namespace korvane::mcp::testing
