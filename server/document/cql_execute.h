#pragma once
// Running one CQL statement (cql_lexer.h) against a database.
//
// GET <class> WHERE <property> = <value> [WITH CHILDREN] finds the first vertex whose
// property equals the value ('text' a string; a number an integer, or a float when
// it is not a 64-bit integer) and answers its document: whole with WITH CHILDREN,
// nested documents as stubs without. The class name is required but not used. A
// token after the value other than WITH is ignored, with everything after it.
// UPSERT <json> stores the document like the `store` operation without a class
// label and answers {}.
//
// Errors: EmptyQuery (nothing but blanks), SyntaxError (any other first word, a
// GET that does not follow the grammar), InvalidJson (UPSERT with no JSON document
// or anything after it), VertexNotFound (GET found nothing), and the errors of the
// lookup and of storeDocument.
//
// A GET reads in a read transaction; an UPSERT stores in one write transaction of
// its own (storeDocument), so no statement ever opens a second write transaction
// on the database it already writes. At debug level every token of the statement
// is logged as "[CQL] Token: tag=<tag>, slice='<slice>'" before it runs.

#include <string_view>

#include "base/error.h"
#include "engine/storage/service.h"
#include "server/document/document_json.h"

namespace korvane::server::document {

Result<JsonValue> executeCql(storage::Service& service, std::string_view statement);

// Whether a statement writes (its first token is UPSERT).
bool cqlStatementWrites(std::string_view statement);

}  // namespace korvane::server::document
