#pragma once
// The two write paths that create or update documents: one entity, or an array of
// entities matched to existing documents through a key member. Each call is one
// write transaction under the database's writer lock (document_access.h): either
// everything it stored is committed, or nothing is.
//
// Refusals before anything is written: StandbyReadOnly on a replication standby,
// PolicyReadOnly under the write-exclusive access policy (for `storeDocument` only
// when the caller says the policy applies to it).
//
// Class label of a new vertex: the given one; else, on a label-counter store, the
// entity's "_label" (a string, else InvalidDocumentLabel); else its "_class" (a
// string, else InvalidDocumentClass); else "vertex".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/service.h"
#include "server/document/document_json.h"

namespace korvane::server::document {

struct StoredDocument {
  std::uint64_t vertexId = 0;
  // The document's DocumentId (document_id.h).
  JsonValue documentId;
};

Result<StoredDocument> storeDocument(storage::Service& service, bool policyApplies,
                                     std::optional<std::string_view> classLabel,
                                     const JsonValue& entity);

// Stores every element in order and returns them in the same order. With a key
// member name each element must hold that member (MissingKeyField) with a boolean,
// number or string value (UnsupportedKeyValueType); an element whose key value an
// existing vertex holds updates that vertex. On a label-counter store the element's
// "_label" and "_id" must agree with the vertex found (DocumentLabelMismatch,
// DocumentIdMismatch), and an element that names a document by "_label" and "_id"
// but matches no key fails with DocumentKeyMismatch. An element that is not an
// object fails with InvalidRequest, one with "_id" but no "_label" (label-counter
// store) with MissingDocumentLabel.
Result<std::vector<StoredDocument>> storeDocuments(storage::Service& service,
                                                   std::optional<std::string_view> classLabel,
                                                   std::optional<std::string_view> keyName,
                                                   const JsonValue::Array& elements);

}  // namespace korvane::server::document
