// Requests of the document service, with their exact reply lines: parsing, the
// operations and their checks, and the error lines.

#include "server/document/document_request.h"

#include <gtest/gtest.h>

#include "document_test_fixture.h"
#include "support/log_capture.h"

namespace korvane::server::document {
namespace {

using testing::DocumentFixture;
using testing::member;

// The fixture is used as it stands; a class of its own gives these tests their suite name.
// GoogleTest builds a new fixture for each test, so every test starts on an empty database and can
// count on ids starting from 1.
class DocumentRequestTest : public DocumentFixture {};

// Spliced into both expected server_info replies, which are compared as whole text. The order of
// the names and the absence of spaces therefore matter as much as the names themselves.
constexpr std::string_view kFeatures =
    R"(["register_index_backfill","register_index_optin_backfill","is_index_registered",)"
    R"("index_numeric_normalized","traversal_cancel_on_disconnect","store_many",)"
    R"("document_label_counter_id","database_info"])";

TEST_F(DocumentRequestTest, ServerInfoNamesTheVersionOnceTheServerHasStarted) {
  // The flag is process-wide; this test runs before any other sets it in this binary
  // only by luck, so both answers are checked against the flag's own state.
  const std::string before = send(R"({"op":"server_info"})");
  const std::string unknown = std::string(R"({"status":"ok","message":{"version":"unknown",)") +
                              R"("features":)" + std::string(kFeatures) + "}}";
  const std::string started = std::string(R"({"status":"ok","message":{"version":"3.0.2",)") +
                              R"("features":)" + std::string(kFeatures) + "}}";
  EXPECT_TRUE(before == unknown || before == started) << before;
  // Nothing here sets the flag back, so from this call on the reply with the version is the one
  // accepted answer.
  document::markDocumentServerStarted();
  // The unknown member "x" does not make the request fail.
  EXPECT_EQ(send(R"({"op":"server_info","x":1})"), started);
  // This session has a registry but has not switched to a database, which shows that server_info
  // needs none. The number 9 selects the same operation as the name. The handler is called
  // directly, so the reply still has the newline that send() strips.
  storage::SessionDatabase fresh;
  fresh.registry = registry.get();
  std::string reply;
  ASSERT_TRUE(document::handleDocumentRequest(fresh, R"({"op":9})", reply));
  EXPECT_EQ(reply, started + "\n");
}

// These faults are found while the line is read, before an operation runs. Each row pairs one line
// with the error name expected for it.
TEST_F(DocumentRequestTest, RequestParsingFaults) {
  struct Case {
    const char* line;
    const char* code;
  };
  // Operation names are case-sensitive, so "Use" is unknown, and the ordinals 11 and "12" name no
  // operation, whether given as a number or as digits in a string. A null "op" counts as absent,
  // hence MissingField rather than a type fault. A line that stops early gives
  // UnexpectedEndOfInput, while text left over after a complete object gives SyntaxError.
  const Case cases[] = {
      {R"({"op":"Use"})", "InvalidEnumTag"},
      {R"({"op":11})", "InvalidEnumTag"},
      {R"({"op":"12"})", "InvalidEnumTag"},
      {R"({"op":true})", "InvalidEnumTag"},
      {R"({"op":"use","op":"use"})", "DuplicateField"},
      {R"({"op":null})", "MissingField"},
      {R"({"database":"a"})", "MissingField"},
      {R"({"op":"use","database":5})", "UnexpectedToken"},
      {R"({"op":"register_index","allow_backfill":"yes"})", "UnexpectedToken"},
      {R"([1,2])", "UnexpectedToken"},
      {R"({"op":"use")", "UnexpectedEndOfInput"},
      {R"({"op":"use"} trailing)", "SyntaxError"},
      {R"({"op":"use","database":"a"}})", "SyntaxError"},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.line), c.code) << c.line;
  // The error line carries the name as code and message.
  EXPECT_EQ(send(R"({"op":"Use"})"),
            R"({"status":"error","code":"InvalidEnumTag","message":"InvalidEnumTag"})");
}

// An operation can be chosen by name, by number or by the number as text: 0, "0" and "use" all
// reach the switch. The session's name is checked after each request, because the reply does not
// say which database was chosen.
TEST_F(DocumentRequestTest, UseSwitchesAndOrdinalsSelectOperations) {
  EXPECT_EQ(send(R"({"op":0,"database":"a"})"), R"({"status":"ok","message":"Database switched"})");
  EXPECT_EQ(session.name, "a");
  EXPECT_EQ(send(R"({"op":"0","database":"b"})"),
            R"({"status":"ok","message":"Database switched"})");
  EXPECT_EQ(session.name, "b");
  EXPECT_EQ(code(R"({"op":"use"})"), "MissingDatabaseName");
  // A null name is treated like a missing one, not as a value of the wrong type.
  EXPECT_EQ(code(R"({"op":"use","database":null})"), "MissingDatabaseName");
  // Names that are empty, are dots or contain a slash are refused. The session must stay on "b"
  // after each of them, so a failed switch leaves the earlier database selected.
  for (const char* bad : {"..", ".", "../x", "a/b", ""}) {
    std::string line = R"({"op":"use","database":")" + std::string(bad) + "\"}";
    EXPECT_EQ(code(line), "BadPathName") << bad;
    EXPECT_EQ(session.name, "b");
  }
  EXPECT_EQ(send(R"({"op":"database_info"})"),
            R"({"status":"ok","message":{"database":"b","id_format":"label_counter_v1"}})");
}

// The database check has to come first, so every line here also lacks something its operation may
// want. With a database open, {"op":"store"} would answer MissingProperties; without one it must
// answer NoDatabaseSelected.
TEST_F(DocumentRequestTest, OperationsNeedADatabaseBeforeAnyOtherCheck) {
  storage::SessionDatabase fresh;
  fresh.registry = registry.get();
  for (const char* line :
       {R"({"op":"store"})", R"({"op":"retrieve"})", R"({"op":"delete"})", R"({"op":"query"})",
        R"({"op":"ls"})", R"({"op":"register_index"})", R"({"op":"is_index_registered"})",
        R"({"op":"database_info"})", R"({"op":"store_many"})"}) {
    // The handler is called directly because send() would turn the returned error into an error
    // line. On failure the handler leaves the reply empty, and writing the line is up to the
    // caller.
    std::string reply;
    auto handled = document::handleDocumentRequest(fresh, line, reply);
    ASSERT_FALSE(handled) << line;
    EXPECT_EQ(handled.error(), Error::NoDatabaseSelected) << line;
    EXPECT_TRUE(reply.empty());
  }
}

TEST_F(DocumentRequestTest, StoreAndRetrieveANestedDocument) {
  // The capture is created before the first request so that the messages of both the store and the
  // retrieve fall into it.
  korvane::testing::LogCapture logs;
  const JsonValue id =
      ok(R"({"op":"store","label":"person","entity":{"email":"a@x","address":{"city":"Oslo"}}})");
  ASSERT_TRUE(id.isObject());
  // The "label" of the request becomes the document's label, and the first vertex of a fresh
  // database has counter 1.
  EXPECT_EQ(document::documentJsonText(id), R"({"_label":"person","_id":1})");

  const JsonValue document = ok(R"({"op":"retrieve","id":{"_label":"person","_id":1}})");
  EXPECT_EQ(member(document, "email").asString(), "a@x");
  EXPECT_EQ(member(document, "_class").asString(), "person");
  EXPECT_EQ(member(document, "_key").asString(), "_id");
  // The kind is checked but not the value, which depends on when the test runs.
  EXPECT_TRUE(member(document, "updatedOn").isInteger());
  EXPECT_EQ(document::documentJsonText(member(document, "_label")), R"("person")");
  EXPECT_EQ(document::documentJsonText(member(document, "_id")), "1");
  const JsonValue address = member(document, "address");
  EXPECT_EQ(member(address, "city").asString(), "Oslo");
  // A nested object that names no class gets one from its place: the parent's class, a colon and
  // the member name, here "person" and "address". The same text serves as the child's vertex
  // label.
  EXPECT_EQ(member(address, "_class").asString(), "person:address");
  EXPECT_EQ(member(address, "_label").asString(), "person:address");
  EXPECT_TRUE(logs.contains("[debug] (service): Retrieving vertex ID: "));
  EXPECT_TRUE(logs.contains(" (deep: true)"));
  EXPECT_TRUE(logs.contains("[debug] (serializer): Inserting new vertex of class: person"));
  EXPECT_TRUE(logs.contains("[debug] (serializer): Processing object property: address"));

  // By key: the whole document; nothing found is a null message.
  const JsonValue byKey = ok(R"({"op":"retrieve","key":"email","value":"a@x"})");
  EXPECT_EQ(member(member(byKey, "address"), "city").asString(), "Oslo");
  EXPECT_EQ(send(R"({"op":"retrieve","key":"email","value":"nobody"})"),
            R"({"status":"ok","message":null})");
  // A key without a value does not count as a lookup, so the request is treated as having no id.
  // An array is present but cannot be a key value, which is a separate error.
  EXPECT_EQ(code(R"({"op":"retrieve","key":"email"})"), "MissingId");
  EXPECT_EQ(code(R"({"op":"retrieve","key":"email","value":[1]})"), "UnsupportedKeyValueType");
}

TEST_F(DocumentRequestTest, StoreChecksItsEntityAndId) {
  struct Case {
    const char* line;
    const char* code;
  };
  // The rows that name person 1 need this document, as they test disagreement with a document that
  // exists.
  ok(R"({"op":"store","label":"person","entity":{"name":"first"}})");
  // The id and the entity may both name a label and a counter, and they must agree. Counter 7 is
  // missing under a known label, while "nobody" is a label the database has not seen, so the two
  // give different errors. Counters run from 1 to 281474976710655; the rows try 0 and the first
  // value above the top.
  const Case cases[] = {
      {R"({"op":"store"})", "MissingProperties"},
      {R"({"op":"store","entity":[1]})", "InvalidRequest"},
      {R"({"op":"store","entity":5})", "InvalidRequest"},
      {R"({"op":"store","id":{"_label":"person","_id":1},"entity":{"_label":"firm"}})",
       "DocumentLabelMismatch"},
      {R"({"op":"store","id":{"_label":"person","_id":1},"entity":{"_id":8}})",
       "DocumentIdMismatch"},
      {R"({"op":"store","id":{"_label":"person","_id":7},"entity":{}})", "DocumentVertexNotFound"},
      {R"({"op":"store","id":{"_label":"nobody","_id":1},"entity":{}})", "UnknownDocumentLabel"},
      {R"({"op":"store","id":5,"entity":{}})", "InvalidDocumentId"},
      {R"({"op":"store","id":{"_id":1},"entity":{}})", "MissingDocumentLabel"},
      {R"({"op":"store","entity":{"_id":1}})", "MissingDocumentLabel"},
      {R"({"op":"store","entity":{"_label":"","_id":1}})", "InvalidDocumentLabel"},
      {R"({"op":"store","entity":{"_label":"person","_id":0}})", "InvalidDocumentCounter"},
      {R"({"op":"store","entity":{"_label":"person","_id":281474976710656}})",
       "InvalidDocumentCounter"},
      {R"({"op":"store","entity":{"_class":5}})", "InvalidDocumentClass"},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.line), c.code) << c.line;
  EXPECT_EQ(send(R"({"op":"store","entity":{"_id":1}})"),
            R"({"status":"error","code":"MissingDocumentLabel","message":"Layout B document )"
            R"(_id requires _label (the real vertex label)."})");
  // The count is still that of the document stored at the start, so none of the refused requests
  // left a vertex behind.
  EXPECT_EQ(vertexCount(), 1u);

  // The id names the document to update.
  EXPECT_EQ(document::documentJsonText(ok(R"({"op":"store","id":{"_label":"person","_id":1},)"
                                          R"("entity":{"name":"second"}})")),
            R"({"_label":"person","_id":1})");
  EXPECT_EQ(member(ok(R"({"op":"retrieve","id":{"_label":"person","_id":1}})"), "name").asString(),
            "second");
  EXPECT_EQ(vertexCount(), 1u);
}

TEST_F(DocumentRequestTest, DeleteRemovesTheDocumentWithItsOwnChildren) {
  korvane::testing::LogCapture logs;
  ok(R"({"op":"store","label":"person","entity":{"name":"a","address":{"city":"x"}}})");
  // One vertex for the person and one for its nested address.
  EXPECT_EQ(vertexCount(), 2u);
  EXPECT_EQ(code(R"({"op":"delete"})"), "MissingId");
  EXPECT_EQ(code(R"({"op":"delete","id":3})"), "InvalidDocumentId");
  EXPECT_EQ(send(R"({"op":"delete","id":{"_label":"person","_id":1}})"),
            R"({"status":"ok","message":"Vertex deleted"})");
  EXPECT_EQ(vertexCount(), 0u);
  EXPECT_TRUE(logs.contains("[debug] (service): Deleting vertex ID: "));
  // The label is still known after its last vertex is gone, so the error is about the vertex and
  // not UnknownDocumentLabel.
  EXPECT_EQ(code(R"({"op":"delete","id":{"_label":"person","_id":1}})"), "DocumentVertexNotFound");
}

TEST_F(DocumentRequestTest, RegisterIndexRefusesABackfillUnlessAllowed) {
  EXPECT_EQ(code(R"({"op":"register_index"})"), "MissingProperties");
  EXPECT_EQ(send(R"({"op":"is_index_registered","property_key":"email"})"),
            R"({"status":"ok","message":false})");
  // The database is empty at this point, so there is nothing to backfill and the index is
  // registered without allow_backfill.
  EXPECT_EQ(send(R"({"op":"register_index","property_key":"email"})"),
            R"({"status":"ok","message":"Index registered"})");
  // The extra "label" does not change the answer for this property key.
  EXPECT_EQ(send(R"({"op":"is_index_registered","property_key":"email","label":"any"})"),
            R"({"status":"ok","message":true})");

  // Two vertices are enough to make the database count as populated. They are added without a
  // "name", so the refusal that follows does not depend on whether the property occurs in the
  // data.
  addPlainVertices(2);
  EXPECT_EQ(send(R"({"op":"register_index","property_key":"name"})"),
            R"({"status":"error","code":"IndexBackfillRequired","message":"IndexBackfillRequired: )"
            R"(database is populated. Stop the server and run korvanedb-admin create-index, or )"
            R"(pass allow_backfill=true knowingly; the server will block during one backfill )"
            R"(transaction."})");
  // An index that exists already needs no backfill.
  EXPECT_EQ(send(R"({"op":"register_index","property_key":"email"})"),
            R"({"status":"ok","message":"Index registered"})");
  EXPECT_EQ(send(R"({"op":"register_index","property_key":"name","allow_backfill":true})"),
            R"({"status":"ok","message":"Index registered"})");
  // The database holds vertices but no edges, and an edge index goes through without
  // allow_backfill.
  EXPECT_EQ(send(R"({"op":"register_index","property_key":"w","element_type":"edge"})"),
            R"({"status":"ok","message":"Index registered"})");
  // With allow_backfill set, a backfill refusal is ruled out and the unknown element type is the
  // fault left to report.
  EXPECT_EQ(code(R"({"op":"register_index","property_key":"w","element_type":"thing",)"
                 R"("allow_backfill":true})"),
            "InvalidElementType");
}

TEST_F(DocumentRequestTest, ListsDocumentsShallowByLabel) {
  EXPECT_EQ(send(R"({"op":"ls"})"), R"({"status":"ok","message":[]})");
  ok(R"({"op":"store","label":"person","entity":{"name":"a","address":{"city":"x"}}})");
  ok(R"({"op":"store","label":"firm","entity":{"name":"f"}})");
  const JsonValue people = ok(R"({"op":"ls","label":"person"})");
  ASSERT_EQ(people.items().size(), 1u);
  // The counter runs across labels: the address is the first vertex of its label but gets 2,
  // because the person before it took 1.
  const JsonValue stub = member(people.items()[0], "address");
  // A stub: class, key name, id (the counter on this layout) and nothing else.
  EXPECT_EQ(document::documentJsonText(stub),
            R"({"_class":"person:address","_key":"_id","_id":2,"_label":"person:address"})");
  // Without a label the listing includes child vertices too: the person, its address and the firm
  // make 3.
  EXPECT_EQ(ok(R"({"op":"ls"})").items().size(), 3u);
}

TEST_F(DocumentRequestTest, StoreManyAnswersIdsInElementOrderAndChecksFirst) {
  const JsonValue ids = ok(R"({"op":"store_many","label":"person","entities":[{"n":1},{"n":2}]})");
  EXPECT_EQ(document::documentJsonText(ids),
            R"([{"_label":"person","_id":1},{"_label":"person","_id":2}])");
  struct Case {
    const char* line;
    const char* code;
  };
  // The row with {"n":3}, {"n":4} and 5 has its fault in the last element, after two that could be
  // stored. The "firm" rows show that an element's own label must agree with the label given for
  // the whole batch, with or without an "_id".
  const Case cases[] = {
      {R"({"op":"store_many"})", "MissingProperties"},
      {R"({"op":"store_many","entities":{}})", "InvalidRequest"},
      {R"({"op":"store_many","entities":[{"n":3},{"n":4},5]})", "InvalidRequest"},
      {R"({"op":"store_many","label":"person","entities":[{"_label":"firm"}]})",
       "DocumentLabelMismatch"},
      {R"({"op":"store_many","label":"person","entities":[{"_label":"firm","_id":1}]})",
       "DocumentLabelMismatch"},
      {R"({"op":"store_many","entities":[{"_label":7}]})", "InvalidDocumentLabel"},
      {R"({"op":"store_many","entities":[{"_id":1}]})", "MissingDocumentLabel"},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.line), c.code) << c.line;
  // The two vertices come from the first batch, so a fault in one element kept its valid
  // neighbours out as well.
  EXPECT_EQ(vertexCount(), 2u);
}

}  // namespace
}  // namespace korvane::server::document
