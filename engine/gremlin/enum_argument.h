#pragma once
// Turns the parser's literal reading of enum tokens into the plain texts the
// executor compares against: a bare desc (a predicate named desc) and Order.desc
// (a two-step traversal) both become the string "desc". Runs on every argument of
// every step during normalisation; nested traversals are normalised on the way.

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::gremlin {

// Errors: those of normalising a nested traversal (NestingTooDeep).
Result<values::GremlinValue> parseEnumArgument(const values::GremlinValue& value);

// The same, `depth` levels below a top-level step list (for the normaliser).
Result<values::GremlinValue> parseEnumArgumentAt(const values::GremlinValue& value, int depth);

}  // namespace korvane::gremlin
