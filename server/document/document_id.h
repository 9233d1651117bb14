#pragma once
// How the document service names a stored document (`DocumentId`): on a Layout B
// database the object {"_label": <vertex label>, "_id": <counter>}, where the
// counter is the low 48 bits of the vertex id; on a Layout A database the vertex id
// as a JSON integer.
//
// Every function here works inside the caller's transaction.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "server/document/document_json.h"

namespace korvane::server::document {

inline constexpr std::uint64_t kDocumentCounterMask = (std::uint64_t{1} << 48) - 1;

// The graph and transaction one document operation works in.
struct DocumentGraph {
  storage::GraphStore& graph;
  storage::Transaction txn;
};

// Whether documents of this store are named by label and counter (any layout but A).
bool usesLabelCounterIds(const storage::GraphStore& graph);

struct LabelCounter {
  std::string label;
  std::uint64_t counter = 0;
};

// Checks, in this order: not an object: InvalidDocumentId; no "_label":
// MissingDocumentLabel; no "_id": MissingId; "_label" not a non-empty string:
// InvalidDocumentLabel; "_id" not an integer from 1 to 2^48 - 1:
// InvalidDocumentCounter.
Result<LabelCounter> parseDocumentId(const JsonValue& value);

// The vertex a request's `id` names. Label and counter: parseDocumentId's errors,
// DocumentIdFormatUnsupported for a store without label counters, and the store's
// UnknownDocumentLabel and DocumentVertexNotFound. Layout A: a JSON integer above 0,
// else InvalidDocumentId.
Result<std::uint64_t> resolveDocumentVertex(DocumentGraph store, const JsonValue& id);

// The DocumentId of a vertex; DocumentVertexNotFound when it has no label.
Result<JsonValue> documentIdOf(DocumentGraph store, std::uint64_t vertexId);

// Puts "_label" and "_id" (the counter) into a rebuilt document, replacing members
// of those names; nothing under Layout A.
Result<void> addDocumentIdFields(DocumentGraph store, JsonValue& object, std::uint64_t vertexId);

}  // namespace korvane::server::document
