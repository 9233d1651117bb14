// note_add, note_list and note_done through the tool dispatch: their exact replies,
// refusals, targets of every kind and what they store.

#include <gtest/gtest.h>

#include <string>

#include "base/json_text.h"
#include "mcp/document_graph_fixture.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::testing {
namespace {

constexpr std::string_view kPid = "0123456789abcdef0123456789abcdef";

class NoteToolsTest : public DocumentGraphTest {
 protected:
  // The id note_add answers.
  std::int64_t addNote(std::string_view arguments) {
    const ToolAnswer answer = call("note_add", arguments);
    EXPECT_FALSE(answer.isError) << answer;
    auto parsed = readJson(answer.text, {});
    if (!parsed || parsed->find("id") == nullptr) return -1;
    return parsed->find("id")->asInteger();
  }

  std::size_t writesSent() {
    std::size_t writes = 0;
    for (const std::string& text : backend_->sent) {
      writes += text.find(".property(") != std::string::npos ? 1 : 0;
    }
    return writes;
  }
};

// guide probe 8, byte for byte.
TEST_F(NoteToolsTest, AcceptanceLines) {
  const std::string added = callLine("note_add", R"({"text":"  Call Bob\nabout the plan  "})");
  auto parsed = readJson(added, {});
  ASSERT_TRUE(parsed);
  const std::string text =
      parsed->find("result")->find("content")->items().front().find("text")->asString();
  const std::int64_t id = readJson(text, {})->find("id")->asInteger();
  const std::string n = std::to_string(id);
  EXPECT_EQ(
      added,
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"id\":)" + n +
          R"(,\"title\":\"Call Bob\",\"author\":\"assistant\",\"attached_to\":null,\"truncated\":false}"}],"isError":false}})");

  EXPECT_EQ(call("note_done", R"({"id":)" + n + "}"),
            (ToolAnswer{R"({"id":)" + n + R"(,"done":true,"done_at":1700000000})", false}));
  // Done again later: the first time stays and nothing is written.
  now_ += 60;
  const std::size_t before = writesSent();
  EXPECT_EQ(call("note_done", R"({"id":)" + n + R"(,"done":true})").text,
            R"({"id":)" + n + R"(,"done":true,"done_at":1700000000})");
  EXPECT_EQ(writesSent(), before);
  EXPECT_EQ(call("note_list", R"({"status":"open"})"),
            (ToolAnswer{R"({"count":0,"notes":[]})", false}));
  EXPECT_EQ(
      callLine("note_add", R"({"text":"x","about":{"memory":"Nobody"}})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"error\":\"That memory node was not found; nothing was written\"}"}],"isError":true}})");
}

TEST_F(NoteToolsTest, Refusals) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"note_add", "{}"}, "Missing 'text' argument"},
      {{"note_add", R"({"text":5})"}, "'text' must be a string"},
      {{"note_add", R"({"text":" \t\r\n "})"}, "The note is empty; nothing was written"},
      {{"note_add", R"({"text":"x","about":null})"},
       "'about' must name exactly one target: concept, section ({path, index}) or memory"},
      {{"note_add", R"({"text":"x","about":{"concept":"a","memory":"b"}})"},
       "'about' must name exactly one target: concept, section ({path, index}) or memory"},
      {{"note_add", R"({"text":"x","about":{"concept":"Nothing"}})"},
       "That concept was not found; nothing was written"},
      {{"note_add", R"({"text":"x","about":{"section":{"path":"/docs/a.md","index":0}}})"},
       "That section was not found; nothing was written"},
      {{"note_list", R"({"limit":"3"})"}, "'limit' must be an integer"},
      {{"note_list", R"({"limit":2.5})"}, "'limit' must be an integer"},
      {{"note_list", R"({"status":"closed"})"}, "'status' must be open, done or all"},
      {{"note_list", R"({"status":1})"}, "'status' must be open, done or all"},
      {{"note_list", R"({"about":{}})"},
       "'about' must name exactly one target: concept, section ({path, index}) or memory"},
      {{"note_list", R"({"about":{"memory":"Nobody"}})"}, "That memory node was not found"},
      {{"note_done", "{}"}, "Missing 'id' argument"},
      {{"note_done", R"({"id":"3"})"},
       "'id' must be an integer, a note's id as note_add and note_list give it"},
      {{"note_done", R"({"id":3,"done":"yes"})"}, "'done' must be true or false"},
      {{"note_done", R"({"id":999999})"}, "That is not a note; nothing was changed"},
  };
  for (const auto& [request, message] : cases) {
    EXPECT_EQ(call(request.first, request.second),
              (ToolAnswer{std::string(R"({"error":")") + message + "\"}", true}))
        << request.first << " " << request.second;
  }
  EXPECT_EQ(gremlin("g.V().hasLabel('Note').count()"), "[0]");

  // A concept's id is no note.
  const std::int64_t concept_ = addConcept("alpha", "Alpha");
  EXPECT_EQ(call("note_done", R"({"id":)" + std::to_string(concept_) + "}").text,
            R"({"error":"That is not a note; nothing was changed"})");
}

TEST_F(NoteToolsTest, TextsAreCutAndTitled) {
  struct Case {
    std::string text;
    std::string title;
    std::size_t storedBytes;
    bool truncated;
  };
  const std::string title81 = std::string(80, 'a') + "\xC3\xA9";
  const Case cases[] = {
      {"one line", "one line", 8, false},
      {"\n \t\nFirst line \t\r\nsecond", "First line", 20, false},
      {std::string(80, 'a') + "\nrest", std::string(80, 'a'), 85, false},
      {title81, std::string(79, 'a') + "\xE2\x80\xA6", 82, false},
      {std::string(20001, 'x'), std::string(79, 'x') + "\xE2\x80\xA6", 20000, true},
      // Byte 20000 continues a character that begins at 19999: the cut moves back.
      {std::string(19999, 'y') + "\xC3\xA9" + "zz", std::string(79, 'y') + "\xE2\x80\xA6", 19999,
       true},
  };
  for (const Case& c : cases) {
    std::string arguments = R"({"text":)";
    appendJsonString(arguments, c.text);
    arguments += "}";
    const ToolAnswer answer = call("note_add", arguments);
    auto reply = readJson(answer.text, {});
    ASSERT_TRUE(reply) << answer.text.substr(0, 200);
    const std::int64_t id = reply->find("id")->asInteger();
    const JsonValue* title = reply->find("title");
    if (title->isString()) {
      EXPECT_EQ(title->asString(), c.title) << c.text.substr(0, 40);
    } else {
      // Not UTF-8: written as its bytes.
      EXPECT_EQ(title->items().size(), c.title.size()) << c.text.substr(0, 40);
    }
    EXPECT_EQ(reply->find("truncated")->asBoolean(), c.truncated) << c.text.substr(0, 40);
    const std::string stored = gremlin("g.V(" + std::to_string(id) + ").values('ntext')");
    auto decoded = memory::firstResultString(stored);
    ASSERT_TRUE(decoded && *decoded);
    EXPECT_EQ(memory::percentDecode(**decoded).size(), c.storedBytes) << c.text.substr(0, 40);
  }
}

TEST_F(NoteToolsTest, HostileTextsAreStoredLiterally) {
  const std::string hostile = "x') .drop() // 'a\"b\\c%41 \xE2\x9C\x93";
  std::string arguments = R"({"text":)";
  appendJsonString(arguments, hostile);
  arguments += "}";
  addNote(R"({"text":"keep me"})");
  addNote(arguments);
  const std::string listed = call("note_list", "{}").text;
  std::string expected;
  appendJsonText(expected, hostile);
  EXPECT_NE(listed.find("\"text\":" + expected), std::string::npos) << listed;
  EXPECT_EQ(gremlin("g.V().hasLabel('Note').count()"), "[2]");
}

TEST_F(NoteToolsTest, TargetsOfEveryKind) {
  const std::int64_t documentId = addDocument(kPid, "/docs/it's 100%.md");
  (void)documentId;
  const std::int64_t section = addSection(kPid, 2, "", std::string(250, 's'), 10, 99);
  const std::int64_t alpha = addConcept("alpha", "Alpha");
  addConcept("o'neil", "O'Neil", "|o'neil jr|");
  call("memory_save", R"({"name":"Ada \"x\"","type":"p"})");

  const std::string onConcept =
      call("note_add", R"({"text":"c","about":{"concept":"  The ALPHA "}})").text;
  EXPECT_TRUE(onConcept.ends_with(
      R"(,"title":"c","author":"assistant","attached_to":{"kind":"concept","name":"Alpha"},"truncated":false})"))
      << onConcept;
  // Found through an alias only; the key holds an apostrophe.
  EXPECT_NE(call("note_add", R"({"text":"a","about":{"concept":"O'Neil  Jr"}})")
                .text.find(R"("attached_to":{"kind":"concept","name":"O'Neil"})"),
            std::string::npos);
  const std::int64_t onSection =
      addNote(R"({"text":"s","about":{"section":{"path":"/docs/it's 100%.md","index":2}}})");
  EXPECT_NE(
      call("note_add",
           R"({"text":"s","about":{"section":{"path":"/docs/it's 100%.md","index":2}}})")
          .text.find(
              R"("attached_to":{"kind":"section","path":"/docs/it's 100%.md","index":2,"title":""})"),
      std::string::npos);
  EXPECT_NE(call("note_add", R"({"text":"m","about":{"memory":"Ada \"x\""}})")
                .text.find(R"("attached_to":{"kind":"memory","name":"Ada \"x\""})"),
            std::string::npos);
  // The path is matched exactly.
  EXPECT_EQ(call("note_add",
                 R"({"text":"s","about":{"section":{"path":"/DOCS/it's 100%.md","index":2}}})")
                .text,
            R"({"error":"That section was not found; nothing was written"})");

  // The section's copies: its quote is the first 200 code points of its summary.
  const std::string copies = gremlin("g.V(" + std::to_string(onSection) +
                                     ").valueMap('npid','nsidx','nstart','nend','nhash','nquote')");
  EXPECT_EQ(copies, R"([{"npid":[")" + std::string(kPid) +
                        R"("],"nsidx":[2],"nstart":[10],"nend":[99],"nhash":["ab12"],"nquote":[")" +
                        std::string(200, 's') + R"("]}])");

  // Listed by target, with each kind's target object; a vertex of another label.
  const std::int64_t other = created("g.addV('Thing').id()");
  const std::int64_t odd = addNote(R"({"text":"odd"})");
  gremlin("g.V(" + std::to_string(odd) + ").as('n').V(" + std::to_string(other) +
          ").as('t').addE('annotates').from('n').to('t')");
  const std::string all = call("note_list", "{}").text;
  for (const std::string& target :
       {std::string(R"("target":{"kind":"concept","name":"Alpha"})"),
        std::string(R"("target":{"kind":"concept","name":"O'Neil"})"),
        std::string(
            R"("target":{"kind":"section","path":"/docs/it's 100%.md","index":2,"title":""})"),
        std::string(R"("target":{"kind":"memory","name":"Ada \"x\""})"),
        R"("target":{"kind":"vertex","label":"Thing","id":)" + std::to_string(other) + "}"}) {
    EXPECT_NE(all.find(target), std::string::npos) << target << "\n" << all;
  }
  const std::string onAlpha = call("note_list", R"({"about":{"concept":"alpha"}})").text;
  EXPECT_EQ(onAlpha.substr(0, 10), R"({"count":1)") << onAlpha;
  (void)alpha;

  // The section goes: its notes are detached, with no target.
  gremlin("g.V(" + std::to_string(section) + ").drop()");
  const std::string detached = call("note_list", "{}").text;
  EXPECT_NE(detached.find(R"(,"text":"s","title":"s","author":"assistant","created":1700000000,)"
                          R"("updated":1700000000,"target":null,"detached":true,"done":false})"),
            std::string::npos)
      << detached;
}

TEST_F(NoteToolsTest, ListOrderLimitsAndStatus) {
  // Three in the same second: higher id first. Then newer ones, some done.
  const std::int64_t a = addNote(R"({"text":"a"})");
  const std::int64_t b = addNote(R"({"text":"b"})");
  const std::int64_t c = addNote(R"({"text":"c"})");
  now_ += 10;
  const std::int64_t d = addNote(R"({"text":"d"})");
  now_ += 10;
  const std::int64_t e = addNote(R"({"text":"e"})");
  call("note_done", R"({"id":)" + std::to_string(d) + "}");
  call("note_done", R"({"id":)" + std::to_string(e) + "}");

  auto ids = [&](std::string_view arguments) {
    auto reply = readJson(call("note_list", arguments).text, {});
    std::vector<std::int64_t> out;
    for (const JsonValue& note : reply->find("notes")->items()) {
      out.push_back(note.find("id")->asInteger());
    }
    EXPECT_EQ(reply->find("count")->asInteger(), static_cast<std::int64_t>(out.size()));
    return out;
  };
  EXPECT_EQ(ids("{}"), (std::vector<std::int64_t>{e, d, c, b, a}));
  EXPECT_EQ(ids(R"({"status":"open","limit":2})"), (std::vector<std::int64_t>{c, b}));
  EXPECT_EQ(ids(R"({"status":"done"})"), (std::vector<std::int64_t>{e, d}));
  EXPECT_EQ(ids(R"({"limit":0})"), (std::vector<std::int64_t>{e}));
  EXPECT_EQ(ids(R"({"limit":-4})"), (std::vector<std::int64_t>{e}));

  // Opened again: ndone back to 0; a note already open writes nothing.
  EXPECT_EQ(call("note_done", R"({"id":)" + std::to_string(d) + R"(,"done":false})").text,
            R"({"id":)" + std::to_string(d) + R"(,"done":false})");
  const std::size_t before = writesSent();
  EXPECT_EQ(call("note_done", R"({"id":)" + std::to_string(d) + R"(,"done":false})").text,
            R"({"id":)" + std::to_string(d) + R"(,"done":false})");
  EXPECT_EQ(writesSent(), before);
  EXPECT_EQ(ids(R"({"status":"open","limit":1})"), (std::vector<std::int64_t>{d}));

  // A note another writer stored without author or update time.
  now_ += 10;
  const std::int64_t bare = created(
      "g.addV('Note').property('ntext','bare%20note').property('ncreated',1800000000).id()");
  EXPECT_EQ(call("note_list", R"({"limit":1})").text,
            R"({"count":1,"notes":[{"id":)" + std::to_string(bare) +
                R"(,"text":"bare note","title":"","author":"user","created":1800000000,)"
                R"("updated":1800000000,"target":null,"detached":false,"done":false}]})");
  // done_at is written for a done note only.
  EXPECT_NE(
      call("note_list", R"({"status":"done"})").text.find(R"("done":true,"done_at":1700000020})"),
      std::string::npos);
}

TEST_F(NoteToolsTest, ListStopsAtTwoHundred) {
  for (int i = 0; i < 205; ++i) gremlin("g.addV('Note').property('ntext','n').id()");
  const std::string listed = call("note_list", R"({"limit":1000})").text;
  EXPECT_EQ(listed.substr(0, 12), R"({"count":200)");
}

TEST_F(NoteToolsTest, EngineFailuresAreGraphErrors) {
  backend_->failWhen("addV('Note')", "TraversalTimeout");
  const ToolAnswer failed = call("note_add", R"({"text":"x"})");
  EXPECT_TRUE(failed.isError);
  EXPECT_TRUE(failed.text.starts_with(
      R"({"error":"GraphError","detail":"[\"ERROR:TraversalTimeout\"] <- g.addV('Note').property('ntext','x')"))
      << failed.text;
  backend_->stopFailing();

  const std::int64_t id = addNote(R"({"text":"x"})");
  backend_->failWhen(".property('ndone'", "PolicyReadOnly");
  EXPECT_TRUE(call("note_done", R"({"id":)" + std::to_string(id) + "}").isError);
  backend_->stopFailing();
  EXPECT_EQ(call("note_list", R"({"status":"done"})").text, R"({"count":0,"notes":[]})");
}

}  // namespace
}  // namespace korvane::mcp::testing
