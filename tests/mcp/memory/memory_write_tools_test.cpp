// The memory write tools through the tool dispatch: their exact replies, what they
// leave in the graph, and that a write the engine refused is never answered as done.

#include <gtest/gtest.h>

#include <string>

#include "mcp/memory_fixture.h"

namespace korvane::mcp::testing {
namespace {

using MemoryWriteToolsTest = MemoryToolsTest;

// The answer to a successful save, shared by the tests; the second member is the error flag.
const ToolAnswer kSaved{R"({"message": "Entity saved."})", false};

// The second save gives a new type and no body: the type changes, the body of the first save is
// still there in its stored Base64 form, and the count of one shows that the entity was updated in
// place instead of added again.
TEST_F(MemoryWriteToolsTest, SaveUpsertsByNameAndKeepsABodyNotGiven) {
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"person","body":"hello"})"), kSaved);
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"scientist"})"), kSaved);
  EXPECT_EQ(gremlin("g.V().has('name', 'Ada').valueMap('type', 'body')"),
            R"([{"type":["scientist"],"body":["aGVsbG8="]}])");
  EXPECT_EQ(gremlin("g.V().count()"), "[1]");
}

// An argument of the wrong kind, or a name or type that is empty, is refused by name and
// nothing is written: none is taken for no body, nor stored as an empty name or type.
TEST_F(MemoryWriteToolsTest, WrongArgumentsAreRefusedByNameAndWriteNothing) {
  // Ada exists beforehand, so a refused call that still overwrote her type or body would show in
  // the comparison at the end, as would an entity newly made.
  EXPECT_EQ(call("memory_save", R"({"name":"Ada","type":"person","body":"hello"})"), kSaved);
  const std::string before = gremlin("g.V().valueMap('name', 'type', 'body')");
  // The errors are given without their JSON wrapping. For a batch they start with the zero-based
  // place of the entity and, where a usable name was given, that name. Several batches put a valid
  // entity before the wrong one: it must not be written either. A body of null is refused as a
  // wrong kind, not read as a body left out.
  const struct {
    const char* tool;
    const char* arguments;
    const char* error;
  } cases[] = {
      {"memory_save", R"({"name":"Ada","type":"scientist","body":7})", "'body' must be a string"},
      {"memory_save", R"({"name":"Ada","type":"scientist","body":null})",
       "'body' must be a string"},
      {"memory_save", R"({"name":"","type":"t"})", "EmptyName: 'name' must not be empty"},
      {"memory_save", R"({"name":"Ada","type":""})", "'type' must not be empty"},
      {"federation_save", R"({"name":"","type":"t"})", "EmptyName: 'name' must not be empty"},
      {"memory_supersede", R"({"name":"Ada","type":""})", "'type' must not be empty"},
      {"memory_save_batch", R"({"entities":[{"name":"a"}]})",
       "entities[0] ('a'): Missing 'type' argument; nothing was written."},
      {"memory_save_batch", R"({"entities":[{"name":"b","type":"t"},{"type":"t"}]})",
       "entities[1]: Missing 'name' argument; nothing was written."},
      {"memory_save_batch",
       R"({"entities":[{"name":"b","type":"t"},{"name":"c","type":"t","body":7}]})",
       "entities[1] ('c'): 'body' must be a string; nothing was written."},
      {"memory_save_batch", R"({"entities":[{"name":"","type":"t"}]})",
       "entities[0]: EmptyName: 'name' must not be empty; nothing was written."},
      {"memory_save_batch", R"({"entities":[{"name":"b","type":""}]})",
       "entities[0] ('b'): 'type' must not be empty; nothing was written."},
      {"memory_save_batch", R"({"entities":[{"name":"b","type":5}]})",
       "entities[0] ('b'): 'name' and 'type' must be strings; nothing was written."},
      {"memory_save_batch", R"({"entities":["{oops",{"name":"b","type":"t"}]})",
       "entities[0]: a string that holds no JSON object; nothing was written."},
      {"memory_save_batch", R"({"entities":[{"name":"b","type":"t"},5]})",
       "entities[1]: not an object with name and type; nothing was written."},
      {"memory_edges", R"({"name":"Ada","relation":5})", "'relation' must be a string"},
      {"memory_edges", R"({"name":"Ada","direction":null})", "'direction' must be a string"},
      {"memory_list", R"({"limit":0})", "'limit' must be a positive integer"},
      {"memory_search", R"({"query":"A","limit":"5"})", "'limit' must be a positive integer"},
      {"memory_context", R"({"name":"Ada","max_bytes":0})",
       "'max_bytes' must be a positive integer"},
  };
  for (const auto& c : cases) {
    // The error is joined into the JSON as it stands, so a text added to the table must hold
    // nothing that JSON would escape.
    EXPECT_EQ(call(c.tool, c.arguments),
              (ToolAnswer{std::string(R"({"error": ")") + c.error + "\"}", true}))
        << c.tool << " " << c.arguments;
  }
  // Read once after all the rows, so a write by any one of them fails here.
  EXPECT_EQ(gremlin("g.V().valueMap('name', 'type', 'body')"), before);
}

// A save is one write, access count included; where that one script cannot run, the
// save still happens in two.
TEST_F(MemoryWriteToolsTest, SaveIsOneWriteAndSurvivesAnUnusableAccessCount) {
  // Forgets the texts sent so far, so that the size below counts this save alone.
  backend_->sent.clear();
  EXPECT_EQ(call("memory_save", R"({"name":"A","type":"t","body":"b"})").text,
            R"({"message": "Entity saved."})");
  ASSERT_EQ(backend_->sent.size(), 1u);
  // The upsert and the access count must be in the same text; a separate count would be a second
  // write.
  EXPECT_NE(backend_->sent[0].find(".increment('access_count', 1)"), std::string::npos);
  EXPECT_EQ(gremlin("g.V().has('name','A').valueMap()"),
            R"([{"name":["A"],"type":["t"],"body":["Yg=="],"chunk_count":[1],"access_count":[1],)"
            R"("last_accessed":[1700000000]}])");

  // A text in access_count cannot be incremented, so a script that includes the increment fails as
  // a whole. The new type must be stored all the same.
  gremlin("g.V().has('name','A').property('access_count','many')");
  EXPECT_EQ(call("memory_save", R"({"name":"A","type":"u"})").text,
            R"({"message": "Entity saved."})");
  EXPECT_EQ(gremlin("g.V().has('name','A').values('type')"), R"(["u"])");
}

TEST_F(MemoryWriteToolsTest, ArgumentRefusals) {
  // Missing arguments are reported before wrong kinds, and in a fixed order: a save with only a
  // type of 5 is told that the name is missing. The last row needs the raw string delimiter x,
  // because its query ends in a parenthesis followed by a quote, which would close a plain raw
  // string.
  const struct {
    const char* tool;
    const char* arguments;
    const char* reply;
  } cases[] = {
      {"memory_save", R"({"type":5})", "Missing 'name' argument"},
      {"memory_save", R"({"name":"a"})", "Missing 'type' argument"},
      {"memory_save", R"({"name":"a","type":5})", "'name' and 'type' must be strings"},
      {"memory_supersede", R"({"name":1,"type":"t"})", "'name' and 'type' must be strings"},
      {"memory_relate", R"({"target":1})", "Missing 'source' argument"},
      {"memory_relate", R"({"source":"a","relation":"r"})", "Missing 'target' argument"},
      {"memory_relate", R"({"source":"a","target":"b"})", "Missing 'relation' argument"},
      {"memory_unrelate", R"({"source":"a","target":"b","relation":7})",
       "'source', 'target', and 'relation' must be strings"},
      {"memory_forget", R"({})", "Missing 'name' argument"},
      {"memory_forget", R"({"name":null})", "'name' must be a string"},
      {"memory_relabel", R"({"label":"x"})", "Missing 'name' argument"},
      {"memory_relabel", R"({"name":"x"})", "Missing 'label' argument"},
      {"memory_relabel", R"({"name":"x","label":[]})", "'name' and 'label' must be strings"},
      {"memory_save_batch", R"({})", "Missing 'entities' argument"},
      {"memory_save_batch", R"({"entities":{}})", "'entities' must be an array"},
      {"memory_save_batch", R"({"entities":[],"relations":"x"})", "'relations' must be an array"},
      {"memory_save_batch", R"({"entities":[],"relations":[1]})",
       "each relation must be an object with source, target, relation"},
      {"memory_save_batch", R"({"entities":[],"relations":[{"source":"a","target":"b"}]})",
       "each relation needs string source, target and relation"},
      {"memory_save_batch",
       R"({"entities":[{"name":"a","type":"t"}],"relations":[{"source":"a","target":"a","relation":"r","properties":{"id":1}}]})",
       "a relation has invalid 'properties'; nothing was written"},
      {"memory_query", R"x({"query":"g.V().drop()"})x", "memory_query is currently disabled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.tool, c.arguments),
              (ToolAnswer{std::string("{\"error\": \"") + c.reply + "\"}", true}))
        << c.tool << " " << c.arguments;
  }
  // Nothing was written by any of them.
  EXPECT_EQ(gremlin("g.V().count()"), "[0]");
}

// The endpoints are checked against both the names in the batch and those in memory, before the
// first write. A to B would pass on its own; the unknown Zed in the second relation refuses the
// whole call.
TEST_F(MemoryWriteToolsTest, BatchChecksEveryRelationBeforeWriting) {
  // The second relation's target exists nowhere: nothing is written, not even the
  // valid entities.
  EXPECT_EQ(
      call("memory_save_batch", R"({"entities":[{"name":"A","type":"t"},{"name":"B","type":"t"}],)"
                                R"("relations":[{"source":"A","target":"B","relation":"r"},)"
                                R"({"source":"A","target":"Zed","relation":"r"}]})"),
      (ToolAnswer{
          R"({"error": "Relation endpoint 'Zed' is not in this batch or in memory; nothing was written."})",
          true}));
  // Zero, not two: A and B were valid but must not stay behind without the relations asked for
  // with them.
  EXPECT_EQ(gremlin("g.V().count()"), "[0]");

  // An entity given as JSON text counts as in the batch; a relation to an entity given
  // later in the array is made after it is saved.
  EXPECT_EQ(
      call(
          "memory_save_batch",
          R"({"entities":["{\"name\":\"A\",\"type\":\"t\"}",)"
          R"({"name":"B","type":"t","body":"b"}],)"
          R"("relations":[{"source":"A","target":"B","relation":"knows","properties":{"since":2020}}]})"),
      (ToolAnswer{R"({"message": "2 of 2 entities saved, 1 of 1 relations created."})", false}));
  // Reading through the edge checks its direction and both ends, which the counts in the reply do
  // not show.
  EXPECT_EQ(gremlin("g.V().has('name', 'A').out('knows').values('name')"), R"(["B"])");

  // An empty relations array still counts as given, so the reply tells of 0 of 0 relations; the
  // next call leaves the argument out and gets the shorter reply.
  EXPECT_EQ(
      call("memory_save_batch", R"({"entities":[{"name":"D","type":"t"}],"relations":[]})"),
      (ToolAnswer{R"({"message": "1 of 1 entities saved, 0 of 0 relations created."})", false}));
  EXPECT_EQ(call("memory_save_batch", R"({"entities":[{"name":"E","type":"t"}]})"),
            (ToolAnswer{R"({"message": "1 of 1 entities saved."})", false}));
  // An endpoint already in memory passes the check.
  EXPECT_EQ(
      call("memory_save_batch",
           R"({"entities":[],"relations":[{"source":"D","target":"E","relation":"r"}]})"),
      (ToolAnswer{R"({"message": "0 of 0 entities saved, 1 of 1 relations created."})", false}));
}

// A batch is all or nothing: a save or a relation that fails half-way through drops
// what the batch wrote before it, an entity already in memory keeps its old values,
// and the reply names the failure.
TEST_F(MemoryWriteToolsTest, ABatchThatFailsHalfWayLeavesNothing) {
  // Old is in memory with its own type and body, and the batches below change both, so the test
  // covers values to be restored as well as entities to be removed.
  call("memory_save", R"({"name":"Old","type":"kept","body":"old body"})");
  // Takes every property, the access count and the time of last access included, so a counter left
  // raised by a failed batch shows as well.
  const std::string before = gremlin("g.V().valueMap()");
  // A row says which statement fails: the fragment it must contain, and how many matching ones
  // pass first. In the first row B alone has the type 'bad', so A and Old are already written when
  // its upsert is refused. In the second, skip 1 lets A -> Old through and refuses B -> Old, when
  // all three entities and one edge have been written.
  const struct {
    const char* typeOfB;
    const char* fragment;
    int skip;
    const char* reply;
  } cases[] = {
      // The last entity's upsert.
      {"bad", "property('type', 'bad')", 0,
       "Entity 'B' could not be saved (PolicyReadOnly); nothing was written."},
      // The second relation's write, after the first was made.
      {"t", "addE('r')", 1,
       "Relation 'B' -> 'Old' could not be created (PolicyReadOnly); nothing was written."},
  };
  for (const auto& c : cases) {
    backend_->failWhen(c.fragment, "PolicyReadOnly", c.skip);
    // The batch is the same in both rows but for the type of B, which is what lets the first
    // fragment single out one upsert.
    const std::string batch = std::string(R"({"entities":[{"name":"A","type":"t","body":"a"},)"
                                          R"({"name":"Old","type":"changed","body":"new body"},)"
                                          R"({"name":"B","type":")") +
                              c.typeOfB +
                              R"("}],"relations":[{"source":"A","target":"Old","relation":"r"},)"
                              R"({"source":"B","target":"Old","relation":"r"}]})";
    EXPECT_EQ(call("memory_save_batch", batch),
              (ToolAnswer{std::string("{\"error\": \"") + c.reply + "\"}", true}))
        << c.fragment;
    // Ends the refusal before the graph is read back, so that the checks below see the engine
    // working as usual.
    backend_->stopFailing();
    EXPECT_EQ(gremlin("g.V().valueMap()"), before) << c.fragment;
    // The vertex comparison would not show a leftover edge, so edges are counted on their own.
    EXPECT_EQ(gremlin("g.E().count()"), "[0]") << c.fragment;
  }
  EXPECT_EQ(backend_->commits, 1);  // the first save's
}

// A whole batch, and a save whose long body takes several texts, are each one write
// transaction and one commit of the store.
TEST_F(MemoryWriteToolsTest, ASaveAndABatchAreOneCommitEach) {
  backend_->marks = true;
  // The store's own transaction number, read through the commit mark. The result and the mark
  // inside it can each be missing, so both are checked before use. The check is EXPECT because an
  // ASSERT cannot be used in a lambda that returns a value.
  auto commitCount = [&] {
    auto mark = backend_->commitMark("default");
    EXPECT_TRUE(mark && *mark);
    return mark && *mark ? (**mark).transaction : 0;
  };
  // Saved before the starting number is taken, so its commit is not counted, and the relations
  // below have an endpoint in memory that is not part of their batch.
  call("memory_save", R"({"name":"Seed","type":"t"})");
  std::string entities;
  std::string relations;
  // Builds 20 entities and 20 relations, each pointing at Seed, with a comma before every element
  // but the first.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "E" + std::to_string(i);
    entities += std::string(i ? "," : "") + R"({"name":")" + name + R"(","type":"t","body":"b"})";
    relations += std::string(i ? "," : "") + R"({"source":")" + name +
                 R"(","target":"Seed","relation":"r"})";
  }
  // The number to compare with: the batch must raise it by exactly one, and the long save after it
  // by one more.
  const std::uint64_t start = commitCount();
  backend_->commits = 0;
  EXPECT_EQ(call("memory_save_batch",
                 R"({"entities":[)" + entities + R"(],"relations":[)" + relations + "]}"),
            (ToolAnswer{R"({"message": "20 of 20 entities saved, 20 of 20 relations created."})",
                        false}));
  // Two separate counts must agree: the transaction number kept by the store and the commits seen
  // by the backend. A batch that committed after each entity would raise both by far more than
  // one.
  EXPECT_EQ(commitCount(), start + 1);
  EXPECT_EQ(backend_->commits, 1);
  EXPECT_EQ(gremlin("g.V().has('name', 'Seed').in('r').count()"), "[20]");

  // Ten pieces of body, each its own text, and the access count written apart.
  const std::string body(300'000, 'x');
  backend_->sent.clear();
  EXPECT_EQ(call("memory_save", R"({"name":"Long","type":"t","body":")" + body + "\"}"), kSaved);
  // Makes sure that the body really was split over several texts; with a single text, the one
  // commit checked next would prove little.
  EXPECT_GT(backend_->sent.size(), 2u);
  EXPECT_EQ(commitCount(), start + 2);
  // The count is written apart from the pieces of the body, yet belongs to the same commit and
  // goes up once, not once for each piece.
  EXPECT_EQ(gremlin("g.V().has('name', 'Long').values('access_count')"), "[1]");
}

// Relating the same pair by the same relation again replaces the edge with its properties: p, w
// and s of the first call must be gone, not merged with the new ones.
TEST_F(MemoryWriteToolsTest, RelateReplacesTheEdgeAndChecksItsProperties) {
  call("memory_save", R"({"name":"A","type":"t"})");
  call("memory_save", R"({"name":"B","type":"t"})");
  const ToolAnswer created{R"({"message": "Relationship created."})", false};
  EXPECT_EQ(
      call(
          "memory_relate",
          R"({"source":"A","target":"B","relation":"knows","properties":{"p":-5,"w":0.25,"s":"it's"}})"),
      created);
  EXPECT_EQ(
      call(
          "memory_relate",
          R"({"source":"A","target":"B","relation":"knows","properties":{"weight":2.0,"q":-1.5}})"),
      created);
  // One edge, with the second call's properties; 2.0 was sent as 2.
  EXPECT_EQ(gremlin("g.V().has('name', 'A').outE('knows').valueMap()"),
            R"([{"weight":[2],"q":[-1.5]}])");
  // The given weight must stand in place of the default 1.0, not beside it, and the closing .id()
  // shows that no further property follows.
  EXPECT_NE(backend_->sent.back().find(".property('weight', 2).property('q', -1.5).id()"),
            std::string::npos)
      << backend_->sent.back();

  // Every kind of bad properties gets this one text, so the reply does not tell which rule was
  // broken.
  const ToolAnswer invalid{
      R"({"error": "'properties' must be an object of string or number values with plain keys (letters, digits, underscore); 'weight' must be a number."})",
      true};
  // The rows cover a weight that is no number, the key label, a key with a hyphen, values of other
  // kinds (true, null, an array, an object), an integer of 2 to the power of 64, which is one more
  // than 64 bits can hold, properties that are no object at all, and an overlong key.
  for (const char* properties :
       {R"({"weight":"heavy"})", R"({"label":1})", R"({"a-b":1})", R"({"ok":true})",
        R"({"n":null})", R"({"n":[1]})", R"({"n":{}})", R"({"big":18446744073709551616})",
        R"("text")", "null",
        R"({"k12345678901234567890123456789012345678901234567890123456789012345":1})"}) {
    EXPECT_EQ(call("memory_relate",
                   std::string(R"({"source":"A","target":"B","relation":"x","properties":)") +
                       properties + "}"),
              invalid)
        << properties;
  }
  // The refused calls use the relation x, so this count is not mixed up with the knows edge made
  // above.
  EXPECT_EQ(gremlin("g.V().has('name', 'A').outE('x').count()"), "[0]");
  // An unknown endpoint is named before the properties are looked at.
  EXPECT_EQ(call("memory_relate",
                 R"({"source":"Nobody","target":"B","relation":"x","properties":{"label":1}})"),
            (ToolAnswer{R"({"error": "No memory is named 'Nobody' (the relation's source); )"
                        R"(nothing was written. memory_search finds memories by part of their )"
                        R"(name."})",
                        true}));
}

// The drop of the old edge and the adding of the new one travel in one statement, so they must
// succeed or fail together. Sent as two, a failure of the second would leave A and B unrelated.
TEST_F(MemoryWriteToolsTest, RelateNeverLosesTheOldEdgeWhenTheNewOneFails) {
  call("memory_save", R"({"name":"A","type":"t"})");
  call("memory_save", R"({"name":"B","type":"t"})");
  call("memory_relate", R"({"source":"A","target":"B","relation":"knows"})");
  // Matches the statement that replaces the edge, which also holds the drop, and refuses it with a
  // timeout.
  backend_->failWhen("addE(", "TraversalTimeout");
  EXPECT_EQ(call("memory_relate", R"({"source":"A","target":"B","relation":"knows"})"),
            (ToolAnswer{R"({"error":"TraversalTimeout"})", true}));
  // One edge: the old one is neither lost nor doubled.
  EXPECT_EQ(gremlin("g.V().has('name', 'A').outE('knows').count()"), "[1]");
}

TEST_F(MemoryWriteToolsTest, UnrelateSupersedeForgetRelabel) {
  call("memory_save", R"({"name":"A","type":"t"})");
  // The body is long enough to be split, so that B has leaf vertices which forgetting it must take
  // along.
  call("memory_save", R"({"name":"B","type":"t","body":")" + std::string(10000, 'x') + "\"}");
  call("memory_relate", R"({"source":"A","target":"B","relation":"knows"})");
  // The same arguments are sent twice: the first call removes the edge, and the second finds none
  // and says so without the error flag. A missing endpoint, by contrast, is an error.
  const char* edge = R"({"source":"A","target":"B","relation":"knows"})";
  EXPECT_EQ(call("memory_unrelate", edge),
            (ToolAnswer{R"({"message": "Relationship removed."})", false}));
  EXPECT_EQ(call("memory_unrelate", edge),
            (ToolAnswer{R"({"message": "No such relationship."})", false}));
  EXPECT_EQ(call("memory_unrelate", R"({"source":"A","target":"Zed","relation":"knows"})"),
            (ToolAnswer{R"({"error": "No memory is named 'Zed' (the relation's target); nothing )"
                        R"(was removed. memory_search finds memories by part of their name."})",
                        true}));

  const ToolAnswer superseded{R"({"message": "Entity superseded."})", false};
  EXPECT_EQ(call("memory_supersede", R"({"name":"A","type":"old"})"), superseded);
  EXPECT_EQ(gremlin("g.V().has('name', 'A').values('type')"), R"(["old"])");

  const ToolAnswer forgotten{R"({"message": "Entity forgotten."})", false};
  // The first piece of the body sits on B itself and the other three are leaves. Counting them
  // before the forget gives the zero below its meaning.
  EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[3]");
  EXPECT_EQ(call("memory_forget", R"({"name":"B"})"), forgotten);
  EXPECT_EQ(gremlin("g.V().values('name')"), R"(["A"])");
  // Leaves have no name, so the check of the names above would not notice any left behind.
  EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[0]");

  // Layout B keeps labels: the engine's refusal is the answer, not "relabeled".
  EXPECT_EQ(call("memory_relabel", R"({"name":"A","label":"Entity"})"),
            (ToolAnswer{R"({"error":"LabelsAreFinal"})", true}));
  // A refused relabel must leave the label as it was.
  EXPECT_EQ(gremlin("g.V().has('name', 'A').label()"), R"(["Root"])");
}

TEST_F(MemoryWriteToolsTest, RelabelOnLayoutA) {
  // Opens the store in layout A, where a label can be changed; in the layout of the test before,
  // the same call is refused.
  open(/*layoutA=*/true, "legacy");
  call("memory_save", R"({"name":"A","type":"t"})");
  EXPECT_EQ(call("memory_relabel", R"({"name":"A","label":"Entity"})"),
            (ToolAnswer{R"({"message": "Entity relabeled."})", false}));
  // Gone from the lists, still reached by name.
  EXPECT_EQ(call("memory_list", "{}"), (ToolAnswer{R"({"results":[]})", false}));
  EXPECT_EQ(call("memory_search", R"({"query":"A"})"), (ToolAnswer{R"({"results":[]})", false}));
  // Forgetting goes by name and not by label, so the relabeled memory can still be removed.
  EXPECT_EQ(call("memory_forget", R"({"name":"A"})"),
            (ToolAnswer{R"({"message": "Entity forgotten."})", false}));
  EXPECT_EQ(gremlin("g.V().count()"), "[0]");
}

// A name no memory has is answered so, naming it, with the error flag: never as a
// memory superseded, forgotten or relabeled, and nothing is made.
TEST_F(MemoryWriteToolsTest, ANameNoMemoryHasIsAnsweredAsNotFound) {
  // A exists, so the rows with one unknown endpoint also have a known one, and the reply must name
  // the right side of the relation.
  call("memory_save", R"({"name":"A","type":"t"})");
  const std::string before = gremlin("g.V().valueMap('name', 'type')");
  const std::string search = " memory_search finds memories by part of their name.";
  // The error is a std::string, not a plain pointer, because most rows join the shared ending to
  // it. When both endpoints are unknown, a single reply names them both.
  const struct {
    const char* tool;
    const char* arguments;
    std::string error;
  } cases[] = {
      {"memory_context", R"({"name":"Nobody"})", "No memory is named 'Nobody'." + search},
      {"memory_supersede", R"({"name":"Nobody","type":"t"})",
       "No memory is named 'Nobody'; nothing was changed." + search},
      {"memory_relabel", R"({"name":"Nobody","label":"L"})",
       "No memory is named 'Nobody'; nothing was changed." + search},
      {"memory_relate", R"({"source":"Nobody","target":"A","relation":"r"})",
       "No memory is named 'Nobody' (the relation's source); nothing was written." + search},
      {"memory_relate", R"({"source":"A","target":"Nobody","relation":"r"})",
       "No memory is named 'Nobody' (the relation's target); nothing was written." + search},
      {"memory_relate", R"({"source":"X","target":"Y","relation":"r"})",
       "No memory is named 'X' (the relation's source) nor 'Y' (its target); nothing was "
       "written." +
           search},
      {"memory_unrelate", R"({"source":"Nobody","target":"A","relation":"r"})",
       "No memory is named 'Nobody' (the relation's source); nothing was removed." + search},
      // The name is written back as JSON string content, whatever it holds.
      {"memory_context", R"({"name":"say \"hi\""})",
       "No memory is named 'say \\\"hi\\\"'." + search},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.tool, c.arguments), (ToolAnswer{R"({"error": ")" + c.error + "\"}", true}))
        << c.tool << " " << c.arguments;
  }
  // A forget of a name no memory has says so, and is no failure: no memory has the
  // name afterwards, as asked.
  EXPECT_EQ(call("memory_forget", R"({"name":"Nobody"})"),
            (ToolAnswer{R"({"message": "No memory is named 'Nobody'; nothing was forgotten.)" +
                            search + "\"}",
                        false}));
  EXPECT_EQ(gremlin("g.V().valueMap('name', 'type')"), before);
  EXPECT_EQ(gremlin("g.E().count()"), "[0]");
}

TEST_F(MemoryWriteToolsTest, WritesTheEngineRefusedAreNeverDone) {
  // The memory is there, so each write is tried and refused, never "not found".
  call("memory_save", R"({"name":"A","type":"t"})");
  // The fragment picks which statement is refused. In the first four rows it is found in the
  // tool's write, so the lookup of the name before it can succeed; in the last two, .id() is found
  // in the lookup itself. A save puts "Save failed:" before the engine's error, while the others
  // pass it on alone.
  const struct {
    const char* fragment;
    const char* tool;
    const char* arguments;
    ToolAnswer answer;
  } cases[] = {
      {"coalesce",
       "memory_save",
       R"({"name":"A","type":"t"})",
       {R"({"error": "Save failed: PolicyReadOnly"})", true}},
      {"property('type'",
       "memory_supersede",
       R"({"name":"A","type":"t"})",
       {R"({"error":"PolicyReadOnly"})", true}},
      {"drop()", "memory_forget", R"({"name":"A"})", {R"({"error":"PolicyReadOnly"})", true}},
      {"relabel",
       "memory_relabel",
       R"({"name":"A","label":"L"})",
       {R"({"error":"PolicyReadOnly"})", true}},
      // A lookup that failed is not "not found".
      {".id()",
       "memory_unrelate",
       R"({"source":"A","target":"A","relation":"r"})",
       {R"({"error":"PolicyReadOnly"})", true}},
      {".id()", "memory_edges", R"({"name":"A"})", {R"({"error":"PolicyReadOnly"})", true}},
  };
  for (const auto& c : cases) {
    // Set anew for each row, since the fragment to refuse differs from tool to tool.
    backend_->failWhen(c.fragment, "PolicyReadOnly");
    EXPECT_EQ(call(c.tool, c.arguments), c.answer) << c.tool;
  }
}

}  // namespace
}  // namespace korvane::mcp::testing
