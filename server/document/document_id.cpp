/*
 * Translates in both directions between the id a client sends or receives as JSON and the vertex
 * id the graph store works with. The layout of the store picks the path: label and counter go
 * through parseDocumentId and a lookup in the store, while a plain integer is range-checked and
 * used as it is. On the way out the counter is cut from the vertex id and the label is read in the
 * caller's transaction.
 */
#include "server/document/document_id.h"

namespace korvane::server::document {

namespace {

// Folds two ways of getting no label into one failure: a store error passes through, an empty
// optional becomes DocumentVertexNotFound.
Result<std::string> labelOf(DocumentGraph store, std::uint64_t vertexId) {
  auto label = store.graph.getVertexLabel(store.txn, vertexId);
  if (!label) return fail(label.error());
  if (!*label) return fail(Error::DocumentVertexNotFound);
  return std::move(**label);
}

}  // namespace

bool usesLabelCounterIds(const storage::GraphStore& graph) {
  return graph.layout() != storage::StorageLayout::kLayoutA;
}

Result<LabelCounter> parseDocumentId(const JsonValue& value) {
  if (!value.isObject()) return fail(Error::InvalidDocumentId);
  const JsonValue* label = value.find("_label");
  if (label == nullptr) return fail(Error::MissingDocumentLabel);
  const JsonValue* counter = value.find("_id");
  if (counter == nullptr) return fail(Error::MissingId);
  if (!label->isString() || label->asString().empty()) return fail(Error::InvalidDocumentLabel);
  // 2^48 - 1 = 281474976710655 still passes, the next integer fails.
  if (!counter->isInteger() || counter->asInteger() < 1 ||
      static_cast<std::uint64_t>(counter->asInteger()) > kDocumentCounterMask) {
    return fail(Error::InvalidDocumentCounter);
  }
  return LabelCounter{label->asString(), static_cast<std::uint64_t>(counter->asInteger())};
}

Result<std::uint64_t> resolveDocumentVertex(DocumentGraph store, const JsonValue& id) {
  if (usesLabelCounterIds(store.graph)) {
    auto parsed = parseDocumentId(id);
    if (!parsed) return fail(parsed.error());
    // Parsing comes first, so a malformed id gets its own error even where the lookup is
    // unsupported.
    if (!store.graph.hasVertexIdForLabelCounter()) return fail(Error::DocumentIdFormatUnsupported);
    return store.graph.vertexIdForLabelCounter(store.txn, parsed->label, parsed->counter);
  }
  if (!id.isInteger() || id.asInteger() <= 0) return fail(Error::InvalidDocumentId);
  return static_cast<std::uint64_t>(id.asInteger());
}

Result<JsonValue> documentIdOf(DocumentGraph store, std::uint64_t vertexId) {
  if (!usesLabelCounterIds(store.graph))
    return JsonValue::integer(static_cast<std::int64_t>(vertexId));
  auto label = labelOf(store, vertexId);
  if (!label) return fail(label.error());
  JsonValue id = JsonValue::object();
  id.put("_label", JsonValue::string(std::move(*label)));
  // The bits above the counter are dropped: vertex id 3 * 2^48 + 7 gives `_id` 7, which names a
  // document only together with its label.
  id.put("_id", JsonValue::integer(static_cast<std::int64_t>(vertexId & kDocumentCounterMask)));
  return id;
}

Result<void> addDocumentIdFields(DocumentGraph store, JsonValue& object, std::uint64_t vertexId) {
  if (store.graph.layout() != storage::StorageLayout::kLayoutB) return {};
  auto label = labelOf(store, vertexId);
  if (!label) return fail(label.error());
  object.put("_label", JsonValue::string(std::move(*label)));
  object.put("_id", JsonValue::integer(static_cast<std::int64_t>(vertexId & kDocumentCounterMask)));
  return {};
}

}  // namespace korvane::server::document
