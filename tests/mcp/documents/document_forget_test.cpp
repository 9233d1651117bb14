// Forgetting a document on the engine: its sections and its assertions go, an edge
// another document asserts keeps that document's item, concepts still mentioned or
// related stay, the rest go; the path rules of forgetting.

#include "mcp/documents/document_forget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/documents/concept_store.h"
#include "mcp/documents/document_hash.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::documents {
namespace {

// A parse failure is only an EXPECT, so the caller goes on with a default JsonValue and the bad
// text appears in the failure message.
JsonValue jsonOf(std::string_view text) {
  auto value = readJson(text, JsonReadRules{});
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : JsonValue();
}

class DocumentForgetTest : public testing::MemoryToolsTest {
 protected:
  // A Document with one section naming `concepts`, and the relations it asserts.
  void store(const std::string& path, std::string_view concepts,
             const std::vector<std::string>& relations) {
    const std::string pid = documentPid(path);
    // The engine answers the id as a one-item list such as [7], so substr(1) below drops the
    // bracket and stoll stops at the closing one.
    const std::string id = gremlin("g.addV('Document').property('pid', '" + pid +
                                   "').property('dpath', '" + path + "').id()");
    std::string detail;
    auto index = memory::buildConceptIndex(*context_, detail);
    ASSERT_TRUE(index) << detail;
    // One writer serves the section and then the relations, so both work on the same concept
    // index, built once before anything is stored.
    ConceptWriter w{*context_, std::move(*index), {}};
    const JsonValue report =
        jsonOf("{\"summary\":\"s\",\"concepts\":" + std::string(concepts) + "}");
    ASSERT_TRUE(storeSection(w, pid, std::stoll(id.substr(1)), 0, SectionSpan{0, 5, "T"},
                             SectionReport{"s", {}, {}, "", ""}, report))
        << w.detail;
    // An ASSERT in a helper leaves only the helper, so a failed store marks the test as failed but
    // its later statements still run.
    for (const std::string& relation : relations) {
      ASSERT_TRUE(storeRelation(w, pid, jsonOf(relation))) << w.detail;
    }
  }

  std::string conceptNames() { return gremlin("g.V().hasLabel('Concept').values('ckey').order()"); }
};

TEST_F(DocumentForgetTest, RemovesWhatOnlyTheDocumentHolds) {
  // a.md alone asserts Shared to Ends, while Shared to Both is asserted by a.md and b.md.
  // Forgetting a.md therefore has one edge to drop and one edge to keep with a shorter assertion
  // list.
  store("/d/a.md", R"(["Shared","OnlyA"])",
        {R"({"from":"Shared","to":"Ends","type":"t"})", R"({"from":"Shared","to":"Both"})"});
  store("/d/b.md", R"(["Shared","Both"])", {R"({"from":"Shared","to":"Both"})"});
  std::string detail;
  auto forgotten = forgetDocument(*context_, "/d/a.md", detail);
  ASSERT_TRUE(forgotten) << detail;
  EXPECT_FALSE(forgotten->refusal);
  EXPECT_EQ(forgotten->reply, R"({"status":"forgotten","path":"/d/a.md"})");

  // "ends" was only an end of a dropped edge; "onlya" was mentioned only by a.md.
  EXPECT_EQ(conceptNames(), R"(["both","shared"])");
  // One edge is left, and its list holds b.md's item alone. A relation given without a type is
  // asserted as "related".
  EXPECT_EQ(gremlin("g.E().hasLabel('rag_related').values('rassert')"),
            "[\"|" + documentPid("/d/b.md") + ":related|\"]");
  EXPECT_EQ(gremlin("g.V().hasLabel('Section').count()"), "[1]");
  EXPECT_EQ(gremlin("g.V().hasLabel('Document').count()"), "[1]");

  // Forgetting twice is no engine error: the result holds a value, and the refusal inside it tells
  // the caller why nothing was done.
  auto again = forgetDocument(*context_, "/d/a.md", detail);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->refusal, "That document is not in the memory");
}

TEST_F(DocumentForgetTest, PathRules) {
  // The folder is made canonical first, because the expected paths are compared as text and a
  // temporary directory may be reached through a link.
  const std::string folder = std::filesystem::canonical(dir_.path()).string();
  std::ofstream(folder + "/kept.md") << "x";
  const std::vector<std::string> folders = {folder};
  std::string detail;
  struct Case {
    std::string path;
    std::string want;
    std::optional<std::string> refusal;
  };
  store("/gone/elsewhere.md", R"(["X"])", {});
  // In order: a memory path passes unchanged, a path with ".." comes back normalised, a file
  // missing from a chosen folder still resolves, and a path outside the folders resolves only when
  // a document is stored under it, as the store above did for /gone/elsewhere.md.
  const Case cases[] = {
      {"memory:Old plan", "memory:Old plan", std::nullopt},
      {folder + "/../" + std::filesystem::path(folder).filename().string() + "/kept.md",
       folder + "/kept.md", std::nullopt},
      {folder + "/deleted.md", folder + "/deleted.md", std::nullopt},
      {"/gone/elsewhere.md", "/gone/elsewhere.md", std::nullopt},
      {"/nowhere/x.md", "/nowhere/x.md", "That path is not in a chosen folder"},
  };
  for (const Case& c : cases) {
    auto resolved = resolveForgetPath(*context_, folders, c.path, detail);
    ASSERT_TRUE(resolved) << c.path;
    EXPECT_EQ(resolved->path, c.want);
    EXPECT_EQ(resolved->refusal, c.refusal) << c.path;
  }
}

TEST_F(DocumentForgetTest, AFailedStatementStopsWithItsDetail) {
  store("/d/a.md", R"(["A"])", {});
  // The failure is armed after store, so only the statements of the forgetting can meet it.
  backend_->failWhen(".drop()", "TraversalTimeout");
  std::string detail;
  auto forgotten = forgetDocument(*context_, "/d/a.md", detail);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), Error::GraphError);
  // The detail names the statement that failed, which is how a caller can tell at which step the
  // forgetting stopped.
  EXPECT_NE(detail.find("drop()"), std::string::npos) << detail;
}

}  // namespace
}  // namespace korvane::mcp::documents
