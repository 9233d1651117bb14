#pragma once
// Small builders of symbolic expressions for tests.

#include <string>
#include <utility>
#include <vector>

#include "engine/exec/symbolic_forms.h"
#include "engine/values/symbolic_expr.h"
#include "exec/step_value_text.h"

namespace korvane::exec::testing {

inline query::SymbolicExpr var(std::string name) {
  return query::SymbolicExpr{query::SymbolicVar{std::move(name)}};
}
inline query::SymbolicExpr lit(query::GremlinValue value) {
  return query::SymbolicExpr{query::SymbolicLit{std::move(value)}};
}
inline query::SymbolicExpr unary(std::string_view op, query::SymbolicExpr operand) {
  return query::SymbolicExpr{query::SymbolicUnaryOp{
      *unaryOperatorByName(op), query::Box<query::SymbolicExpr>(std::move(operand))}};
}
inline query::SymbolicExpr binary(std::string_view op, query::SymbolicExpr left,
                                  query::SymbolicExpr right) {
  return query::SymbolicExpr{query::SymbolicBinaryOp{
      *binaryOperatorByName(op), query::Box<query::SymbolicExpr>(std::move(left)),
      query::Box<query::SymbolicExpr>(std::move(right))}};
}
inline query::SymbolicExpr call(std::string name, std::vector<query::SymbolicExpr> args) {
  return query::SymbolicExpr{query::SymbolicCall{std::move(name), std::move(args)}};
}
inline query::GremlinValue symbolic(query::SymbolicExpr expr) {
  return query::GremlinValue(query::SymbolicRef(std::move(expr)));
}

}  // namespace korvane::exec::testing
