/*
 * Lets tests write an expression as nested calls that mirror its tree, for example binary("gt",
 * var("x"), lit(I(3))). Arguments are taken by value and moved into the new node, so each node
 * owns its operands; symbolic then wraps a finished tree as a GremlinValue.
 */
#pragma once
// Small builders of symbolic expressions for tests.

#include <string>
#include <utility>
#include <vector>

#include "engine/exec/symbolic_forms.h"
#include "engine/values/symbolic_expr.h"
#include "exec/step_value_text.h"

namespace korvane::exec::testing {

inline values::SymbolicExpr var(std::string name) {
  return values::SymbolicExpr{values::SymbolicVar{std::move(name)}};
}
inline values::SymbolicExpr lit(values::GremlinValue value) {
  return values::SymbolicExpr{values::SymbolicLit{std::move(value)}};
}
// The looked-up operator is dereferenced without a check, so op must be a name that
// unaryOperatorByName knows, such as "neg".
inline values::SymbolicExpr unary(std::string_view op, values::SymbolicExpr operand) {
  return values::SymbolicExpr{values::SymbolicUnaryOp{
      *unaryOperatorByName(op), values::Box<values::SymbolicExpr>(std::move(operand))}};
}
// The same precondition holds for binaryOperatorByName. Operand order is kept, left before right.
inline values::SymbolicExpr binary(std::string_view op, values::SymbolicExpr left,
                                   values::SymbolicExpr right) {
  return values::SymbolicExpr{values::SymbolicBinaryOp{
      *binaryOperatorByName(op), values::Box<values::SymbolicExpr>(std::move(left)),
      values::Box<values::SymbolicExpr>(std::move(right))}};
}
inline values::SymbolicExpr call(std::string name, std::vector<values::SymbolicExpr> args) {
  return values::SymbolicExpr{values::SymbolicCall{std::move(name), std::move(args)}};
}
inline values::GremlinValue symbolic(values::SymbolicExpr expr) {
  return values::GremlinValue(values::SymbolicRef(std::move(expr)));
}

}  // namespace korvane::exec::testing
