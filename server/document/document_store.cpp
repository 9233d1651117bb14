/*
 * Stores JSON entities as graph vertices, singly or as a batch, and reports the vertex id and
 * document id of each. Both public calls take the same path: test that writes are allowed, open a
 * DocumentWrite, note whether the graph is empty, hand the JSON to the serializer, read the ids
 * back, commit. All of a call's steps share one transaction through WriteContext, so an early
 * return on error drops the uncommitted write and everything stored so far.
 */
#include "server/document/document_store.h"

#include "server/document/document_access.h"
#include "server/document/document_form.h"
#include "server/document/document_id.h"
#include "server/document/document_serializer.h"

namespace korvane::server::document {

namespace {

Result<void> checkWritable(storage::Service& service, bool policyApplies) {
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  if (policyApplies && service.writeExclusive()) return fail(Error::PolicyReadOnly);
  return {};
}

// Must run before the first insert: the serializer needs to know whether the database was empty
// when the transaction began.
Result<bool> databaseIsEmpty(const DocumentWrite& write) {
  auto count = write.graph().vertexCount(write.txn());
  if (!count) return fail(count.error());
  return *count == 0;
}

Result<std::string> classLabelOf(std::optional<std::string_view> given, const JsonValue& entity,
                                 bool labelCounterIds) {
  if (given) return std::string(*given);
  // No error here for a non-object: the fallback label lets the call go on to upsertObject, which
  // rejects the value with InvalidEntity.
  if (!entity.isObject()) return std::string("vertex");
  if (labelCounterIds) {
    // "_label" wins over "_class": {"_label":"a","_class":"b"} gives "a" on a label-counter store
    // and "b" on others. A "_label" that is not a string fails even if "_class" could be used.
    if (const JsonValue* label = entity.find("_label")) {
      if (!label->isString()) return fail(Error::InvalidDocumentLabel);
      return label->asString();
    }
  }
  if (const JsonValue* cls = entity.find("_class")) {
    if (!cls->isString()) return fail(Error::InvalidDocumentClass);
    return cls->asString();
  }
  return std::string("vertex");
}

// Reads the id through the write's own transaction, so it has to be called before commit.
Result<StoredDocument> stored(const DocumentWrite& write, std::uint64_t vertexId) {
  auto id = documentIdOf(DocumentGraph{write.graph(), write.txn()}, vertexId);
  if (!id) return fail(id.error());
  return StoredDocument{vertexId, std::move(*id)};
}

// One element of a batch: updates the document its key names, or stores it.
Result<StoredDocument> storeElement(const DocumentWrite& write, WriteContext& context,
                                    std::optional<std::string_view> classLabel,
                                    std::optional<std::string_view> keyName,
                                    const JsonValue& element) {
  storage::GraphStore& graph = write.graph();
  const bool labelCounterIds = usesLabelCounterIds(graph);
  if (!element.isObject()) return fail(Error::InvalidRequest);
  const JsonValue* label = element.find("_label");
  const JsonValue* id = element.find("_id");
  if (labelCounterIds && id != nullptr && label == nullptr) {
    return fail(Error::MissingDocumentLabel);
  }

  const JsonValue* toStore = &element;
  JsonValue copy;
  if (keyName) {
    const JsonValue* keyMember = element.find(*keyName);
    if (keyMember == nullptr) return fail(Error::MissingKeyField);
    auto key = keyValueOf(*keyMember);
    if (!key) return fail(Error::UnsupportedKeyValueType);
    // The lookup uses the batch's own write transaction, not a separate read, as a thread holding
    // a DocumentWrite must not open a second access.
    auto found = graph.findVertexByKey(write.txn(), *keyName, *key, write.deadline());
    if (!found) return fail(found.error());
    if (*found && labelCounterIds) {
      auto foundLabel = graph.getVertexLabel(write.txn(), **found);
      if (!foundLabel) return fail(foundLabel.error());
      if (!*foundLabel) return fail(Error::DocumentVertexNotFound);
      if (classLabel && *classLabel != **foundLabel) return fail(Error::DocumentLabelMismatch);
      if (label != nullptr && (!label->isString() || label->asString() != **foundLabel)) {
        return fail(Error::DocumentLabelMismatch);
      }
      // "_id" is compared with the masked vertex id, not the whole one. The test for values below
      // 1 comes before the cast, since -1 would become 18446744073709551615 as an unsigned number.
      if (id != nullptr &&
          (!id->isInteger() || id->asInteger() < 1 ||
           static_cast<std::uint64_t>(id->asInteger()) != (**found & kDocumentCounterMask))) {
        return fail(Error::DocumentIdMismatch);
      }
      auto updated = updateObjectVertex(context, **found, **foundLabel, element);
      if (!updated) return fail(updated.error());
      return stored(write, *updated);
    }
    // Only stores without label counters get here with a match. Setting "_id" to the found vertex
    // id, say 42, makes upsertObject update that vertex, and it replaces any "_id" the element
    // carried. The change goes into a copy because the caller's element is const.
    if (*found) {
      copy = element;
      copy.put("_id", JsonValue::integer(static_cast<std::int64_t>(**found)));
      toStore = &copy;
    } else if (labelCounterIds && label != nullptr && id != nullptr) {
      return fail(Error::DocumentKeyMismatch);
    }
  }

  auto cls = classLabelOf(classLabel, *toStore, labelCounterIds);
  if (!cls) return fail(cls.error());
  auto vertexId = upsertObject(context, *cls, *toStore);
  if (!vertexId) return fail(vertexId.error());
  return stored(write, *vertexId);
}

}  // namespace

Result<StoredDocument> storeDocument(storage::Service& service, bool policyApplies,
                                     std::optional<std::string_view> classLabel,
                                     const JsonValue& entity) {
  // Checked before begin, so a refused call never waits for the writer lock.
  KORVANE_TRY_VOID(checkWritable(service, policyApplies));
  auto write = DocumentWrite::begin(service);
  if (!write) return fail(write.error());
  auto empty = databaseIsEmpty(*write);
  if (!empty) return fail(empty.error());
  auto cls = classLabelOf(classLabel, entity, usesLabelCounterIds(write->graph()));
  if (!cls) return fail(cls.error());

  WriteContext context{write->graph(), write->txn(), *empty};
  auto vertexId = upsertObject(context, *cls, entity);
  if (!vertexId) return fail(vertexId.error());
  auto result = stored(*write, *vertexId);
  if (!result) return fail(result.error());
  KORVANE_TRY_VOID(write->commit());
  return result;
}

Result<std::vector<StoredDocument>> storeDocuments(storage::Service& service,
                                                   std::optional<std::string_view> classLabel,
                                                   std::optional<std::string_view> keyName,
                                                   const JsonValue::Array& elements) {
  KORVANE_TRY_VOID(checkWritable(service, true));
  auto write = DocumentWrite::begin(service);
  if (!write) return fail(write.error());
  auto empty = databaseIsEmpty(*write);
  if (!empty) return fail(empty.error());

  std::vector<StoredDocument> results;
  results.reserve(elements.size());
  WriteContext context{write->graph(), write->txn(), *empty};
  for (const JsonValue& element : elements) {
    auto one = storeElement(*write, context, classLabel, keyName, element);
    // If the third element fails, the first two are dropped with it, because nothing is committed
    // until the loop ends.
    if (!one) return fail(one.error());
    results.push_back(std::move(*one));
  }
  // An empty array also reaches this commit and returns an empty list.
  KORVANE_TRY_VOID(write->commit());
  return results;
}

}  // namespace korvane::server::document
