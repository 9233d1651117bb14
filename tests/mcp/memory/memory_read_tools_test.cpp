// The memory read tools through the tool dispatch: search, list, edges, context and
// hottest, with bodies of one piece and of many, and the access statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "mcp/memory_fixture.h"
#include "support/log_capture.h"

namespace korvane::mcp::testing {
namespace {

using MemoryReadToolsTest = MemoryToolsTest;

// Wraps rows, which must already be the text of a JSON array, in the envelope that search and list
// share. The answer is marked as no error, so an expected failure is spelled out as a ToolAnswer
// of its own.
ToolAnswer results(std::string_view rows) {
  return {"{\"results\":" + std::string(rows) + "}", false};
}

// The 10000 byte body is stored in 4 pieces, as 3 pieces of 3072 bytes hold only 9216. One stored
// body thus shows both forms of a row: cut to a preview for memory_search and memory_list, whole
// for federation_search.
TEST_F(MemoryReadToolsTest, SearchAndListDecodeBodiesWholeRopesIncluded) {
  const std::string big(10000, 'x');
  call("memory_save", R"({"name":"Big","type":"doc","body":")" + big + "\"}");
  call("memory_save", R"({"name":"Bob","type":"person","body":"hi"})");
  call("memory_save", R"({"name":"Ann","type":"person"})");
  const std::string bigRow =
      R"({"name":["Big"],"type":["doc"],"body":[")" + big +
      R"("],"chunk_count":[4],"access_count":[1],"last_accessed":[1700000000]})";
  // What an assistant reads: a body longer than the preview is cut to it, with its
  // whole size and how to read the rest.
  const std::string bigPreview =
      R"({"name":["Big"],"type":["doc"],"body":[")" + big.substr(0, 1024) +
      R"("],"chunk_count":[4],"access_count":[1],"last_accessed":[1700000000],"body_bytes":10000,)"
      R"("notice":"Body cut: bytes 0-1024 of 10000 shown; call memory_context with name and )"
      R"(body_offset=1024 for the rest."})";
  // A body no longer than the preview carries neither body_bytes nor notice, so a reader can tell
  // from those fields alone whether anything was cut.
  const std::string bobRow =
      R"({"name":["Bob"],"type":["person"],"body":["hi"],"chunk_count":[1],"access_count":[1],"last_accessed":[1700000000]})";
  // An entity saved without a body has no body and no chunk_count field at all, rather than empty
  // ones.
  const std::string annRow =
      R"({"name":["Ann"],"type":["person"],"access_count":[1],"last_accessed":[1700000000]})";
  // "B" is found inside the names Big and Bob but not in Ann. Rows come in the order the entities
  // were saved, and the comparison is of exact text, so a change of order fails here too.
  EXPECT_EQ(call("memory_search", R"({"query":"B"})"),
            results("[" + bigPreview + "," + bobRow + "]"));
  // A peer imports what federation_search finds: its rows keep whole bodies.
  EXPECT_EQ(call("federation_search", R"({"query":"B"})"),
            results("[" + bigRow + "," + bobRow + "]"));
  // Ann has no body and is still listed: the filter looks at the type alone.
  EXPECT_EQ(call("memory_list", R"({"type":"person"})"),
            results("[" + bobRow + "," + annRow + "]"));
  // An empty type means no filter, the same as leaving the argument out.
  for (const char* all : {"{}", R"({"type":""})"}) {
    EXPECT_EQ(call("memory_list", all),
              results("[" + bigPreview + "," + bobRow + "," + annRow + "]"))
        << all;
  }
  // A type of another kind is refused, never taken for no type at all.
  for (const char* wrong : {R"({"type":5})", R"({"type":null})", R"({"type":["person"]})"}) {
    // A null counts as a value of the wrong kind here, not as a missing argument.
    EXPECT_EQ(call("memory_list", wrong),
              (ToolAnswer{R"({"error": "'type' must be a string"})", true}))
        << wrong;
  }
  // Finding nothing is a success with an empty array, not an error.
  EXPECT_EQ(call("memory_search", R"({"query":"zzz"})"), results("[]"));

  // A page costs what it shows: the ids, the rows of the page, and for a preview of a
  // body of many pieces its last piece (for its size), not the whole chain.
  backend_->sent.clear();
  // Big is the only match, so the three requests are the ids, one row and the last piece. Fetching
  // the whole chain of 4 pieces would raise the count.
  call("memory_search", R"({"query":"Big"})");
  EXPECT_EQ(backend_->sent.size(), 3u);

  // A missing argument and one of the wrong kind give different messages, and both are marked as
  // errors.
  EXPECT_EQ(call("memory_search", "{}"),
            (ToolAnswer{R"({"error": "Missing 'query' argument"})", true}));
  EXPECT_EQ(call("memory_search", R"({"query":1})"),
            (ToolAnswer{R"({"error": "'query' must be a string"})", true}));
}

// Two kinds of damage are kept apart. A chain with a piece missing fails the call, while a lone
// piece that cannot be decoded is shown as it is stored.
TEST_F(MemoryReadToolsTest, ABrokenChainIsAnErrorAndABadPieceIsLeftAsStored) {
  call("memory_save", R"({"name":"Big","type":"doc","body":")" + std::string(10000, 'x') + "\"}");
  // Remove the last piece by hand: the body is not returned shorter as if whole.
  gremlin("g.V().has('name', 'Big').out('CONTINUES').out('CONTINUES').out('CONTINUES').drop()");
  // The entity holds the first of the 4 pieces and three steps along CONTINUES reach the fourth,
  // so 3 of 4 pieces are left when the body is read.
  EXPECT_EQ(call("memory_context", R"({"name":"Big"})"),
            (ToolAnswer{R"({"error":"RopeChainBroken"})", true}));
  // One broken body fails the whole list, even though a preview would need only the first 1024
  // bytes, which are still there.
  EXPECT_EQ(call("memory_list", "{}"), (ToolAnswer{R"({"error":"RopeChainBroken"})", true}));

  // A one-piece body that is not base64 stays as stored.
  gremlin(
      "g.addV('Root').property('name', 'Odd').property('type', 't').property('body', 'not "
      "base64!')");
  // The search matches Odd alone, so the broken chain of Big does not get in the way. The vertex
  // was added directly, without memory_save, which is why its row has no chunk_count and no access
  // fields.
  EXPECT_EQ(call("memory_search", R"({"query":"Odd"})"),
            results(R"([{"name":["Odd"],"type":["t"],"body":["not base64!"]}])"));
}

// Edges are listed with the outgoing ones first, then the incoming ones, each group in the order
// the relations were made. Paging relies on that order staying the same between calls.
TEST_F(MemoryReadToolsTest, EdgesListBothDirectionsWithProperties) {
  for (const char* name : {"A", "B", "C"}) {
    call("memory_save", std::string(R"({"name":")") + name + R"(","type":"t"})");
  }
  // 5000 bytes take two pieces, so Big gets a CONTINUES edge to its second piece, which the
  // listing must leave out.
  call("memory_save", R"({"name":"Big","type":"doc","body":")" + std::string(5000, 'x') + "\"}");
  call("memory_relate",
       R"({"source":"A","target":"B","relation":"knows","properties":{"since":2020,"p":-5}})");
  call("memory_relate", R"({"source":"C","target":"A","relation":"likes"})");
  // A relation from an entity to itself is one stored edge but is listed twice, once for each
  // direction.
  call("memory_relate", R"({"source":"A","target":"A","relation":"self"})");
  call("memory_relate", R"({"source":"Big","target":"A","relation":"about"})");
  // An edge to a vertex that is no Root is not listed.
  gremlin("g.V().has('name', 'A').addE('mentions').to(addV('Concept'))");

  // No relate call here gives a weight, yet each edge shows "weight":1 after the properties the
  // caller gave.
  const std::string knows =
      R"({"relation":"knows","direction":"out","name":"B","type":"t","edge_properties":{"since":2020,"p":-5,"weight":1}})";
  const std::string selfOut =
      R"({"relation":"self","direction":"out","name":"A","type":"t","edge_properties":{"weight":1}})";
  const std::string likes =
      R"({"relation":"likes","direction":"in","name":"C","type":"t","edge_properties":{"weight":1}})";
  const std::string selfIn =
      R"({"relation":"self","direction":"in","name":"A","type":"t","edge_properties":{"weight":1}})";
  const std::string about =
      R"({"relation":"about","direction":"in","name":"Big","type":"doc","edge_properties":{"weight":1}})";
  // Builds the answer for a page with nothing left over: it has no left_out, next_offset or
  // notice. The list is edge objects already joined by commas, and an empty text gives an empty
  // array.
  const auto edges = [](const std::string& list) {
    return ToolAnswer{R"({"entity":"A","found":true,"edges":[)" + list + "]}", false};
  };
  // Four relations touch A among Root entities, and the one to itself counts twice, which makes
  // five rows. The edge to the Concept vertex is not among them.
  EXPECT_EQ(call("memory_edges", R"({"name":"A"})"),
            edges(knows + "," + selfOut + "," + likes + "," + selfIn + "," + about));
  EXPECT_EQ(call("memory_edges", R"({"name":"A","direction":"out"})"),
            edges(knows + "," + selfOut));
  // Both filters apply together: "self" and "about" also come in to A but are dropped by the
  // relation.
  EXPECT_EQ(call("memory_edges", R"({"name":"A","direction":"in","relation":"likes"})"),
            edges(likes));
  EXPECT_EQ(call("memory_edges", R"({"name":"A","direction":5})"),
            (ToolAnswer{R"({"error": "'direction' must be a string"})", true}));
  // A page of edges, and the next one from its offset.
  EXPECT_EQ(call("memory_edges", R"({"name":"A","limit":2})"),
            (ToolAnswer{R"({"entity":"A","found":true,"edges":[)" + knows + "," + selfOut +
                            R"(],"left_out":3,"next_offset":2,"notice":"More edges than this )"
                            R"(page holds: call again with offset=2 for the next page, or give )"
                            R"('relation' or 'direction'."})",
                        false}));
  // The offset skips the two edges of the first page. The three that remain fit, so the answer has
  // no notice and a caller knows to stop.
  EXPECT_EQ(call("memory_edges", R"({"name":"A","offset":2})"),
            edges(likes + "," + selfIn + "," + about));
  // Unlike the empty type of memory_list, an empty relation is a real filter, and no edge matches
  // it.
  EXPECT_EQ(call("memory_edges", R"({"name":"A","relation":""})"), edges(""));
  // The body pieces of Big are no relations.
  EXPECT_EQ(
      call("memory_edges", R"({"name":"Big"})"),
      (ToolAnswer{
          R"({"entity":"Big","found":true,"edges":[{"relation":"about","direction":"out","name":"A","type":"t","edge_properties":{"weight":1}}]})",
          false}));
  // An unknown name is not an error; found is false, which tells it apart from an entity that has
  // no edges.
  EXPECT_EQ(call("memory_edges", R"({"name":"Nobody"})"),
            (ToolAnswer{R"({"entity":"Nobody","found":false,"edges":[]})", false}));
  // An empty direction is refused rather than read as both directions; to get both, the argument
  // is left out.
  EXPECT_EQ(call("memory_edges", R"({"name":"A","direction":""})"),
            (ToolAnswer{R"({"error": "'direction' must be out or in"})", true}));
  EXPECT_EQ(call("memory_edges", R"({"name":"A","direction":"both"})"),
            (ToolAnswer{R"({"error": "'direction' must be out or in"})", true}));
}

// The 5000 byte body is longer than the preview of the search tools, and memory_context still
// returns it whole.
TEST_F(MemoryReadToolsTest, ContextGathersBodyNeighboursAndEdgesAndCountsTheAccess) {
  const std::string big(5000, 'y');
  call("memory_save", R"({"name":"A","type":"person","body":")" + big + "\"}");
  call("memory_save", R"({"name":"B","type":"t","body":"b body"})");
  call("memory_relate", R"({"source":"A","target":"B","relation":"knows"})");
  // Moves the clock on between saving and reading, so that the time of the read can be told from
  // the time of the save.
  now_ += 60;
  // The entity part carries no access fields, while the neighbour comes as a full row. B keeps an
  // access_count of 1: being shown as a neighbour is not an access.
  EXPECT_EQ(
      call("memory_context", R"({"name":"A"})"),
      (ToolAnswer{
          R"({"entity":{"name":"A","type":"person","body":")" + big +
              R"("},"neighbors":[{"name":["B"],"type":["t"],"body":["b body"],"chunk_count":[1],"access_count":[1],"last_accessed":[1700000000]}],)"
              R"("edges":[{"relation":"knows","direction":"out","name":"B","type":"t","edge_properties":{"weight":1}}]})",
          false}));
  // The save counted as the first access and the context call as the second, and last_accessed
  // moved from 1700000000 to 1700000060.
  EXPECT_EQ(gremlin("g.V().has('name', 'A').valueMap('access_count', 'last_accessed')"),
            R"([{"access_count":[2],"last_accessed":[1700000060]}])");

  EXPECT_EQ(call("memory_context", "{}"),
            (ToolAnswer{R"({"error": "Missing 'name' argument"})", true}));
  EXPECT_EQ(call("memory_context", R"({"name":2})"),
            (ToolAnswer{R"({"error": "'name' must be a string"})", true}));
}

// The score is (access_count + 1) * exp(-0.1 * days since the last access). New was saved at the
// present time, so it gets (1 + 1) * 1 = 2.
TEST_F(MemoryReadToolsTest, HottestRanksByDecayedAccessCount) {
  call("memory_save", R"({"name":"Old","type":"t"})");
  // One day passes, so Old has an age of exactly 1 in the formula, while New and Twin have an age
  // of 0.
  now_ += 86400;
  call("memory_save", R"({"name":"New","type":"t"})");
  call("memory_save", R"({"name":"Twin","type":"t"})");
  gremlin("g.addV('Root').property('name', 'Bare')");
  // The last access lies after the present time. Its age counts as 0, so the score is 3 + 1 = 4; a
  // negative age would push it higher.
  gremlin(
      "g.addV('Root').property('name', 'Future').property('access_count', 3)"
      ".property('last_accessed', 1800000000)");
  // Scores are written with the JSON number writer, since the replies are compared as text and
  // each digit must agree.
  std::string oldScore;
  appendJsonDouble(oldScore, std::exp(-0.1) * 2);
  // Never accessed: its age is the whole time since the epoch.
  std::string bareScore;
  // The age is about 19676.9 days and the exponent about -1967.7, which is too small for a double,
  // so the score comes out as 0. Bare is still listed, in last place.
  appendJsonDouble(bareScore, std::exp(1700086400 / 86400.0 * -0.1));
  // New and Twin have equal scores and stay in the order they were saved. Bare and Future were
  // added without a type and are shown as "unknown".
  const std::string all =
      R"({"results":[{"name":"Future","type":"unknown","access_count":3,"last_accessed":1800000000,"score":4},)"
      R"({"name":"New","type":"t","access_count":1,"last_accessed":1700086400,"score":2},)"
      R"({"name":"Twin","type":"t","access_count":1,"last_accessed":1700086400,"score":2},)"
      R"({"name":"Old","type":"t","access_count":1,"last_accessed":1700000000,"score":)" +
      oldScore +
      R"(},{"name":"Bare","type":"unknown","access_count":0,"last_accessed":0,"score":)" +
      bareScore + "}]}";
  // Zero, negative, fractional, text and very large values of n are no errors. Each gives the same
  // answer as no n at all, here all five entities.
  for (const char* n :
       {"{}", R"({"n":0})", R"({"n":-3})", R"({"n":2.5})", R"({"n":"5"})", R"({"n":1000})"}) {
    EXPECT_EQ(call("memory_hottest", n), (ToolAnswer{all, false})) << n;
  }
  // The cut comes after the ranking. Of the tied New and Twin, the one saved first takes the last
  // place.
  EXPECT_EQ(
      call("memory_hottest", R"({"n":2})").text,
      R"({"results":[{"name":"Future","type":"unknown","access_count":3,"last_accessed":1800000000,"score":4},)"
      R"({"name":"New","type":"t","access_count":1,"last_accessed":1700086400,"score":2}]})");
}

// The ranking keeps to the reply budget: the rows that do not fit are counted, and the
// notice names where every memory is listed.
TEST_F(MemoryReadToolsTest, HottestKeepsToTheReplyBudget) {
  context_->replies.replyBytes = kMinReplyBytes;
  std::string entities;
  // The number in front keeps the 300 names distinct, so none overwrites another, and the padding
  // makes the names alone take more than 30000 bytes.
  for (int i = 0; i < 300; ++i) {
    entities += std::string(i == 0 ? "" : ",") + R"({"name":")" + std::to_string(i) +
                std::string(100, 'n') + R"(","type":"t"})";
  }
  ASSERT_FALSE(call("memory_save_batch", R"({"entities":[)" + entities + "]}").isError);
  const std::string line = callLine("memory_hottest", R"({"n":300})");
  // The limit is checked on what callLine returns, not on the answer text that is parsed below.
  EXPECT_LE(line.size(), kMinReplyBytes);
  auto reply = readJson(call("memory_hottest", R"({"n":300})").text, {});
  ASSERT_TRUE(reply);
  const std::size_t shown = reply->find("results")->items().size();
  // Without this check an answer that shows no rows and counts all 300 as left out would pass.
  EXPECT_GT(shown, 0u);
  // Rows shown and rows left out must add up to 300, so no memory goes missing without being
  // counted.
  EXPECT_EQ(reply->find("left_out")->asInteger(), static_cast<std::int64_t>(300 - shown));
  EXPECT_NE(reply->find("notice")->asString().find("memory_list"), std::string::npos);
}

// A name, type or relation holding both quote characters is stored encoded; every
// tool that reads it back shows it as it was written.
TEST_F(MemoryReadToolsTest, EveryReadToolShowsATextWithBothQuotesAsWritten) {
  const std::string both = R"(Both ' and \")";  // as JSON string content
  ASSERT_FALSE(
      call("memory_save", R"({"name":")" + both + R"(","type":")" + both + R"(","body":"b"})")
          .isError);
  ASSERT_FALSE(call("memory_save", R"({"name":"Plain","type":"t"})").isError);
  ASSERT_FALSE(call("memory_relate", R"({"source":")" + both +
                                         R"(","target":"Plain","relation":")" + both +
                                         R"(","properties":{"note":")" + both + R"("}})")
                   .isError);
  // Name and type are the same text on purpose: a tool that decodes only one of the two fields
  // fails the comparison.
  const std::string row = R"({"name":[")" + both + R"("],"type":[")" + both +
                          R"("],"body":["b"],"chunk_count":[1],"access_count":[1],)"
                          R"("last_accessed":[1700000000]})";
  // The searches use parts of the name without quotes, "Both" from its start and "and" from
  // between the two quote characters. These are found although the name is stored encoded.
  EXPECT_EQ(call("memory_search", R"({"query":"Both"})"), results("[" + row + "]"));
  EXPECT_EQ(call("federation_search", R"({"query":"and"})"), results("[" + row + "]"));
  // Here the filter itself holds both quotes, so it has to match the encoded type.
  EXPECT_EQ(call("memory_list", R"({"type":")" + both + R"("})"), results("[" + row + "]"));
  // Asked from the other end of the edge, so that the relation, the name and type of the far
  // entity and the note all have to be decoded in one row.
  EXPECT_EQ(call("memory_edges", R"({"name":"Plain"})"),
            (ToolAnswer{R"({"entity":"Plain","found":true,"edges":[{"relation":")" + both +
                            R"(","direction":"in","name":")" + both + R"(","type":")" + both +
                            R"(","edge_properties":{"note":")" + both + R"(","weight":1}}]})",
                        false}));
  // Both entities have one access at the same time and so the same score of 2; the one saved first
  // is returned.
  EXPECT_EQ(call("memory_hottest", R"({"n":1})"),
            (ToolAnswer{R"({"results":[{"name":")" + both + R"(","type":")" + both +
                            R"(","access_count":1,"last_accessed":1700000000,"score":2}]})",
                        false}));
  const std::string context = call("memory_context", R"({"name":"Plain"})").text;
  EXPECT_NE(context.find(R"("neighbors":[)" + row + "]"), std::string::npos) << context;
  const std::string own = call("memory_context", R"({"name":")" + both + R"("})").text;
  EXPECT_TRUE(own.starts_with(R"({"entity":{"name":")" + both + R"(","type":")" + both +
                              R"(","body":"b"})"))
      << own;
  // "%%" marks the encoded form, so finding it anywhere in the reply means that some field was
  // passed on undecoded.
  EXPECT_EQ(own.find("%%"), std::string::npos) << own;
}

// A memory database that cannot be opened is an error naming why, never an empty
// memory.
TEST_F(MemoryReadToolsTest, ADatabaseThatCannotBeOpenedIsNoEmptyMemory) {
  // Saved while the database still opens, so there is a memory that an empty reply would wrongly
  // deny.
  call("memory_save", R"({"name":"A","type":"t"})");
  context_->database = "../elsewhere";
  for (const auto& [tool, arguments] :
       std::vector<std::pair<std::string, std::string>>{{"memory_list", "{}"},
                                                        {"memory_search", R"({"query":"A"})"},
                                                        {"memory_context", R"({"name":"A"})"},
                                                        {"memory_edges", R"({"name":"A"})"},
                                                        {"memory_hottest", "{}"}}) {
    // Every read tool has to report the same error; an answer with no rows would look like a
    // memory in which nothing was saved.
    EXPECT_EQ(call(tool, arguments), (ToolAnswer{R"({"error":"BadPathName"})", true})) << tool;
  }
}

// Counting accesses is a side task: when it fails, the save and the read still succeed, and the
// failure is seen in the log alone.
TEST_F(MemoryReadToolsTest, AFailedAccessCountIsLoggedNotReplied) {
  korvane::testing::LogCapture log(log::Style::kPlain);
  // Only queries whose text contains "increment" fail, so the ones that store and read the entity
  // go through.
  backend_->failWhen("increment", "ReadOnlySession");
  EXPECT_EQ(call("memory_save", R"({"name":"A","type":"t"})"),
            (ToolAnswer{R"({"message": "Entity saved."})", false}));
  EXPECT_FALSE(call("memory_context", R"({"name":"A"})").isError);
  // The same failure is expected under two log scopes, mcp and ffi, with the name of the entity
  // and the error in each.
  EXPECT_TRUE(log.contains("warning(mcp): bumpAccessStats failed for 'A': error.ReadOnlySession"));
  EXPECT_TRUE(log.contains("warning(ffi): bumpAccessStats failed for 'A': error.ReadOnlySession"));
}

}  // namespace
}  // namespace korvane::mcp::testing
