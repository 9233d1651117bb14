// memory_save's `about` links and memory_context's about section, through the tool
// dispatch with a document memory open.

#include <gtest/gtest.h>

#include <string>

#include "mcp/document_graph_fixture.h"

namespace korvane::mcp::testing {
namespace {

constexpr std::string_view kPid = "0123456789abcdef0123456789abcdef";

class AboutLinksTest : public DocumentGraphTest {
 protected:
  void SetUp() override {
    DocumentGraphTest::SetUp();
    addDocument(kPid, "/docs/a.md");
    alpha_ = addConcept("alpha", "Alpha", "|the alpha|first letter|");
    beta_ = addConcept("o'neil 100%", "O'Neil 100%");
    mention(addSection(kPid, 0, "Intro", "About alpha", 0, 210), alpha_);
    mention(addSection(kPid, 1, "Use", "Using it", 210, 420), alpha_);
  }

  std::string aboutEdges() { return gremlin("g.E().hasLabel('about').inV().values('cname')"); }

  std::int64_t alpha_ = 0;
  std::int64_t beta_ = 0;
};

TEST_F(AboutLinksTest, SaveLinksFoundConceptsOnceAndListsTheRest) {
  EXPECT_EQ(call("memory_save",
                 R"({"name":"Ada","type":"p","about":["the alpha","Nope","ALPHA","  alpha  ",)"
                 R"("First   Letter",7,"  ","o'neil 100%"]})"),
            (ToolAnswer{R"({"message":"Entity saved.","about":{"linked":["Alpha","O'Neil 100%"],)"
                        R"("unresolved":["Nope"]}})",
                        false}));
  EXPECT_EQ(aboutEdges(), R"(["Alpha","O%27Neil 100%25"])");

  // Saving again replaces the links; an empty list removes them all.
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"p","about":["o'Neil 100%"]})").text,
            R"({"message":"Entity saved.","about":{"linked":["O'Neil 100%"],"unresolved":[]}})");
  EXPECT_EQ(aboutEdges(), R"(["O%27Neil 100%25"])");
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"p","about":[]})").text,
            R"({"message":"Entity saved.","about":{"linked":[],"unresolved":[]}})");
  EXPECT_EQ(aboutEdges(), "[]");

  // null or no member: the plain reply, and the links stay as they are.
  call("memory_save", R"({"name":"Ada","type":"p","about":["alpha"]})");
  for (const char* arguments :
       {R"({"name":"Ada","type":"p","about":null})", R"({"name":"Ada","type":"p","body":"b"})"}) {
    EXPECT_EQ(call("memory_save", arguments),
              (ToolAnswer{R"({"message": "Entity saved."})", false}))
        << arguments;
  }
  EXPECT_EQ(aboutEdges(), R"(["Alpha"])");
}

TEST_F(AboutLinksTest, LongNamesResolveByTheirFirstHundredBytes) {
  // 99 ASCII bytes and a two-byte character: the cut falls inside it and moves back.
  const std::string stem(99, 'k');
  addConcept(stem, "Long");
  const std::string given = stem + "\xC3\xA9 and more";
  EXPECT_EQ(call("memory_save", R"({"name":"L","type":"t","about":[")" + given + R"(","x"]})").text,
            R"({"message":"Entity saved.","about":{"linked":["Long"],"unresolved":["x"]}})");

  const std::string unknown = std::string(150, 'q');
  EXPECT_EQ(
      call("memory_save", R"({"name":"L","type":"t","about":[")" + unknown + R"("]})").text,
      R"({"message":"Entity saved.","about":{"linked":[],"unresolved":[")" + unknown + R"("]}})");
}

TEST_F(AboutLinksTest, RefusalsAndPlainFailuresPassThrough) {
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"p","about":"alpha"})"),
            (ToolAnswer{R"({"error": "'about' must be an array of concept names"})", true}));
  // The plain tool refuses first; no linking runs.
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","about":["alpha"]})"),
            (ToolAnswer{R"({"error": "Missing 'type' argument"})", true}));
  EXPECT_EQ(aboutEdges(), "[]");
}

TEST_F(AboutLinksTest, AFailedWriteIsNeverReportedAsLinked) {
  backend_->failWhen(".addE('about')", "TraversalTimeout");
  const ToolAnswer answer = call("memory_save", R"({"name":"Ada","type":"p","about":["alpha"]})");
  EXPECT_TRUE(answer.isError);
  EXPECT_TRUE(answer.text.starts_with(
      R"({"error":"GraphError","detail":"[\"ERROR:TraversalTimeout\"] <- g.V()"))
      << answer.text;
  EXPECT_NE(answer.text.find("addE('about')"), std::string::npos) << answer.text;
  EXPECT_EQ(aboutEdges(), "[]");

  // The old links are dropped in the same checked way.
  backend_->failWhen(".outE('about').drop()", "TraversalTimeout");
  EXPECT_TRUE(call("memory_save", R"({"name":"Ada","type":"p","about":[]})").isError);
}

TEST_F(AboutLinksTest, ContextGainsTheSectionsOfLinkedConcepts) {
  call("memory_save", R"({"name":"O'Neil \"Jr\"","type":"p","body":"b","about":["alpha"]})");
  EXPECT_EQ(
      call("memory_context", R"({"name":"O'Neil \"Jr\""})"),
      (ToolAnswer{
          R"({"entity":{"name":"O'Neil \"Jr\"","type":"p","body":"b"},"neighbors":[],"edges":[],)"
          R"("about":[{"concept":"Alpha","sections":[)"
          R"({"path":"/docs/a.md","index":0,"title":"Intro","summary":"About alpha","start":0,"end":210},)"
          R"({"path":"/docs/a.md","index":1,"title":"Use","summary":"Using it","start":210,"end":420}]}]})",
          false}));

  // Without links, the plain reply; for an unknown name, the plain refusal.
  call("memory_save", R"({"name":"Bo","type":"p"})");
  EXPECT_EQ(call("memory_context", R"({"name":"Bo"})").text,
            R"({"entity":{"name":"Bo","type":"p","body":""},"neighbors":[],"edges":[]})");
  EXPECT_EQ(call("memory_context", R"({"name":"Nobody"})"),
            (ToolAnswer{R"({"error": "No memory is named 'Nobody'. memory_search finds memories )"
                        R"(by part of their name."})",
                        true}));
}

TEST_F(AboutLinksTest, ContextListsTwelveSectionsAndSkipsWhatItCannotName) {
  const std::int64_t many = addConcept("many", "Many");
  constexpr std::string_view kOther = "fedcba9876543210fedcba9876543210";
  addDocument(kOther, "/docs/b.md");
  // The first section's document is unknown: it is left out of the first 12.
  mention(addSection("00000000000000000000000000000000", 0, "Lost", "s"), many);
  for (int i = 0; i < 14; ++i) mention(addSection(kOther, i, "S", "s"), many);
  // A concept without a name is left out.
  gremlin("g.addV('Concept').property('ckey','nameless')");
  call("memory_save", R"({"name":"M","type":"p","about":["many","nameless"]})");

  const std::string text = call("memory_context", R"({"name":"M"})").text;
  std::size_t listed = 0;
  for (std::size_t at = text.find("\"path\""); at != std::string::npos;
       at = text.find("\"path\"", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, 11u) << text;
  EXPECT_EQ(text.find("Lost"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,"about":[{"concept":"Many","sections":[{"path":"/docs/b.md","index":0,)"),
            std::string::npos)
      << text;

  gremlin("g.V().hasLabel('Concept').has('ckey','many').properties('cname').drop()");
  EXPECT_EQ(call("memory_context", R"({"name":"M"})").text,
            R"({"entity":{"name":"M","type":"p","body":""},"neighbors":[],"edges":[],"about":[]})");
}

TEST_F(AboutLinksTest, ContextFailuresLeaveThePlainReply) {
  call("memory_save", R"({"name":"Ada","type":"p","about":["alpha"]})");
  backend_->failWhen(".in('mentions')", "TraversalTimeout");
  EXPECT_EQ(
      call("memory_context", R"({"name":"Ada"})"),
      (ToolAnswer{R"({"entity":{"name":"Ada","type":"p","body":""},"neighbors":[],"edges":[]})",
                  false}));
}

TEST_F(AboutLinksTest, WithoutADocumentMemoryAboutIsIgnored) {
  context_->sources = nullptr;
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"p","about":["alpha"]})"),
            (ToolAnswer{R"({"message": "Entity saved."})", false}));
  EXPECT_EQ(aboutEdges(), "[]");
}

}  // namespace
}  // namespace korvane::mcp::testing
