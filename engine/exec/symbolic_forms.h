#pragma once
// The forms a symbolic expression takes outside a traverser: the stored byte form
// (the payload of a `symbolic` property value) and the graph form (one vertex per
// node, edges to its operands), plus the walks the solver bridge needs.
//
// Stored form, integers big-endian; a node is a kind byte and its body:
//   1 literal    the literal's value kind byte, then int 4 bytes, long 8 bytes,
//                string a 4-byte length and the bytes, boolean 1 byte, double the
//                8-byte IEEE 754 pattern, null nothing
//   2 variable   2-byte name length, the name
//   3 unary      operator byte, operand
//   4 binary     operator byte, left, right
//   5 call       2-byte name length, the name, 2-byte argument count, arguments
// Readers refuse nesting deeper than kMaxSymbolicDepth (NestingTooDeep), so neither a
// crafted stored value nor a graph form whose edges loop can exhaust the stack.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/values/symbolic_expr.h"

namespace korvane::exec {

inline constexpr int kMaxSymbolicDepth = 512;

// Variable name → sort name ("Int" for a name not in it).
using SymbolicSortTable = std::map<std::string, std::string>;

// Errors: UnsupportedSymbolicLiteral (a literal of another kind), Overflow (a name
// or an argument list too long for its length field), NestingTooDeep.
Result<std::string> writeStoredSymbolicExpr(const values::SymbolicExpr& expr);

// Errors: InvalidSymbolicTag (an unknown node kind or operator byte),
// UnsupportedSymbolicLiteral, EndOfStream (short input; trailing bytes likewise),
// NestingTooDeep.
Result<values::SymbolicExpr> readStoredSymbolicExpr(std::string_view bytes);

// Writes the graph form in the write transaction and returns the root vertex id.
// Errors: UnsupportedLiteral, NestingTooDeep, the store's.
Result<std::uint64_t> writeSymbolicExprMap(storage::GraphStore& graph, storage::Transaction txn,
                                           const values::SymbolicExpr& expr,
                                           const SymbolicSortTable& sorts);

// Reads the graph form rooted at `vertexId`, recording each variable's sort in
// `sorts`. Errors: UnknownSymbolicVertexLabel, MissingProperty, InvalidPropertyType,
// UnsupportedLiteral, InvalidOperator, MissingOperand, MissingLeftOperand,
// MissingRightOperand, MissingCallArg, NestingTooDeep, the store's.
Result<values::SymbolicExpr> readSymbolicExprMap(storage::GraphStore& graph,
                                                 storage::Transaction txn, std::uint64_t vertexId,
                                                 SymbolicSortTable& sorts);

// Every variable name in the expression.
void collectSymbolicVars(const values::SymbolicExpr& expr, std::set<std::string>& names);

// "not", "neg", "abs" and the fifteen binary names ("eq" ... "implies").
std::optional<std::uint8_t> unaryOperatorByName(std::string_view name);
std::optional<std::uint8_t> binaryOperatorByName(std::string_view name);
std::string_view unaryOperatorName(std::uint8_t op);
std::string_view binaryOperatorName(std::uint8_t op);

}  // namespace korvane::exec
