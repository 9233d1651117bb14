#pragma once
// Symbolic expressions: the tree behind a `symbolic` value. Each cell owns its
// operands and arguments, so copying an expression copies the whole tree and
// destroying it frees the whole tree.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/values/box.h"
#include "engine/values/gremlin_value.h"

namespace korvane::values {

enum class SymbolicKind : std::uint8_t {
  kLit = 0,
  kVar = 1,
  kUnaryOp = 2,
  kBinaryOp = 3,
  kCall = 4,
};

struct SymbolicExpr;

struct SymbolicLit {
  values::GremlinValue value;
};
struct SymbolicVar {
  std::string name;
};
struct SymbolicUnaryOp {
  std::uint8_t op = 0;  // two bits
  values::Box<SymbolicExpr> operand;
};
struct SymbolicBinaryOp {
  std::uint8_t op = 0;  // four bits
  values::Box<SymbolicExpr> left;
  values::Box<SymbolicExpr> right;
};
struct SymbolicCall {
  std::string name;
  std::vector<SymbolicExpr> args;
};

struct SymbolicExpr {
  // Alternative index == kind number.
  std::variant<SymbolicLit, SymbolicVar, SymbolicUnaryOp, SymbolicBinaryOp, SymbolicCall> node;

  SymbolicKind kind() const { return static_cast<SymbolicKind>(node.index()); }
  friend bool operator==(const SymbolicExpr& a, const SymbolicExpr& b);
};

}  // namespace korvane::values
