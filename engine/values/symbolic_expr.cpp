#include "engine/values/symbolic_expr.h"

namespace korvane::values {

namespace {
bool sameNode(const SymbolicLit& a, const SymbolicLit& b) { return a.value == b.value; }
bool sameNode(const SymbolicVar& a, const SymbolicVar& b) { return a.name == b.name; }
bool sameNode(const SymbolicUnaryOp& a, const SymbolicUnaryOp& b) {
  return a.op == b.op && a.operand == b.operand;
}
bool sameNode(const SymbolicBinaryOp& a, const SymbolicBinaryOp& b) {
  return a.op == b.op && a.left == b.left && a.right == b.right;
}
bool sameNode(const SymbolicCall& a, const SymbolicCall& b) {
  return a.name == b.name && a.args == b.args;
}
}  // namespace

bool operator==(const SymbolicExpr& a, const SymbolicExpr& b) {
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return sameNode(left, *std::get_if<T>(&b.node));
      },
      a.node);
}

}  // namespace korvane::values
