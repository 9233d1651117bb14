// The stored form of documents as the graph holds it, the serializer's identity and
// update rules, and the transactions that store one or many documents.

#include "server/document/document_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "document_test_fixture.h"
#include "server/document/document_id.h"

namespace korvane::server::document {
namespace {

using storage::PropertyValue;
using testing::DocumentFixture;
using testing::member;

// `value` without its "updatedOn" members, at any depth: a store stamps the second it
// ran, which may tick between two stores of the same document.
JsonValue withoutUpdateTimes(JsonValue value) {
  // The value is passed by copy, so the caller's document keeps its times. Each child is moved
  // out, cleaned by the same function and put back in place, which reaches objects inside arrays
  // and arrays inside objects.
  if (value.isObject()) {
    value.remove("updatedOn");
    for (auto& [name, child] : value.members()) child = withoutUpdateTimes(std::move(child));
  } else if (value.isArray()) {
    for (auto& item : value.items()) item = withoutUpdateTimes(std::move(item));
  }
  return value;
}

// The helpers translate between the two names of a document: the tests hold vertex ids to look
// into the graph, while requests take a label with a counter. store() ends with a vertex id, and
// retrieve() turns one back into a document id through idOf().
class DocumentStoreTest : public DocumentFixture {
 protected:
  // Stores under class `cls` and answers the vertex.
  std::uint64_t store(std::string_view cls, std::string_view entity) {
    std::string line = R"({"op":"store","label":")" + std::string(cls) + R"(","entity":)" +
                       std::string(entity) + "}";
    return vertexOf(ok(line));
  }
  JsonValue retrieve(std::uint64_t vertexId) {
    return ok(R"({"op":"retrieve","id":)" + document::documentJsonText(idOf(vertexId)) + "}");
  }
  // The counter is the low part of the vertex id under kDocumentCounterMask, and the label is read
  // back from the graph. The vertex must exist and have a label, since the optional is
  // dereferenced without a check.
  JsonValue idOf(std::uint64_t vertexId) {
    return JsonValue::object({{"_label", JsonValue::string(*label(vertexId))},
                              {"_id", JsonValue::integer(static_cast<std::int64_t>(
                                          vertexId & document::kDocumentCounterMask))}});
  }
  std::string text(std::uint64_t vertexId, std::string_view name) {
    auto value = property(vertexId, name);
    return value && value->isText() ? value->bytes() : "<none>";
  }
  bool indexed(std::string_view key) {
    return ok(R"({"op":"is_index_registered","property_key":")" + std::string(key) + "\"}")
        .asBoolean();
  }
};

TEST(DocumentIdTest, ParseChecksInOrder) {
  struct Case {
    const char* text;
    Error error;
  };
  // Several rows have two faults, which fixes the order of the checks. {} lacks both members and
  // reports the label, and an empty label with counter 0 reports the label as well. The counter is
  // judged last: 0, one past the largest value and a number given as text are all refused.
  const Case cases[] = {
      {"7", Error::InvalidDocumentId},
      {"{}", Error::MissingDocumentLabel},
      {R"({"_id":1})", Error::MissingDocumentLabel},
      {R"({"_label":"p"})", Error::MissingId},
      {R"({"_label":"","_id":0})", Error::InvalidDocumentLabel},
      {R"({"_label":3,"_id":1})", Error::InvalidDocumentLabel},
      {R"({"_label":"p","_id":0})", Error::InvalidDocumentCounter},
      {R"({"_label":"p","_id":281474976710656})", Error::InvalidDocumentCounter},
      {R"({"_label":"p","_id":"1"})", Error::InvalidDocumentCounter},
  };
  for (const Case& c : cases) {
    auto parsed = document::parseDocumentId(*document::readDocumentJson(c.text));
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // 281474976710655 is the largest counter accepted, equal to the mask; one more is refused in the
  // rows above.
  auto good = document::parseDocumentId(
      *document::readDocumentJson(R"({"_label":"p","_id":281474976710655})"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->label, "p");
  EXPECT_EQ(good->counter, document::kDocumentCounterMask);
}

TEST_F(DocumentStoreTest, TheFirstDocumentRegistersTheKeyIndexes) {
  // Opening a database does not register the document indexes; the first store does.
  EXPECT_FALSE(indexed("_id"));
  const std::uint64_t v = store("person", R"({"name":"a"})");
  EXPECT_TRUE(indexed("_id"));
  EXPECT_TRUE(indexed("_class"));
  // The stored "_id" is the whole vertex id written as text. The "_id" of a reply is the counter
  // alone, so the two must not be compared directly.
  EXPECT_EQ(text(v, "_id"), std::to_string(v));
  EXPECT_EQ(text(v, "_class"), "person");
  EXPECT_EQ(text(v, "_key"), "_id");
  auto updated = property(v, "updatedOn");
  ASSERT_TRUE(updated && updated->isIntegral());
  EXPECT_GT(updated->asInt(), 1700000000);

  // A key of its own gets its index as soon as a document uses it on an empty
  // database; later it must exist already.
  EXPECT_EQ(code(R"({"op":"store","entity":{"_key":"email","email":"x"}})"),
            "ImplicitIndexBackfillRequired");
}

TEST_F(DocumentStoreTest, APopulatedDatabaseWithoutKeyIndexesIsRefused) {
  // Vertices added straight to the graph make the database populated without registering the
  // document key indexes.
  addPlainVertices(3);
  EXPECT_EQ(send(R"({"op":"store","label":"person","entity":{"name":"a"}})"),
            R"({"status":"error","code":"ImplicitIndexBackfillRequired","message":)"
            R"("ImplicitIndexBackfillRequired: document key index is missing on a populated )"
            R"(database. Stop the server and run korvanedb-admin reindex-all or create-index )"
            R"(before storing documents."})");
  EXPECT_EQ(code(R"({"op":"store_many","entities":[{"n":1}]})"), "ImplicitIndexBackfillRequired");
  EXPECT_EQ(vertexCount(), 3u);
  // The refusal comes before registration, so a failed store does not leave the index behind.
  EXPECT_FALSE(indexed("_id"));
}

TEST_F(DocumentStoreTest, ArraysOfValuesAndTheirFaults) {
  // An array of plain values is kept on the vertex itself as a prefix followed by its JSON text.
  // An empty array has no values to tell its kind, and it is stored as a link marker with no
  // edges, which reads back as [].
  const std::uint64_t v = store("person", R"({"tags":[1,"two",null],"none":[]})");
  EXPECT_EQ(text(v, "tags"), R"(primitive-array:[1,"two",null])");
  EXPECT_EQ(text(v, "none"), "array:none");
  EXPECT_TRUE(edges(v, "array:none").empty());
  const JsonValue document = retrieve(v);
  EXPECT_EQ(document::documentJsonText(member(document, "tags")), R"([1,"two",null])");
  EXPECT_EQ(document::documentJsonText(member(document, "none")), "[]");

  // Arrays hold either objects or plain values. An array inside an array fits neither, so [[1]] is
  // refused even though its elements are all alike.
  EXPECT_EQ(code(R"({"op":"store","entity":{"tags":[{"a":1},2]}})"), "MixedArrayItems");
  EXPECT_EQ(code(R"({"op":"store","entity":{"tags":[[1]]}})"), "MixedArrayItems");
  EXPECT_EQ(code(R"({"op":"store","entity":{"tags":[1,[2]]}})"), "MixedArrayItems");
  // In [{"a":1},2] the first element could already have become a child when the second one fails.
  // The count of 1 shows that nothing of it stays.
  EXPECT_EQ(vertexCount(), 1u);
}

TEST_F(DocumentStoreTest, ObjectsBecomeChildrenLinkedInOrder) {
  const std::uint64_t v =
      store("person", R"({"address":{"city":"x"},"items":[{"n":1},{"n":2},{"n":3}]})");
  // The parent keeps a marker made of "object:" and the member name, and an edge labelled with
  // that same text leads to the child. Both have to be there for the member to be read back.
  EXPECT_EQ(text(v, "address"), "object:address");
  auto address = edges(v, "object:address");
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0].type, "child");
  EXPECT_EQ(label(address[0].target), "person:address");

  EXPECT_EQ(text(v, "items"), "array:items");
  auto items = edges(v, "array:items");
  ASSERT_EQ(items.size(), 3u);
  // The numbers are collected in a set, so the check does not depend on the order in which edges
  // are listed.
  std::set<std::int64_t> seqs;
  for (const auto& edge : items) {
    EXPECT_EQ(edge.type, "child");
    EXPECT_EQ(label(edge.target), "person:items");
    seqs.insert(edge.seq);
  }
  EXPECT_EQ(seqs, (std::set<std::int64_t>{1, 2, 3}));

  // The rebuilt order follows seq, whatever order the store lists the edges in.
  auto txn = graph().beginWrite();
  ASSERT_TRUE(txn);
  // 10 - seq turns 1, 2, 3 into 9, 8, 7, which reverses the order. The elements with n of 1, 2 and
  // 3 must then read back as "321".
  for (const auto& edge : items) {
    ASSERT_TRUE(
        graph().setEdgeProperty(*txn, edge.id, "seq", PropertyValue::ofInteger(10 - edge.seq)));
  }
  ASSERT_TRUE(graph().commit(*txn));
  std::string order;
  const JsonValue rebuilt = member(retrieve(v), "items");
  for (const JsonValue& item : rebuilt.items()) {
    order += std::to_string(member(item, "n").asInteger());
  }
  EXPECT_EQ(order, "321");
}

TEST_F(DocumentStoreTest, UpdatingAnArrayDeletesOrphansAndResequences) {
  // Each element names "sku" as its key, so an update can recognise an element by its sku value
  // rather than by its position.
  const std::uint64_t v = store("person", R"({"items":[{"_key":"sku","sku":"e1","q":1},)"
                                          R"({"_key":"sku","sku":"e2","q":2}]})");
  auto before = edges(v, "array:items");
  ASSERT_EQ(before.size(), 2u);
  std::uint64_t e1 = 0;
  std::uint64_t e2 = 0;
  // Sorts the two targets by their sequence number: 1 belongs to the element "e1" and 2 to "e2".
  for (const auto& edge : before) (edge.seq == 1 ? e1 : e2) = edge.target;
  ASSERT_EQ(vertexCount(), 3u);

  // The new array keeps "e2" alone. It must be matched by its sku to the same vertex and move from
  // position 2 to 1, while "e1" is no longer listed and is deleted with its link.
  ok(R"({"op":"store","id":)" + document::documentJsonText(idOf(v)) +
     R"(,"entity":{"items":[{"_key":"sku","sku":"e2","q":5}]}})");
  auto after = edges(v, "array:items");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].target, e2);
  EXPECT_EQ(after[0].seq, 1);
  EXPECT_FALSE(exists(e1));
  EXPECT_EQ(vertexCount(), 2u);
  const JsonValue items = member(retrieve(v), "items");
  ASSERT_EQ(items.items().size(), 1u);
  EXPECT_EQ(member(items.items()[0], "q").asInteger(), 5);

  // A new element joins at its position; the matched one moves to 2.
  ok(R"({"op":"store","id":)" + document::documentJsonText(idOf(v)) +
     R"(,"entity":{"items":[{"_key":"sku","sku":"e3"},{"_key":"sku","sku":"e2"}]}})");
  auto last = edges(v, "array:items");
  ASSERT_EQ(last.size(), 2u);
  // "e3" takes position 1 and pushes "e2" from 1 to 2, still on its old vertex.
  for (const auto& edge : last) EXPECT_EQ(edge.seq, edge.target == e2 ? 2 : 1);
}

TEST_F(DocumentStoreTest, ARetrievedDocumentStoresBackUnchanged) {
  const std::uint64_t v = store(
      "person", R"({"name":"a","address":{"city":"x"},"items":[{"n":1},{"n":2}],"tags":[1,2]})");
  const std::uint64_t count = vertexCount();
  const JsonValue document = retrieve(v);
  ok(R"({"op":"store","id":)" + document::documentJsonText(idOf(v)) + R"(,"entity":)" +
     document::documentJsonText(document) + "}");
  // The retrieved text carries the identity members of its nested objects. Storing it back must
  // find those children again; if it made new ones, this count would change.
  EXPECT_EQ(vertexCount(), count);
  const JsonValue again = retrieve(v);
  EXPECT_EQ(document::documentJsonText(withoutUpdateTimes(member(again, "items"))),
            document::documentJsonText(withoutUpdateTimes(member(document, "items"))));
  EXPECT_EQ(document::documentJsonText(withoutUpdateTimes(member(again, "address"))),
            document::documentJsonText(withoutUpdateTimes(member(document, "address"))));
}

TEST_F(DocumentStoreTest, UpdatingANestedObjectWritesIntoTheExistingChild) {
  const std::uint64_t v = store("person", R"({"address":{"city":"Oslo"}})");
  const std::uint64_t child = edges(v, "object:address").at(0).target;
  ok(R"({"op":"store","id":)" + document::documentJsonText(idOf(v)) +
     R"(,"entity":{"address":{"city":"Bergen"}}})");
  EXPECT_EQ(vertexCount(), 2u);
  // The new address has no "_id" or "_key", yet it lands in the same vertex: a nested object is
  // matched through the link that its member already has.
  EXPECT_EQ(edges(v, "object:address").at(0).target, child);
  EXPECT_EQ(member(member(retrieve(v), "address"), "city").asString(), "Bergen");

  // A member that stops being an object takes its owned child with it.
  ok(R"({"op":"store","id":)" + document::documentJsonText(idOf(v)) +
     R"(,"entity":{"address":"gone"}})");
  // All three traces must change together: the child vertex, the edge to it and the marker on the
  // parent, which is replaced by the plain text.
  EXPECT_FALSE(exists(child));
  EXPECT_TRUE(edges(v, "object:address").empty());
  EXPECT_EQ(member(retrieve(v), "address").asString(), "gone");
}

TEST_F(DocumentStoreTest, RelatedDocumentsSurviveDeletionAndUnlinking) {
  // The class decides who owns an element. "person:tags" is the class that an element of this
  // member would get by default, so it becomes an owned child; "tag" differs and is linked as a
  // related document.
  const std::uint64_t v = store(
      "person", R"({"tags":[{"_class":"tag","name":"t"},{"_class":"person:tags","name":"own"}]})");
  auto links = edges(v, "array:tags");
  ASSERT_EQ(links.size(), 2u);
  std::uint64_t related = 0;
  std::uint64_t owned = 0;
  // The edge type tells the two apart, so the test does not rely on the order of the list.
  for (const auto& edge : links) {
    if (edge.type == "relate") related = edge.target;
    if (edge.type == "child") owned = edge.target;
  }
  ASSERT_NE(related, 0u);
  ASSERT_NE(owned, 0u);
  EXPECT_EQ(label(related), "tag");

  // Dropped from the array: the link goes, the related document stays.
  ok(R"({"op":"store","id":)" + document::documentJsonText(idOf(v)) +
     R"(,"entity":{"tags":[{"_class":"person:tags","name":"own","_id":")" + std::to_string(owned) +
     R"("}]}})");
  // The kept element gave its "_id" as the whole vertex id in text, the same form as the stored
  // property, and this was enough to find its vertex again.
  EXPECT_EQ(edges(v, "array:tags").size(), 1u);
  EXPECT_TRUE(exists(related));
  EXPECT_TRUE(exists(owned));

  // Deletion follows the owned child. The related document lost its link in the update before, and
  // it is the one vertex left.
  EXPECT_EQ(send(R"({"op":"delete","id":)" + document::documentJsonText(idOf(v)) + "}"),
            R"({"status":"ok","message":"Vertex deleted"})");
  EXPECT_FALSE(exists(v));
  EXPECT_FALSE(exists(owned));
  EXPECT_TRUE(exists(related));
  EXPECT_EQ(vertexCount(), 1u);
}

TEST_F(DocumentStoreTest, KeyMembersIdentifyDocuments) {
  // The index is registered while the database is still empty. Once it holds documents, storing
  // one with a key that has no index is refused.
  ok(R"({"op":"register_index","property_key":"email"})");
  const JsonValue first = ok(R"({"op":"store","entity":{"_key":"email","email":"x","n":1}})");
  // Without a label or class the document falls back to "vertex".
  EXPECT_EQ(member(first, "_label").asString(), "vertex");
  const std::uint64_t v = vertexOf(first);
  EXPECT_EQ(text(v, "_key"), "email");
  // No id is given; the same "email" value leads to the first document, which is updated in place.
  // The class sent with an update does not replace the stored one, so "_class" stays "vertex"
  // while "n" changes to 2.
  const JsonValue second =
      ok(R"({"op":"store","entity":{"_key":"email","email":"x","n":2,"_class":"other"}})");
  EXPECT_EQ(vertexOf(second), v);
  EXPECT_EQ(vertexCount(), 1u);
  EXPECT_EQ(text(v, "_class"), "vertex");
  EXPECT_EQ(member(retrieve(v), "n").asInteger(), 2);
}

TEST_F(DocumentStoreTest, TextsThatWouldReadBackAsLinksAreRefused) {
  // A text is refused when it equals the link marker of its own member, here "object:note" or
  // "array:note" under "note". The value array is refused as well, as its stored form would be
  // read back as an array.
  EXPECT_EQ(code(R"({"op":"store","entity":{"note":"object:note"}})"), "ReservedDocumentText");
  EXPECT_EQ(code(R"({"op":"store","entity":{"note":"array:note"}})"), "ReservedDocumentText");
  EXPECT_EQ(code(R"({"op":"store","entity":{"note":"primitive-array:[1]"}})"),
            "ReservedDocumentText");
  // The same markers are harmless under another member: "object:elsewhere" does not name "note",
  // "array:note" does not name "other", and "object:" names nothing. They come back as plain text.
  const std::uint64_t v =
      store("person", R"({"note":"object:elsewhere","other":"array:note","x":"object:"})");
  const JsonValue document = retrieve(v);
  EXPECT_EQ(member(document, "note").asString(), "object:elsewhere");
  EXPECT_EQ(member(document, "other").asString(), "array:note");
  EXPECT_EQ(member(document, "x").asString(), "object:");
}

TEST_F(DocumentStoreTest, StoreManyIsOneTransaction) {
  // The first batch has an element that is not an object, and the second has a nested array that
  // is refused when it is serialized. Both start with an element that could be stored, and it must
  // not survive.
  EXPECT_EQ(code(R"({"op":"store_many","label":"person","entities":[{"n":1},{"n":2},5]})"),
            "InvalidRequest");
  EXPECT_EQ(code(R"({"op":"store_many","label":"person","entities":[{"n":1},{"t":[[1]]}]})"),
            "MixedArrayItems");
  EXPECT_EQ(vertexCount(), 0u);
  // A batch on an empty database registers the key indexes for all of it.
  const JsonValue ids = ok(R"({"op":"store_many","label":"person","key":"email","entities":[)"
                           R"({"email":"a","n":1},{"email":"b","n":1}]})");
  ASSERT_EQ(ids.items().size(), 2u);
  EXPECT_EQ(vertexCount(), 2u);

  struct Case {
    const char* entities;
    const char* code;
  };
  // The stored documents have the emails "a" and "b" under "person". "a" finds one of them, so a
  // different label or the counter 99 contradicts the match. "zzz" finds none, while the id names
  // an existing person with another email. A missing key and a key of an unusable kind are
  // separate errors.
  const Case cases[] = {
      {R"([{"n":1}])", "MissingKeyField"},
      {R"([{"email":null}])", "UnsupportedKeyValueType"},
      {R"([{"email":[1]}])", "UnsupportedKeyValueType"},
      {R"([{"email":"a","_label":"user"}])", "DocumentLabelMismatch"},
      {R"([{"email":"a","_label":"person","_id":99}])", "DocumentIdMismatch"},
      {R"([{"email":"zzz","_label":"person","_id":1}])", "DocumentKeyMismatch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        code(R"({"op":"store_many","key":"email","entities":)" + std::string(c.entities) + "}"),
        c.code)
        << c.entities;
  }
  // A label given for the whole batch is checked against the document that the key finds, just
  // like one inside the element.
  EXPECT_EQ(code(R"({"op":"store_many","label":"firm","key":"email","entities":[{"email":"a"}]})"),
            "DocumentLabelMismatch");

  // A key that matches updates that document; the answer keeps element order.
  const JsonValue again = ok(R"({"op":"store_many","key":"email","entities":[)"
                             R"({"email":"c","n":1},{"email":"a","n":2}]})");
  // "c" is new and "a" exists already, so two answers add one vertex, for a total of 3. The old id
  // stands second because its element does.
  ASSERT_EQ(again.items().size(), 2u);
  EXPECT_EQ(document::documentJsonText(again.items()[1]),
            document::documentJsonText(ids.items()[0]));
  EXPECT_EQ(vertexCount(), 3u);
  EXPECT_EQ(member(retrieve(vertexOf(ids.items()[0])), "n").asInteger(), 2);
}

TEST_F(DocumentStoreTest, CyclesAndDepthAreBounded) {
  // Class names grow with depth (person:c:c:...), so the store's name limit comes
  // first for long chains; this one stays under it.
  std::string deep = "{\"a\":1}";
  // Each pass wraps the text in one more object, which gives 50 links with {"a":1} at the centre.
  for (int i = 0; i < 50; ++i) deep = "{\"c\":" + deep + "}";
  const std::uint64_t v = store("person", deep);
  JsonValue level = retrieve(v);
  int depth = 0;
  // Walks down until an object has no "c". That is the innermost one, so the count of steps equals
  // the number of wraps.
  while (level.isObject() && level.find("c") != nullptr) {
    level = member(level, "c");
    ++depth;
  }
  EXPECT_EQ(depth, 50);

  std::string tooDeep = "1";
  // The exact limit is not fixed here. The expected error shows that for 200 levels the depth is
  // reported and not the length of the class names.
  for (int i = 0; i < 200; ++i) tooDeep = "{\"c\":" + tooDeep + "}";
  EXPECT_EQ(code(R"({"op":"store","entity":)" + tooDeep + "}"), "NestingTooDeep");

  // A document that links back to itself.
  const std::uint64_t loop = store("person", R"({"name":"loop"})");
  // The loop is built directly in the graph. It takes both halves of a nested object: an edge of
  // type "child" labelled "object:self", and the member "self" holding that same text.
  auto txn = graph().beginWrite();
  ASSERT_TRUE(txn);
  const storage::PropertyEntry type{"type", PropertyValue::ofString("child")};
  ASSERT_TRUE(graph().addEdge(*txn, loop, loop, "object:self", std::span(&type, 1)));
  ASSERT_TRUE(graph().setProperty(*txn, loop, "self", PropertyValue::ofString("object:self")));
  ASSERT_TRUE(graph().commit(*txn));
  EXPECT_EQ(code(R"({"op":"retrieve","id":)" + document::documentJsonText(idOf(loop)) + "}"),
            "DocumentCycle");
  // A shallow listing only stubs it.
  const JsonValue listed = ok(R"({"op":"ls","label":"person"})");
  // The listing also holds the long chain stored above, so the looped document is picked out by
  // its name.
  bool stubbed = false;
  for (const JsonValue& document : listed.items()) {
    if (member(document, "name").isString() && member(document, "name").asString() == "loop") {
      stubbed = member(member(document, "self"), "_key").isString();
    }
  }
  EXPECT_TRUE(stubbed);
  // Deletion has to end even though the owned child is the very vertex being deleted.
  EXPECT_EQ(send(R"({"op":"delete","id":)" + document::documentJsonText(idOf(loop)) + "}"),
            R"({"status":"ok","message":"Vertex deleted"})");
  EXPECT_FALSE(exists(loop));
}

}  // namespace
}  // namespace korvane::server::document
