// Storing section reports on the engine: concepts found by key or alias and created
// once, aliases grown, relations stored once per ordered pair with each document's
// assertion, a section stored twice kept once, and hostile names kept as data.

#include "mcp/documents/concept_store.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_value.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::documents {
namespace {

// Stores concepts, relations and sections through a ConceptWriter, then reads the graph back with
// Gremlin to see what was kept. A writer carries an index of known keys that is built from the
// graph and grows as concepts are added, so a test passes one writer through its calls and takes a
// fresh one to prove that something was really stored. The two pids stand for two different
// documents, which lets the relation tests tell their assertions apart.
constexpr std::string_view kPid = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherPid = "fedcba9876543210fedcba9876543210";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; the empty value
// lets the caller go on after the failure is recorded.
JsonValue json(std::string_view text) {
  auto value = readJson(text, JsonReadRules{});
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : JsonValue();
}

class ConceptStoreTest : public testing::MemoryToolsTest {
 protected:
  // The index reflects the graph at the moment of this call, so call it again to see what another
  // writer has stored since.
  ConceptWriter writer() {
    std::string detail;
    auto index = memory::buildConceptIndex(*context_, detail);
    EXPECT_TRUE(index) << detail;
    return ConceptWriter{*context_, index ? std::move(*index) : memory::ConceptIndex{}, {}};
  }

  std::int64_t conceptId(ConceptWriter& w, std::string_view name,
                         std::vector<std::string> aliases = {}, std::string_view kind = "") {
    auto id = findOrCreateConcept(w, name, aliases, kind);
    // Two levels are checked: the outer one fails when a statement fails, the inner one is empty
    // when the name has no key. Either way the caller gets -1.
    EXPECT_TRUE(id && *id) << name;
    return id && *id ? **id : -1;
  }

  // A rejected relation is still a successful outcome that carries its reason; a failure here
  // means that storing itself went wrong.
  RelationOutcome relate(ConceptWriter& w, std::string_view pid, std::string_view relation) {
    auto outcome = storeRelation(w, pid, json(relation));
    EXPECT_TRUE(outcome) << w.detail;
    return outcome ? *outcome : RelationOutcome{};
  }
};

TEST_F(ConceptStoreTest, NamesAndAliasesResolveToOneConcept) {
  ConceptWriter w = writer();
  const std::int64_t robert = conceptId(w, "Robert", {"Bob"}, "Person");
  EXPECT_EQ(conceptId(w, "Bob"), robert);
  // Found by its alias, the concept takes on the new alias instead of a second concept being
  // created.
  EXPECT_EQ(conceptId(w, "Bob", {"Bobby"}), robert);
  EXPECT_EQ(gremlin("g.V().hasLabel('Concept').count()"), "[1]");
  // Aliases are stored in lower case with a bar on both sides of each, so a search for "|bob|"
  // cannot hit "|bobby|".
  EXPECT_EQ(gremlin("g.V(" + std::to_string(robert) + ").values('aliases')"), "[\"|bob|bobby|\"]");
  EXPECT_EQ(gremlin("g.V(" + std::to_string(robert) + ").values('ckind')"), "[\"Person\"]");

  // A fresh index read from the graph finds the same concept by its grown alias.
  ConceptWriter again = writer();
  EXPECT_EQ(conceptId(again, "bobby"), robert);

  // A name with no key writes nothing; an apostrophe is kept as data.
  auto none = findOrCreateConcept(again, "***", {}, "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const std::int64_t oneil = conceptId(again, "O'Neil \"Jr\" 50%");
  // A new writer is used so that the four keys are counted from the graph and not from the index
  // that the calls above filled.
  EXPECT_EQ(writer().index.ids.size(), 4u);  // robert, bob, bobby, o'neil's key
  EXPECT_NE(oneil, robert);
}

TEST_F(ConceptStoreTest, RelationsAreStoredOncePerPairWithEachAssertion) {
  ConceptWriter w = writer();
  // Created first with its alias, so that the later relation to "Bob" lands on the same pair. Ada
  // is not created here; storing the first relation does that.
  conceptId(w, "Robert", {"Bob"});
  const std::string rel = R"({"from":"Ada","to":"Robert","type":"Works For"})";
  EXPECT_TRUE(relate(w, kPid, rel).added);
  EXPECT_FALSE(relate(w, kPid, rel).added);  // already asserted by this document
  EXPECT_TRUE(relate(w, kOtherPid, rel).added);
  // Another type between the same two concepts adds an assertion to the existing edge, whose rtype
  // keeps the first value, works_for.
  EXPECT_TRUE(relate(w, kOtherPid, R"({"from":"Ada","to":"Bob","type":"employs"})").added);
  EXPECT_EQ(gremlin("g.E().hasLabel('rag_related').count()"), "[1]");
  EXPECT_EQ(gremlin("g.E().hasLabel('rag_related').values('rtype')"), "[\"works_for\"]");
  // Each entry is pid:type, in the order the assertions arrived, so the repeated relation from the
  // first document left no second entry.
  EXPECT_EQ(gremlin("g.E().hasLabel('rag_related').values('rassert')"),
            "[\"|" + std::string(kPid) + ":works_for|" + std::string(kOtherPid) + ":works_for|" +
                std::string(kOtherPid) + ":employs|\"]");

  // The reverse pair is its own edge.
  EXPECT_TRUE(relate(w, kPid, R"({"from":"Robert","to":"Ada"})").added);
  EXPECT_EQ(gremlin("g.E().hasLabel('rag_related').count()"), "[2]");

  // These two names share one key, while "Bob" and "Robert" below have different keys that lead to
  // one concept, hence the separate messages.
  const RelationOutcome same = relate(w, kPid, R"({"from":"Robert","to":"robert"})");
  EXPECT_EQ(same.rejection, "'from' and 'to' are the same concept");
  const RelationOutcome alias = relate(w, kPid, R"({"from":"Bob","to":"Robert"})");
  EXPECT_EQ(alias.rejection,
            "'from' and 'to' are one concept: one name is an alias of the other. Keep a distinct "
            "idea out of another concept's aliases");
  // A side without a key skips the relation: neither counted nor rejected.
  const RelationOutcome skipped = relate(w, kPid, R"({"from":"!!","to":"Robert"})");
  EXPECT_FALSE(skipped.added);
  EXPECT_FALSE(skipped.rejection);
}

TEST(RelationTypeTest, TypesAreNormalised) {
  // "Part Of!" becomes part_of: lower case, the space turned into an underscore, the trailing mark
  // dropped. A hyphen survives. When nothing usable is left, or the type is missing or not a
  // string, the result is "related".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"Works For"})", "works_for"},
      {R"({"type":"Part Of!"})", "part_of"},
      {R"({"type":"co-author"})", "co-author"},
      {R"({"type":"!!"})", "related"},
      {R"({})", "related"},
      {R"({"type":7})", "related"},
  };
  for (const auto& [relation, type] : cases) {
    EXPECT_EQ(relationType(json(relation)), type) << relation;
  }
}

TEST_F(ConceptStoreTest, StoringASectionTwiceKeepsTheSecondReport) {
  const std::string documentId =
      gremlin("g.addV('Document').property('pid', '" + std::string(kPid) + "').id()");
  // The result is a list such as "[5]": substr(1) drops the bracket and stoll stops at the closing
  // one.
  const std::int64_t docId = std::stoll(documentId.substr(1));
  const JsonValue first =
      json(R"({"summary":"first","concepts":["Ada Lovelace","ada  lovelace",{"name":"Babbage",)"
           R"("kind":"person"},42,{"kind":"x"}],"facts":["a|b"]})");
  const JsonValue second = json(R"({"summary":"second","concepts":["Babbage"]})");
  const SectionSpan span{0, 10, "It's \"T\""};

  ConceptWriter w = writer();
  auto linked =
      storeSection(w, kPid, docId, 3, span, SectionReport{"first", {"a|b"}, {}, "", ""}, first);
  ASSERT_TRUE(linked) << w.detail;
  // Five entries give two links: both spellings of Ada Lovelace share one key, Babbage counts
  // once, and the number and the object without a name are skipped.
  EXPECT_EQ(*linked, 2u);
  // The same pid and section index as before, which is what makes this a replacement and not a
  // second section.
  linked = storeSection(w, kPid, docId, 3, span, SectionReport{"second", {}, {}, "", ""}, second);
  ASSERT_TRUE(linked) << w.detail;
  EXPECT_EQ(*linked, 1u);

  EXPECT_EQ(gremlin("g.V().hasLabel('Section').count()"), "[1]");
  EXPECT_EQ(gremlin("g.V().hasLabel('Section').values('summary')"), "[\"second\"]");
  // Quotes are stored as %27 and %22, so a title cannot end the quoted string of the statement
  // that carries it.
  EXPECT_EQ(gremlin("g.V().hasLabel('Section').values('stitle')"), "[\"It%27s %22T%22\"]");
  EXPECT_EQ(gremlin("g.V(" + std::to_string(docId) + ").out('has_section').count()"), "[1]");
  // One mention shows that the first report's links went away with its section and were not added
  // to.
  EXPECT_EQ(gremlin("g.V().hasLabel('Section').out('mentions').count()"), "[1]");
  // The concepts of the dropped report stay until the document is forgotten.
  EXPECT_EQ(gremlin("g.V().hasLabel('Concept').count()"), "[2]");
}

TEST_F(ConceptStoreTest, AFailedStatementEndsWithItsDetail) {
  ConceptWriter w = writer();
  // Set after the writer is built and matched on the creating statement, so reading the index and
  // looking up the name still work.
  backend_->failWhen("addV('Concept')", "TraversalTimeout");
  auto id = findOrCreateConcept(w, "Ada", {}, "");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), Error::GraphError);
  EXPECT_NE(w.detail.find("addV('Concept')"), std::string::npos) << w.detail;
}

}  // namespace
}  // namespace korvane::mcp::documents
