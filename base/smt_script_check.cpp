#include "base/smt_script_check.h"

#include <algorithm>
#include <array>
#include <expected>
#include <utility>

#include "base/ascii_digit.h"

namespace korvane {

namespace {

constexpr std::size_t kShownNameLimit = 64;

enum class TokenKind { kOpen, kClose, kSymbol, kQuotedSymbol, kKeyword, kString, kNumber, kEnd };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // A symbol's or keyword's name (without the colon), a quoted symbol's or string's
  // content as written, a number's digits.
  std::string_view text;
  std::size_t line = 1;
};

using Read = std::expected<Token, SmtScriptRefusal>;

std::unexpected<SmtScriptRefusal> refuse(Error error, std::size_t line, std::string what) {
  return std::unexpected(SmtScriptRefusal{error, line, std::move(what)});
}

std::unexpected<SmtScriptRefusal> malformed(std::size_t line, std::string what) {
  return refuse(Error::Z3ScriptMalformed, line, std::move(what));
}

bool isSymbolChar(char c) {
  static constexpr std::string_view kOthers = "~!@$%^&*_-+=<>.?/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) ||
         kOthers.find(c) != std::string_view::npos;
}

// Where the solver ends a token whatever it holds. Any other character after a token
// would be split off by it as the start of another (':' of a keyword, '#' of a
// literal) or refused: either way the two readings part, so it is refused here.
bool isDelimiter(char c) {
  static constexpr std::string_view kDelimiters = " \t\r\n()\"|;";
  return kDelimiters.find(c) != std::string_view::npos;
}

// 12 or 1.50: a solver reads digits followed by letters as two tokens.
bool isNumber(std::string_view text) {
  const std::size_t dot = text.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), isAsciiDigit);
  };
  if (dot == std::string_view::npos) return digits(text);
  return digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

// #b0101 or #x1F.
bool isBitLiteral(std::string_view text) {
  if (text.size() < 2) return false;
  const std::string_view digits = text.substr(1);
  if (text[0] == 'b') {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0' || c == '1'; });
  }
  if (text[0] == 'x') {
    return std::all_of(digits.begin(), digits.end(), [](char c) {
      return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
  }
  return false;
}

// The name as compared: lower case, '_' as '-'.
std::string canonical(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

std::string shown(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, kShownNameLimit)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (name.size() > kShownNameLimit) out += "...";
  return out;
}

// Splits the script into tokens where the solver does.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Read next() {
    if (auto skipped = skipBlanks(); !skipped) return std::unexpected(skipped.error());
    if (pos_ >= text_.size()) return Token{TokenKind::kEnd, {}, line_};
    const char c = text_[pos_];
    switch (c) {
      case '(': ++pos_; return Token{TokenKind::kOpen, {}, line_};
      case ')': ++pos_; return Token{TokenKind::kClose, {}, line_};
      case '"': return readString();
      case '|': return readQuotedSymbol();
      case ':': {
        ++pos_;
        const std::string_view name = readRun();
        if (name.empty()) return malformed(line_, "a ':' without a keyword name");
        return ended(Token{TokenKind::kKeyword, name, line_});
      }
      case '#': {
        ++pos_;
        const std::string_view literal = readRun();
        if (!isBitLiteral(literal))
          return malformed(line_, "a '#' that starts no #b or #x literal");
        return ended(Token{TokenKind::kNumber, literal, line_});
      }
      default: break;
    }
    if (!isSymbolChar(c)) return malformed(line_, "a character the solver does not read here");
    const std::string_view run = readRun();
    const bool signedNumber = run.size() > 1 && run[0] == '-' && isAsciiDigit(run[1]);
    if (isAsciiDigit(run[0]) || signedNumber) {
      if (!isNumber(signedNumber ? run.substr(1) : run)) {
        return malformed(line_, "a number run into other characters");
      }
      return ended(Token{TokenKind::kNumber, run, line_});
    }
    return ended(Token{TokenKind::kSymbol, run, line_});
  }

 private:
  std::expected<void, SmtScriptRefusal> skipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c == ';') {
        // A comment ends at a line feed. A solver that also ended it at a lone carriage
        // return would read the rest of that line as commands.
        while (pos_ < text_.size() && text_[pos_] != '\n') {
          if (text_[pos_] == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n')) {
            return malformed(line_, "a carriage return inside a comment");
          }
          ++pos_;
        }
        continue;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return {};
      }
      ++pos_;
    }
    return {};
  }

  std::string_view readRun() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isSymbolChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  Read ended(Token token) const {
    if (pos_ < text_.size() && !isDelimiter(text_[pos_])) {
      return malformed(line_, "a character the solver does not read here");
    }
    return token;
  }

  // Only a doubled quote stands for a quote. Some solvers also read \" as one, so a
  // backslash before a quote would end the string in one reading and not the other.
  Read readString() {
    const std::size_t line = line_;
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          pos_ += 2;
          continue;
        }
        return Token{TokenKind::kString, text_.substr(start, pos_++ - start), line};
      }
      if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
        return malformed(line_, "a backslash before a quote in a string");
      }
      if (c == '\n') ++line_;
      ++pos_;
    }
    return malformed(line, "a string that does not end");
  }

  // The solver reads \| inside a quoted symbol as part of it, the standard as its
  // end; a backslash is refused so that both readings agree.
  Read readQuotedSymbol() {
    const std::size_t line = line_;
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '|')
        return Token{TokenKind::kQuotedSymbol, text_.substr(start, pos_++ - start), line};
      if (c == '\\') return malformed(line_, "a backslash in a quoted symbol");
      if (c == '\n') ++line_;
      ++pos_;
    }
    return malformed(line, "a quoted symbol that does not end");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

enum class Shape { kTerms, kEcho, kSetOption, kSetInfo, kGetInfo };

struct CommandRule {
  std::string_view name;
  Shape shape;
};

constexpr std::array<CommandRule, 30> kCommands = {{
    {"assert", Shape::kTerms},
    {"check-sat", Shape::kTerms},
    {"check-sat-assuming", Shape::kTerms},
    {"declare-const", Shape::kTerms},
    {"declare-datatype", Shape::kTerms},
    {"declare-datatypes", Shape::kTerms},
    {"declare-fun", Shape::kTerms},
    {"declare-sort", Shape::kTerms},
    {"define-const", Shape::kTerms},
    {"define-fun", Shape::kTerms},
    {"define-fun-rec", Shape::kTerms},
    {"define-funs-rec", Shape::kTerms},
    {"define-sort", Shape::kTerms},
    {"echo", Shape::kEcho},
    {"exit", Shape::kTerms},
    {"get-assertions", Shape::kTerms},
    {"get-assignment", Shape::kTerms},
    {"get-info", Shape::kGetInfo},
    {"get-model", Shape::kTerms},
    {"get-proof", Shape::kTerms},
    {"get-unsat-assumptions", Shape::kTerms},
    {"get-unsat-core", Shape::kTerms},
    {"get-value", Shape::kTerms},
    {"pop", Shape::kTerms},
    {"push", Shape::kTerms},
    {"reset", Shape::kTerms},
    {"reset-assertions", Shape::kTerms},
    {"set-info", Shape::kSetInfo},
    {"set-logic", Shape::kTerms},
    {"set-option", Shape::kSetOption},
}};

// Options that switch what is answered or how, and name no file or channel.
constexpr std::array<std::string_view, 10> kOptions = {
    "print-success",  "produce-assertions",        "produce-assignments", "produce-models",
    "produce-proofs", "produce-unsat-assumptions", "produce-unsat-cores", "global-declarations",
    "random-seed",    "smtlib2-compliant",
};

constexpr std::array<std::string_view, 6> kInfoAttributes = {"status",  "smt-lib-version", "source",
                                                             "license", "category",        "notes"};

constexpr std::array<std::string_view, 7> kInfoKeys = {
    "all-statistics", "assertion-stack-levels", "authors", "error-behavior",
    "name",           "reason-unknown",         "version"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isSymbol(const Token& token) {
  return token.kind == TokenKind::kSymbol || token.kind == TokenKind::kQuotedSymbol;
}

bool isAtom(const Token& token) {
  return token.kind == TokenKind::kSymbol || token.kind == TokenKind::kQuotedSymbol ||
         token.kind == TokenKind::kString || token.kind == TokenKind::kNumber;
}

bool isWholeNumber(const Token& token) {
  return token.kind == TokenKind::kNumber && isNumber(token.text) &&
         token.text.find('.') == std::string_view::npos;
}

bool optionValueAllowed(const Token& value) {
  if (isWholeNumber(value)) return true;
  if (!isSymbol(value)) return false;
  const std::string name = canonical(value.text);
  return name == "true" || name == "false";
}

bool infoValueAllowed(std::string_view attribute, const Token& value) {
  if (attribute == "status") {
    if (!isSymbol(value)) return false;
    const std::string name = canonical(value.text);
    return name == "sat" || name == "unsat" || name == "unknown";
  }
  if (attribute == "smt-lib-version")
    return value.kind == TokenKind::kNumber && isNumber(value.text);
  return isAtom(value);
}

// A command's arguments as the checks need them: the first few atoms (a list stands
// as an open token), how many there were, and the first bare keyword.
struct Arguments {
  std::array<Token, 3> first{};
  std::size_t count = 0;
  std::optional<Token> keyword;
};

// Reads up to and including the command's closing parenthesis.
std::expected<Arguments, SmtScriptRefusal> readArguments(Reader& reader, std::size_t line,
                                                         std::string_view command) {
  Arguments arguments;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd) {
      return malformed(line, "(" + shown(command) + " is not closed");
    }
    if (token->kind == TokenKind::kClose) return arguments;
    if (arguments.count < arguments.first.size()) arguments.first[arguments.count] = *token;
    ++arguments.count;
    if (token->kind == TokenKind::kKeyword && !arguments.keyword) arguments.keyword = *token;
    if (token->kind != TokenKind::kOpen) continue;
    // A list, skipped over whole. The command's own parentheses are the first level.
    int depth = 2;
    while (depth > 1) {
      auto inner = reader.next();
      if (!inner) return std::unexpected(inner.error());
      if (inner->kind == TokenKind::kOpen && ++depth > kSmtScriptDepthLimit) {
        return refuse(Error::NestingTooDeep, inner->line, "lists nested too deep");
      }
      if (inner->kind == TokenKind::kClose) --depth;
      if (inner->kind == TokenKind::kEnd) {
        return malformed(line, "(" + shown(command) + " is not closed");
      }
    }
  }
}

std::optional<SmtScriptRefusal> checkCommand(Reader& reader, std::size_t line) {
  auto head = reader.next();
  if (!head) return head.error();
  if (!isSymbol(*head))
    return malformed(line, "a command that does not start with its name").error();
  const std::string name = canonical(head->text);
  const auto rule = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&](const CommandRule& r) { return r.name == name; });
  if (rule == kCommands.end())
    return SmtScriptRefusal{Error::Z3CommandNotAllowed, line, shown(name)};
  auto arguments = readArguments(reader, line, name);
  if (!arguments) return arguments.error();
  const Token& first = arguments->first[0];
  const Token& second = arguments->first[1];
  switch (rule->shape) {
    case Shape::kTerms:
      if (arguments->keyword) {
        return SmtScriptRefusal{Error::Z3CommandNotAllowed, line,
                                name + " with :" + shown(canonical(arguments->keyword->text))};
      }
      return std::nullopt;
    case Shape::kEcho:
      if (arguments->count == 1 && first.kind == TokenKind::kString) return std::nullopt;
      return SmtScriptRefusal{Error::Z3CommandNotAllowed, line,
                              "echo with anything but one string"};
    case Shape::kSetOption:
    case Shape::kSetInfo:
    case Shape::kGetInfo: break;
  }
  if (first.kind != TokenKind::kKeyword) {
    return SmtScriptRefusal{Error::Z3OptionNotAllowed, line, name + " without a keyword"};
  }
  const std::string key = canonical(first.text);
  const std::string what = name + " :" + shown(key);
  bool allowed = false;
  if (rule->shape == Shape::kSetOption) {
    allowed = listed(kOptions, key) && arguments->count == 2 && optionValueAllowed(second);
  } else if (rule->shape == Shape::kSetInfo) {
    allowed =
        listed(kInfoAttributes, key) && arguments->count == 2 && infoValueAllowed(key, second);
  } else {
    allowed = listed(kInfoKeys, key) && arguments->count == 1;
  }
  if (allowed) return std::nullopt;
  return SmtScriptRefusal{Error::Z3OptionNotAllowed, line, what};
}

}  // namespace

std::optional<SmtScriptRefusal> checkSmtScript(std::string_view script) {
  if (const std::size_t nul = script.find('\0'); nul != std::string_view::npos) {
    const auto line =
        static_cast<std::size_t>(std::count(script.begin(), script.begin() + nul, '\n'));
    return SmtScriptRefusal{Error::Z3ScriptContainsNulByte, line + 1, "a NUL byte"};
  }
  Reader reader(script);
  for (;;) {
    auto token = reader.next();
    if (!token) return token.error();
    if (token->kind == TokenKind::kEnd) return std::nullopt;
    if (token->kind != TokenKind::kOpen) {
      return malformed(token->line, token->kind == TokenKind::kClose ? "a ')' that closes nothing"
                                                                     : "text outside a command")
          .error();
    }
    if (auto refused = checkCommand(reader, token->line)) return refused;
  }
}

}  // namespace korvane
