// rag_search over the rows the document memory keeps between calls: every reply
// equals the one the rows read afresh give, any write is seen by the next call, a
// backend that cannot name the store's state reads afresh each time, and rows too
// large to keep are not kept.

#include "mcp/documents/search_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/document_fixture.h"
#include "mcp/document_graph_fixture.h"
#include "mcp/documents/document_hash.h"

namespace korvane::mcp::testing {
namespace {

const std::string kPidA(32, 'a');
const std::string kPidB(32, 'b');
const std::string kPidC(32, 'c');

class SearchRowsTest : public DocumentGraphTest {
 protected:
  void SetUp() override {
    DocumentGraphTest::SetUp();
    addDocument(kPidA, "/notes/a.md");
    addDocument(kPidB, "/notes/B 100%.md");
    // A document without a path: its sections are left out.
    gremlin("g.addV('Document').property('pid', '" + kPidC + "')");
    const std::int64_t first =
        section(kPidA, 0, "Graph Stores keep EDGES", {"Graph stores keep edges", "nothing"},
                {"How do graph stores work?"});
    section(kPidA, 1, "graph", {}, {});
    const std::int64_t third =
        section(kPidB, 0, "It's 100% graph", {"O'Neil wrote GRAPH stores", "Graph"}, {});
    section(kPidC, 0, "graph stores", {"graph stores"}, {});
    section(kPidB, 1, "graph", {}, {"Graph?", "graph stores? graph!"});
    // Rows other clients wrote: a summary that is no text, no pid, an index that is no
    // number, and a list with empty items.
    gremlin("g.addV('Section').property('pid', '" + kPidB + "').property('summary', 5)");
    gremlin("g.addV('Section').property('summary', 'graph stores')");
    gremlin("g.addV('Section').property('pid', '" + kPidA +
            "').property('sidx', 'x').property('facts', '||graph%20stores||')");
    const std::int64_t store = addConcept("graph store", "Graph Store", "|gs|graph%20db|");
    addConcept("graph", "Graph");
    addConcept("store", "Store");
    const std::int64_t oneil = addConcept("o%27neil", "O'Neil");
    gremlin("g.addV('Concept').property('ckey', 'graphless')");
    mention(first, store);
    mention(third, oneil);
  }

  std::int64_t section(const std::string& pid, std::int64_t index, std::string_view summary,
                       std::vector<std::string> facts, std::vector<std::string> questions) {
    documents::SectionWrite write;
    write.pid = pid;
    write.index = index;
    write.title = "T";
    write.summary = summary;
    write.facts = std::move(facts);
    write.questions = std::move(questions);
    return created(documents::addSection(write));
  }

  std::string search(std::string_view arguments) { return call("rag_search", arguments).text; }

  // How many texts sent so far hold `fragment`.
  std::size_t sent(std::string_view fragment) const {
    std::size_t n = 0;
    for (const std::string& text : backend_->sent) {
      if (text.find(fragment) != std::string::npos) ++n;
    }
    return n;
  }

  // How many texts that read Concept or Section rows were sent so far.
  std::size_t rowReads() const { return sent("hasLabel('Concept')") + sent("hasLabel('Section')"); }

  // The reply the rows read afresh give.
  std::string fresh(std::string_view arguments) {
    backend_->marks = false;
    const std::size_t before = rowReads();
    std::string reply = search(arguments);
    EXPECT_GT(rowReads(), before) << arguments;
    backend_->marks = true;
    return reply;
  }
};

const char* const kQueries[] = {
    R"({"query":"graph store"})",
    R"({"query":"graph stores"})",
    R"({"query":"GRAPH","limit":50})",
    R"({"query":"graph","limit":1})",
    R"({"query":"o'neil"})",
    R"({"query":"gs"})",
    R"({"query":"it's 100%"})",
    R"({"query":"edges keep"})",
    R"({"query":"the and"})",
    R"({"query":". a"})",
    R"({"query":"zzz"})",
};

TEST_F(SearchRowsTest, KeptRowsAnswerWhatFreshRowsAnswer) {
  // The fixture is rich enough to tell: sections of several scores and a path with
  // escapes come back.
  const std::string stores = fresh(kQueries[1]);
  EXPECT_NE(stores.find("\"path\":\"/notes/B 100%.md\""), std::string::npos) << stores;
  EXPECT_NE(stores.find("\"matched_in\":\"questions\""), std::string::npos) << stores;
  EXPECT_EQ(stores.find("/notes/c"), std::string::npos) << stores;

  backend_->marks = true;
  for (const char* query : kQueries) {
    const std::string expected = fresh(query);
    // Once the rows are kept, a call reads no row.
    EXPECT_EQ(search(query), expected) << query;
    EXPECT_EQ(search(query), expected) << query;
    const std::size_t before = rowReads();
    EXPECT_EQ(search(query), expected) << query;
    EXPECT_EQ(rowReads(), before) << query;
  }
}

TEST_F(SearchRowsTest, EveryWriteIsSeenByTheNextCall) {
  const std::string query = R"({"query":"graph zephyr"})";
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a section added", [&] { section(kPidA, 7, "Zephyr graph", {"zephyr"}, {}); }},
      {"a summary changed",
       [&] { gremlin("g.V().hasLabel('Section').has('sidx', 1).property('summary', 'zephyr')"); }},
      {"a concept dropped",
       [&] { gremlin("g.V().hasLabel('Concept').has('ckey', 'graph').drop()"); }},
      {"a document's path changed",
       [&] {
         gremlin("g.V().hasLabel('Document').has('pid', '" + kPidC +
                 "').property('dpath', '/notes/c.md')");
       }},
      {"a memory saved", [&] { call("memory_save", R"({"name":"Zephyr","type":"t"})"); }},
  };
  backend_->marks = true;
  for (const auto& [name, write] : writes) {
    const std::string before = search(query);
    EXPECT_EQ(search(query), before) << name;
    const std::size_t reads = rowReads();
    EXPECT_EQ(search(query), before) << name;
    ASSERT_EQ(rowReads(), reads) << name;
    write();
    // The kept rows served calls, so the next call reads every row again.
    const std::size_t all = sent("hasLabel('Section').valueMap(");
    const std::string after = search(query);
    EXPECT_EQ(sent("hasLabel('Section').valueMap("), all + 1) << name;
    EXPECT_EQ(after, fresh(query)) << name;
  }
}

TEST_F(SearchRowsTest, AStoreThatChangesBetweenEveryTwoCallsIsReadFiltered) {
  const std::string query = R"({"query":"graph store"})";
  backend_->marks = true;
  auto filtered = [&] { return sent("hasLabel('Concept').or("); };
  auto all = [&] { return sent("hasLabel('Concept').elementMap("); };
  search(query);
  EXPECT_EQ(filtered(), 0u);
  EXPECT_EQ(all(), 1u);
  // The rows kept went unused: after each write, the rows holding a word.
  for (int write = 1; write <= 3; ++write) {
    addConcept("store " + std::to_string(write), "Store " + std::to_string(write));
    const std::string expected = fresh(query);
    const std::size_t before = filtered();
    EXPECT_EQ(search(query), expected) << write;
    EXPECT_EQ(filtered(), before + 1) << write;
    EXPECT_EQ(all(), 1u) << write;
  }
  // A second call under the same mark reads every row and keeps them; the next reads
  // none, and the first call after a write reads every row again.
  const std::string expected = fresh(query);
  EXPECT_EQ(search(query), expected);
  EXPECT_EQ(all(), 2u);
  const std::size_t reads = rowReads();
  EXPECT_EQ(search(query), expected);
  EXPECT_EQ(rowReads(), reads);
  addConcept("store 4", "Store 4");
  EXPECT_EQ(search(query), fresh(query));
  EXPECT_EQ(all(), 3u);
}

TEST_F(SearchRowsTest, ABackendWithoutMarksReadsEveryCall) {
  backend_->marks = false;
  const std::string first = search(kQueries[0]);
  const std::size_t concepts = sent("hasLabel('Concept')");
  const std::size_t sections = sent("hasLabel('Section')");
  EXPECT_EQ(search(kQueries[0]), first);
  EXPECT_EQ(sent("hasLabel('Concept')"), concepts + 1);
  EXPECT_GT(sent("hasLabel('Section')"), sections);
}

TEST_F(SearchRowsTest, RowsTooLargeToKeepAreReadAgainFiltered) {
  rag_.searchRows->maxConceptBytes = 0;
  rag_.searchRows->maxSectionBytes = 0;
  backend_->marks = true;
  for (const char* query : {kQueries[0], kQueries[1], kQueries[2]}) {
    const std::string expected = fresh(query);
    EXPECT_EQ(search(query), expected) << query;
    EXPECT_EQ(search(query), expected) << query;
    // Under a mark whose rows were too large, the engine hands over only the rows
    // holding a word.
    const std::size_t concepts = sent("hasLabel('Concept').or(");
    const std::size_t sections = sent("hasLabel('Section').filter(");
    EXPECT_EQ(search(query), expected) << query;
    EXPECT_EQ(sent("hasLabel('Concept').or("), concepts + 1) << query;
    EXPECT_EQ(sent("hasLabel('Section').filter("), sections + 1) << query;
  }
}

// The tools that write the document memory, on files of a chosen folder.
using SearchRowsRoadTest = DocumentToolsTest;

TEST_F(SearchRowsRoadTest, SubmitAndForgetAreSeenByTheNextCall) {
  backend_->marks = true;
  const std::string text = "# Intro\n" + std::string(200, 'a') + "\n";
  const std::string path = write("a.md", text);
  const std::string args = "{\"path\":" + quoted(path) + "}";
  ASSERT_FALSE(call("rag_begin_document", args).isError);
  ASSERT_FALSE(call("rag_read_sections", args).isError);
  const std::string query = R"({"query":"alpha facts"})";
  const std::string empty = call("rag_search", query).text;
  EXPECT_TRUE(empty.starts_with("{\"concepts\":[],\"sections\":[]")) << empty;
  ASSERT_FALSE(call("rag_submit_concepts",
                    "{\"path\":" + quoted(path) + ",\"hash\":\"" + documents::textHash(text) +
                        "\",\"extractor\":\"m\",\"sections\":[{\"index\":0,\"summary\":\"s\","
                        "\"facts\":[\"Alpha facts\"],\"concepts\":[\"Alpha\"]}]}")
                   .isError);
  const std::string found = call("rag_search", query).text;
  EXPECT_TRUE(found.starts_with("{\"concepts\":[{\"name\":\"Alpha\"")) << found;
  EXPECT_NE(found.find("\"matched\":\"Alpha facts\""), std::string::npos) << found;
  ASSERT_FALSE(call("rag_forget_document", args).isError);
  EXPECT_EQ(call("rag_search", query).text, empty);
}

}  // namespace
}  // namespace korvane::mcp::testing
