#pragma once
// The arithmetic expressions of the math step: + - * / % ^, unary signs,
// parentheses, decimal numbers, nineteen one-argument functions, "_" for the current
// value and any other name for a labelled value. Everything is computed in doubles.
//
// An expression is read once per traversal into a small tree and evaluated for each
// traverser. Reading fails with MathSyntaxError for anything malformed (an empty
// text, a missing operand or parenthesis, two values without an operator, a
// function without an argument, anything after a complete expression).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::exec {

class MathExpression {
 public:
  static Result<MathExpression> parse(std::string_view text);

  // The variables ("_" and label names) in the order they first appear.
  const std::vector<std::string>& variables() const { return variables_; }

  // The result with `values[i]` the number of variables()[i]. None when a variable
  // has no number, or on division or remainder by zero.
  std::optional<double> evaluate(std::span<const std::optional<double>> values) const;

 private:
  enum class Op : std::uint8_t {
    kNumber,
    kVariable,
    kNegate,
    kAdd,
    kSub,
    kMul,
    kDiv,
    kMod,
    kPow,
    kFunction
  };
  struct Node {
    Op op = Op::kNumber;
    double number = 0;
    // Operands (node indexes), the variable index or the function number.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t height = 1;
  };
  class Parser;

  std::optional<double> eval(std::uint32_t node, std::span<const std::optional<double>> values,
                             bool& noResult) const;

  std::vector<Node> nodes_;
  std::vector<std::string> variables_;
  std::uint32_t root_ = 0;
};

}  // namespace korvane::exec
