/*
 * Opens a fresh database for each test and gives the tests two ways to reach it. Request lines go
 * through the service's handler, and send() returns the reply as a client would see it, with ok()
 * and code() taking the message or the error name out of it. The other helpers read the graph in
 * short transactions of their own, so they see what has been committed. vertexOf() joins the two
 * sides by turning the document id of a reply into a vertex id. SetUp() must have succeeded first,
 * because the graph is reached through the session it prepares.
 */
#pragma once
// A data folder with one open database and a document-service session on it, with
// helpers that send request lines and look at the stored graph directly.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/registry.h"
#include "server/document/document_json.h"
#include "server/document/document_request.h"
#include "support/temp_dir.h"

namespace korvane::server::testing {

class DocumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // 64ull << 20 is 67108864.
    auto made = storage::Registry::init((dir / "data").string(), 64ull << 20, std::nullopt);
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs with a
    // missing registry.
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    // The session holds a plain pointer to the registry. The switch below comes after it, and
    // service() and graph() rely on that switch having set the session's service.
    session.registry = registry.get();
    auto switched = storage::switchDatabase(session, "local");
    ASSERT_TRUE(switched) << errorName(switched.error());
  }

  // The reply line of one request, without its newline.
  std::string send(std::string_view line) {
    std::string reply;
    auto handled = document::handleDocumentRequest(session, line, reply);
    // An error returned by the handler is turned into its error line, so callers compare successes
    // and failures in the same way.
    if (!handled) reply = document::documentErrorLine(handled.error());
    EXPECT_TRUE(reply.ends_with('\n')) << reply;
    if (reply.ends_with('\n')) reply.pop_back();
    // A reply is one line: it ends with a newline, removed above, and must have no other inside.
    EXPECT_EQ(reply.find('\n'), std::string::npos) << reply;
    return reply;
  }

  // The message of a successful reply; fails the test for an error reply.
  JsonValue ok(std::string_view line) {
    // On a bad reply the test is marked as failed but goes on with a null value, since a fatal
    // assertion cannot be used in a function that returns a value.
    const std::string reply = send(line);
    auto parsed = document::readDocumentJson(reply);
    if (!parsed || !parsed->isObject()) {
      ADD_FAILURE() << "not a JSON reply: " << reply;
      return JsonValue();
    }
    const JsonValue* status = parsed->find("status");
    if (status == nullptr || !status->isString() || status->asString() != "ok") {
      ADD_FAILURE() << line << " -> " << reply;
      return JsonValue();
    }
    const JsonValue* message = parsed->find("message");
    return message ? *message : JsonValue();
  }

  // The error code of a failed request ("" when it succeeded).
  std::string code(std::string_view line) {
    const std::string reply = send(line);
    auto parsed = document::readDocumentJson(reply);
    // The angle brackets keep an unreadable reply from being equal to any error name, and they
    // show the reply in the failure message.
    if (!parsed || !parsed->isObject()) return "<" + reply + ">";
    const JsonValue* code = parsed->find("code");
    return code != nullptr && code->isString() ? code->asString() : std::string();
  }

  storage::Service& service() { return *session.service; }
  storage::GraphStore& graph() { return session.service->graph(); }

  // The vertex a DocumentId names.
  std::uint64_t vertexOf(const JsonValue& id) {
    const JsonValue* label = id.isObject() ? id.find("_label") : nullptr;
    const JsonValue* counter = id.isObject() ? id.find("_id") : nullptr;
    if (label == nullptr || counter == nullptr) {
      ADD_FAILURE() << "not a document id: " << document::documentJsonText(id);
      return 0;
    }
    auto txn = graph().beginRead();
    EXPECT_TRUE(txn);
    auto vertex = graph().vertexIdForLabelCounter(*txn, label->asString(),
                                                  static_cast<std::uint64_t>(counter->asInteger()));
    // The transaction is ended before the result is checked, so it does not stay open when the
    // lookup failed.
    graph().abort(*txn);
    EXPECT_TRUE(vertex) << errorName(vertex.error());
    return vertex ? *vertex : 0;
  }

  std::optional<storage::PropertyValue> property(std::uint64_t vertexId, std::string_view name) {
    auto txn = graph().beginRead();
    EXPECT_TRUE(txn);
    auto value = graph().getVertexProperty(*txn, vertexId, name);
    graph().abort(*txn);
    EXPECT_TRUE(value);
    // There are two layers: the outer one says whether the read worked, the inner one whether the
    // vertex has the property.
    return value ? *value : std::nullopt;
  }

  std::optional<std::string> label(std::uint64_t vertexId) {
    auto txn = graph().beginRead();
    EXPECT_TRUE(txn);
    auto value = graph().getVertexLabel(*txn, vertexId);
    graph().abort(*txn);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }

  struct Edge {
    std::uint64_t id = 0;
    std::uint64_t target = 0;
    std::string type;
    std::int64_t seq = 0;
  };
  std::vector<Edge> edges(std::uint64_t vertexId, std::string_view label) {
    std::vector<Edge> found;
    auto txn = graph().beginRead();
    EXPECT_TRUE(txn);
    {
      // The iterator lives in this inner block so that it is destroyed before the transaction it
      // reads from is ended.
      auto it = graph().outEdges(*txn, vertexId, label, nullptr);
      EXPECT_TRUE(it);
      for (;;) {
        auto next = (*it)->next();
        if (!next || !*next) break;
        // The type stays empty and the sequence number stays 0 when the edge lacks the property or
        // holds another kind of value.
        Edge edge{(*next)->edgeId, (*next)->inVertexId, {}, 0};
        auto type = graph().getEdgeProperty(*txn, edge.id, "type");
        if (type && *type && (*type)->isText()) edge.type = (*type)->bytes();
        auto seq = graph().getEdgeProperty(*txn, edge.id, "seq");
        if (seq && *seq && (*seq)->isIntegral()) edge.seq = (*seq)->asInt();
        found.push_back(edge);
      }
    }
    graph().abort(*txn);
    return found;
  }

  std::uint64_t vertexCount() {
    auto txn = graph().beginRead();
    EXPECT_TRUE(txn);
    auto count = graph().vertexCount(*txn);
    graph().abort(*txn);
    return count ? *count : 0;
  }

  bool exists(std::uint64_t vertexId) {
    auto txn = graph().beginRead();
    EXPECT_TRUE(txn);
    auto found = graph().vertexExists(*txn, vertexId);
    graph().abort(*txn);
    return found && *found;
  }

  // Adds plain vertices through the storage operations, as Gremlin would.
  void addPlainVertices(int count) {
    auto txn = graph().beginWrite();
    ASSERT_TRUE(txn);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(graph().addVertex(*txn, "item"));
    ASSERT_TRUE(graph().commit(*txn));
  }

  // Members are destroyed in reverse order: first the session that points to the registry, then
  // the registry, and last the folder with its data.
  korvane::testing::TempDir dir;
  std::unique_ptr<storage::Registry> registry;
  storage::SessionDatabase session;
};

// The member of a JSON object, or null.
inline JsonValue member(const JsonValue& object, std::string_view name) {
  // Returns a copy, so calls can be nested on temporary values. An absent member and one holding
  // null look the same to the caller.
  const JsonValue* found = object.isObject() ? object.find(name) : nullptr;
  return found ? *found : JsonValue();
}

}  // namespace korvane::server::testing
