#pragma once
// The stored form of a document and its readers.
//
// One JSON object of class C is one vertex labelled C. Its members become vertex
// properties: scalars as themselves (null, and numbers too large to keep, as
// null_val); a nested object under member M as the text "object:M" plus an edge
// "object:M" (type "child") to the nested document's vertex, labelled C:M; an array
// of objects (or an empty array) as the text "array:M" plus one edge "array:M" per
// element (type "child" for an owned element, "relate" for a document of its own
// class, "seq" its position from 1, "key" the text M); an array of non-objects as
// the text "primitive-array:" followed by the array as compact JSON. The
// serializer adds the reserved properties "_id" (the vertex id as decimal text),
// "_class", "_key" and "updatedOn" (seconds since 1970).
//
// A marker text counts only under its own member: "object:M" and "array:M" are
// read as links only in property M, so other texts that merely begin with those
// words come back unchanged.
//
// Rebuilding and deleting follow edges, never deeper than kMaxJsonDepth levels
// (NestingTooDeep). A rebuild stops with DocumentCycle when a document reaches one
// of its own ancestors, and with ReplyTooLarge once it has visited
// kMaxDocumentVertices vertices, so a shared child reached over many paths cannot
// make a reply of unbounded size. A delete visits each vertex once, which cuts
// cycles.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/property_value.h"
#include "server/document/document_id.h"
#include "server/document/document_json.h"

namespace korvane::server::document {

inline constexpr std::string_view kObjectMarker = "object:";
inline constexpr std::string_view kArrayMarker = "array:";
inline constexpr std::string_view kPrimitiveArrayMarker = "primitive-array:";
inline constexpr std::size_t kMaxDocumentVertices = 100000;

// "object:" + member, "array:" + member.
std::string objectMarker(std::string_view member);
std::string arrayMarker(std::string_view member);

// Whether a plain text stored under `member` would read back as something else.
bool isReservedDocumentText(std::string_view member, std::string_view text);

// null_val: null; string: a string; integer and long: an integer; float and double:
// a float; boolean; vertex and edge ids: an integer; symbolic: "(SymbolicExpr)".
JsonValue propertyToJson(const storage::PropertyValue& value);

// A key value: boolean, integer, float and string JSON values; none for the others.
std::optional<storage::PropertyValue> keyValueOf(const JsonValue& value);

// The document of a vertex: deep rebuilds nested documents whole, shallow as stubs.
Result<JsonValue> buildDocument(DocumentGraph store, std::uint64_t vertexId, bool deep);

// Removes the document and, at every depth, the documents it owns (reached over
// "child" edges with a ':' in their label). A document reached twice is deleted
// once. DocumentVertexNotFound when the vertex has no label.
Result<void> deleteDocument(DocumentGraph store, std::uint64_t vertexId);

}  // namespace korvane::server::document
