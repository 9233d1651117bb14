/*
 * Reads an arithmetic text into a flat array of nodes that refer to each other by index, then
 * computes it for given variable values. parse runs the parser once, checks that the whole text
 * was used and that the tree is not too tall, and stores the root index. evaluate walks down from
 * that root and changes nothing in the expression, so one parsed expression serves many
 * evaluations. Variables are stored as positions in variables_, and the caller's values must
 * follow that same order.
 */
#include "engine/exec/math_expression.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "base/ascii_digit.h"
#include "base/error_detail.h"
#include "base/str_cat.h"

namespace korvane::exec {

namespace {

// Deeper nesting than any real expression; bounds the reader's recursion.
constexpr int kMaxDepth = 256;
// The tallest tree evaluated (a long chain such as 1+1+...+1 grows one level per
// operator); bounds the evaluator's recursion.
constexpr std::uint32_t kMaxHeight = 2048;

// The position of a name here is the case number in applyFunction, so both must change together:
// "cbrt" is at 4 and case 4 calls std::cbrt. The last one, signum at 18, is handled by the default
// case.
constexpr std::array<std::string_view, 19> kFunctions = {
    "abs",  "acos", "asin", "atan", "cbrt", "ceil",  "floor", "cos",  "sin",   "tan",
    "cosh", "sinh", "tanh", "exp",  "log",  "log10", "log2",  "sqrt", "signum"};

double applyFunction(std::uint32_t index, double x) {
  switch (index) {
    case 0: return std::fabs(x);
    case 1: return std::acos(x);
    case 2: return std::asin(x);
    case 3: return std::atan(x);
    case 4: return std::cbrt(x);
    case 5: return std::ceil(x);
    case 6: return std::floor(x);
    case 7: return std::cos(x);
    case 8: return std::sin(x);
    case 9: return std::tan(x);
    case 10: return std::cosh(x);
    case 11: return std::sinh(x);
    case 12: return std::tanh(x);
    case 13: return std::exp(x);
    case 14: return std::log(x);
    case 15: return std::log10(x);
    case 16: return std::log2(x);
    case 17: return std::sqrt(x);
    default: return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
  }
}

bool isSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isAsciiDigit(c); }

}  // namespace

// A recursive descent reader with one method per precedence level, loosest first: expression,
// term, power, unary, primary. Each returns the index of the node at the top of what it read.
// Operands are therefore stored before the node that uses them, which push relies on when it looks
// up their heights.
class MathExpression::Parser {
 public:
  Parser(std::string_view text, MathExpression& out) : text_(text), out_(out) {}

  // Loops instead of recursing, so operators of equal rank group to the left: 7-2-3 becomes
  // (7-2)-3, which is 2. The depth stays the same along a chain and grows only with nesting, so a
  // long sum is limited by kMaxHeight, not by kMaxDepth.
  Result<std::uint32_t> expression(int depth) {
    if (depth > kMaxDepth) return fail(Error::NestingTooDeep);
    auto left = term(depth);
    if (!left) return left;
    for (;;) {
      char c = peek();
      if (c != '+' && c != '-') return left;
      ++pos_;
      auto right = term(depth);
      if (!right) return right;
      left = node(c == '+' ? Op::kAdd : Op::kSub, *left, *right);
    }
  }

  bool atEnd() {
    skipSpace();
    return pos_ >= text_.size();
  }

 private:
  Result<std::uint32_t> term(int depth) {
    auto left = power(depth);
    if (!left) return left;
    for (;;) {
      char c = peek();
      if (c != '*' && c != '/' && c != '%') return left;
      ++pos_;
      auto right = power(depth);
      if (!right) return right;
      left = node(c == '*' ? Op::kMul : (c == '/' ? Op::kDiv : Op::kMod), *left, *right);
    }
  }

  // Recurses for the exponent, so powers group to the right: 2^3^2 is 2^9, or 512. The base is a
  // whole unary, so a sign binds tighter than ^ and -2^2 is (-2)^2, or 4. The exponent may carry
  // its own sign, as in 2^-1.
  Result<std::uint32_t> power(int depth) {
    auto base = unary(depth);
    if (!base) return base;
    if (peek() != '^') return base;
    ++pos_;
    if (depth + 1 > kMaxDepth) return fail(Error::NestingTooDeep);
    auto exponent = power(depth + 1);
    if (!exponent) return exponent;
    return node(Op::kPow, *base, *exponent);
  }

  Result<std::uint32_t> unary(int depth) {
    if (depth > kMaxDepth) return fail(Error::NestingTooDeep);
    char c = peek();
    if (c == '+' || c == '-') {
      ++pos_;
      auto operand = unary(depth + 1);
      if (!operand) return operand;
      // A plus sign adds no node; a minus leaves the right operand at 0, which is not read for
      // kNegate.
      return c == '-' ? node(Op::kNegate, *operand, 0) : *operand;
    }
    return primary(depth);
  }

  Result<std::uint32_t> primary(int depth) {
    char c = peek();
    if (isAsciiDigit(c) || c == '.') return number();
    if (c == '(') {
      ++pos_;
      auto inner = expression(depth + 1);
      if (!inner) return inner;
      if (peek() != ')') return fail(syntaxError("a ')' is missing"));
      ++pos_;
      return inner;
    }
    // Function names are matched before variables, so a label called "sin" cannot be read as a
    // variable. The match is exact, including case.
    if (isNameStart(c)) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
      std::string_view name = text_.substr(start, pos_ - start);
      auto function = std::find(kFunctions.begin(), kFunctions.end(), name);
      if (function != kFunctions.end()) {
        // sin(x)^2 is (sin x)^2; without parentheses the argument is a unary.
        auto argument = peek() == '(' ? primary(depth + 1) : unary(depth + 1);
        if (!argument) return argument;
        Node n;
        n.op = Op::kFunction;
        n.left = *argument;
        n.right = static_cast<std::uint32_t>(function - kFunctions.begin());
        return push(n);
      }
      auto& vars = out_.variables_;
      // A repeated name reuses its first position: "_ + a * _" gives the variables _ and a, and
      // its variable nodes hold 0, 1 and 0.
      auto found = std::find(vars.begin(), vars.end(), name);
      if (found == vars.end()) found = vars.insert(vars.end(), std::string(name));
      Node n;
      n.op = Op::kVariable;
      n.left = static_cast<std::uint32_t>(found - vars.begin());
      return push(n);
    }
    return fail(syntaxError("a number, a name or '(' is missing"));
  }

  Result<std::uint32_t> number() {
    std::size_t start = pos_;
    int points = 0;
    // Takes the whole run of digits and points before judging it, so "1.2.3" is reported as one
    // bad number at its start and not as a number followed by stray text.
    while (pos_ < text_.size() && (isAsciiDigit(text_[pos_]) || text_[pos_] == '.')) {
      if (text_[pos_] == '.') ++points;
      ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (points > 1 || digits == ".") {
      return fail(syntaxError(strCat("'", digits, "' is no number"), start));
    }
    // from_chars takes neither "5." nor ".5" in every library; pad them.
    std::string padded(digits);
    if (padded.front() == '.') padded.insert(padded.begin(), '0');
    if (padded.back() == '.') padded.push_back('0');
    double value = 0;
    auto [ptr, ec] = std::from_chars(padded.data(), padded.data() + padded.size(), value);
    if (ec == std::errc::result_out_of_range) {
      value = HUGE_VAL;
    } else if (ec != std::errc() || ptr != padded.data() + padded.size()) {
      return fail(syntaxError(strCat("'", digits, "' is no number"), start));
    }
    Node n;
    n.op = Op::kNumber;
    n.number = value;
    return push(n);
  }

  // MathSyntaxError, saying what is wrong and where (at `at`, else where reading
  // stopped): the character there, or the end of the expression.
 public:
  Error syntaxError(std::string_view what, std::optional<std::size_t> at = std::nullopt) {
    // where counts from zero and the message from one. A missing operator in "1 2" has where 2 and
    // is reported at position 3.
    const std::size_t where = at.value_or(pos_);
    const std::string found = where < text_.size()
                                  ? strCat("at position ", where + 1, " ('", text_[where], "')")
                                  : std::string("at the end");
    setErrorDetail(strCat("math() cannot read '", text_, "': ", what, " ", found));
    return Error::MathSyntaxError;
  }

 private:
  // Skips white space first, so pos_ stands on the returned character and a caller consumes it
  // with one increment. At the end it gives a zero character, which matches no operator, digit or
  // name and so ends the loops or makes primary report a missing operand.
  char peek() {
    skipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }
  std::uint32_t push(Node n) {
    std::uint32_t below = 0;
    // right is an operand only for the two-sided operators. For a function it holds the function
    // number, so reading it as a node index would give a meaningless height.
    if (n.op != Op::kNumber && n.op != Op::kVariable) {
      below = out_.nodes_[n.left].height;
      if (n.op != Op::kNegate && n.op != Op::kFunction) {
        below = std::max(below, out_.nodes_[n.right].height);
      }
    }
    n.height = below + 1;
    // Only noted here, because building a tall chain does not recurse; parse turns the flag into
    // an error before anything is evaluated. A leaf has height 1 and each further operator in
    // 1+1+1 adds one, so a chain of 2048 ones just fits.
    if (n.height > kMaxHeight) tooTall_ = true;
    out_.nodes_.push_back(n);
    return static_cast<std::uint32_t>(out_.nodes_.size() - 1);
  }
  std::uint32_t node(Op op, std::uint32_t left, std::uint32_t right) {
    Node n;
    n.op = op;
    n.left = left;
    n.right = right;
    return push(n);
  }

  std::string_view text_;
  std::size_t pos_ = 0;

 public:
  bool tooTall_ = false;

 private:
  MathExpression& out_;
};

Result<MathExpression> MathExpression::parse(std::string_view text) {
  MathExpression out;
  Parser parser(text, out);
  auto root = parser.expression(0);
  if (!root) return fail(root.error());
  // atEnd also skips trailing spaces, so the reported position is that of the first character left
  // over.
  if (!parser.atEnd()) return fail(parser.syntaxError("an operator is missing"));
  if (parser.tooTall_) return fail(Error::NestingTooDeep);
  out.root_ = *root;
  return out;
}

std::optional<double> MathExpression::evaluate(
    std::span<const std::optional<double>> values) const {
  bool noResult = false;
  auto result = eval(root_, values, noResult);
  if (noResult || !result) return std::nullopt;
  return result;
}

// Returns a number on every path, which is why the recursive results are dereferenced unchecked. A
// missing variable or a zero divisor sets noResult and yields 0.0 as a filler; the computation
// runs on, and evaluate drops the final value.
std::optional<double> MathExpression::eval(std::uint32_t index,
                                           std::span<const std::optional<double>> values,
                                           bool& noResult) const {
  const Node& n = nodes_[index];
  switch (n.op) {
    case Op::kNumber: return n.number;
    case Op::kVariable:
      if (n.left < values.size() && values[n.left]) return values[n.left];
      noResult = true;
      return 0.0;
    case Op::kNegate: return -*eval(n.left, values, noResult);
    case Op::kFunction: return applyFunction(n.right, *eval(n.left, values, noResult));
    default: break;
  }
  double a = *eval(n.left, values, noResult);
  double b = *eval(n.right, values, noResult);
  switch (n.op) {
    case Op::kAdd: return a + b;
    case Op::kSub: return a - b;
    case Op::kMul: return a * b;
    case Op::kDiv:
      if (b == 0) {
        noResult = true;
        return 0.0;
      }
      return a / b;
    case Op::kMod: {
      if (b == 0) {
        noResult = true;
        return 0.0;
      }
      double r = std::fmod(a, b);
      // fmod keeps the sign of a, so a negative a is shifted by b: -7 % 3 gives -1, then 2. The
      // second fmod matters when nothing remains: -6 % 3 would otherwise end as 3 instead of 0.
      if (a < 0) r = std::fmod(r + b, b);
      return r;
    }
    case Op::kPow: return std::pow(a, b);
    default: return 0.0;
  }
}

}  // namespace korvane::exec
