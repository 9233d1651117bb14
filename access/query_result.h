#pragma once
// The JSON text of a query result: the contract between the engine and every MCP
// tool. Compact (no blanks), non-ASCII characters as they are, every integer a plain
// JSON number. By kind:
//
//   int, long            a number
//   double               the shortest plain decimal that reads back the same (no
//                        exponent); NaN as "nan", the infinities as "inf", "-inf"
//   boolean, null_val    true / false, null
//   string               a JSON string when valid UTF-8, else an array of its bytes
//   list, set            an array of the elements in order
//   map                  an object, keys in insertion order
//   vertex               {"id":<n>,"label":<s>,"properties":{...}}
//   edge                 {"id":<n>,"label":<s>,"inV":<n>,"outV":<n>} (no properties)
//   vertex_property      {"key":<s>,"value":<v>}
//   symbolic             "(SymbolicExpr)"
//   date                 its ISO-8601 text in UTC, "2023-08-02T00:00Z"
//   bytecode, uuid, predicate, path, bulk_set, traverser   "(unsupported type)"

#include "base/error.h"
#include "base/json_text.h"
#include "engine/values/gremlin_value.h"

namespace korvane::access {

// Writes one value. Errors: OutOfMemory.
Result<void> encodeQueryResult(const values::GremlinValue& value, JsonWriter& writer);

// The text of one value in a string sized from a first look at the value, so a large
// result is not copied from one growing buffer to the next. Errors: OutOfMemory.
Result<std::string> queryResultText(const values::GremlinValue& value);

}  // namespace korvane::access
