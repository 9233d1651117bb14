#pragma once
// The object serializer: writes a JSON object into the graph in the stored form of
// document_form.h, inside a write transaction its caller holds and commits or
// aborts. Log scope: serializer.
//
// Identity: an object names an existing vertex by its document id ("_label" and
// "_id" on a label-counter store), by "_id" (a vertex id, or the stored "_id"
// text), or by its key member ("_key" names the member). Such a vertex is updated;
// otherwise a new vertex of the object's class is inserted. Before the first insert
// the property indexes every document relies on ("_id", "_class" and the key
// member, for every label) must exist: on a database that was empty when the
// transaction began they are registered at once, otherwise the insert fails with
// ImplicitIndexBackfillRequired.
//
// Updating keeps a document whole. A nested object is written into the child the
// document already has under that member (unless it names another vertex, which
// then takes the child's place); array elements are matched to the existing
// children by their key, written into them and re-sequenced; children no element
// stands for are unlinked, and deleted when the document owns them. A member that
// stops being an object or an array of objects has its owned children deleted.
//
// Members "_id", "_class" and "_key" feed the reserved properties and, on a
// label-counter store, "_label" is the vertex label; none is stored as a plain
// property. A text member that would read back as a link or a primitive array
// (see isReservedDocumentText) fails with ReservedDocumentText; a "_class" that is
// not a string with InvalidDocumentClass; an array that holds an array, or objects
// mixed with other values, with MixedArrayItems. The first error ends the call;
// its partial writes stay in the transaction for the caller to abort.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "server/document/document_json.h"

namespace korvane::server::document {

struct WriteContext {
  storage::GraphStore& graph;
  storage::Transaction txn;
  // The database held no vertex when the transaction began.
  bool databaseEmpty = false;
};

// The vertex that now holds `value`; InvalidEntity when it is not an object.
Result<std::uint64_t> upsertObject(WriteContext& context, std::string_view classLabel,
                                   const JsonValue& value);

// Rewrites the members of an existing vertex from `object` ("_class" and "_key" stay
// as they are; members absent from `object` keep their values).
Result<std::uint64_t> updateObjectVertex(WriteContext& context, std::uint64_t vertexId,
                                         std::string_view classLabel, const JsonValue& object);

// The class of member `member` of a document of class `parent`: parent:member.
std::string childClassName(std::string_view parent, std::string_view member);

}  // namespace korvane::server::document
