#include "mcp/memory/quoting.h"

#include "mcp/memory/text_codes.h"

namespace korvane::mcp::memory {

namespace {

bool holds(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

std::string between(char quote, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  out += text;
  out += quote;
  return out;
}

constexpr std::string_view kEncodedMark = "%%";

bool bothQuotes(std::string_view text) { return holds(text, '\'') && holds(text, '"'); }

// The literal of a text that is known to be stored as it is.
std::string literal(std::string_view stored, access::LiteralSyntax syntax) {
  if (syntax == access::LiteralSyntax::kBackslashEscapes) {
    std::string out;
    out.reserve(stored.size() + 2);
    out += '\'';
    for (const char c : stored) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    out += '\'';
    return out;
  }
  return between(holds(stored, '\'') ? '"' : '\'', stored);
}

}  // namespace

bool storedEncoded(std::string_view text) {
  return bothQuotes(text) || text.starts_with(kEncodedMark);
}

std::string storedText(std::string_view text) {
  if (!storedEncoded(text)) return std::string(text);
  std::string out(kEncodedMark);
  out += percentEncode(text);
  return out;
}

bool encodedForm(std::string_view stored) { return stored.starts_with(kEncodedMark); }

std::string textFromStored(std::string_view stored) {
  if (!encodedForm(stored)) return std::string(stored);
  return percentDecode(stored.substr(kEncodedMark.size()));
}

std::string quoteGremlinString(std::string_view text) {
  return quoteGremlinString(text, access::engineLiteralSyntax());
}

std::string quoteGremlinString(std::string_view text, access::LiteralSyntax syntax) {
  return literal(storedText(text), syntax);
}

std::string quoteSearchText(std::string_view text) {
  const access::LiteralSyntax syntax = access::engineLiteralSyntax();
  return bothQuotes(text) ? literal(percentEncode(text), syntax) : literal(text, syntax);
}

std::vector<std::string> storedNameSearchLiterals(std::string_view text) {
  const access::LiteralSyntax syntax = access::engineLiteralSyntax();
  std::vector<std::string> literals;
  if (!bothQuotes(text)) literals.push_back(literal(text, syntax));
  const std::string encoded = percentEncode(text);
  if (encoded != text) literals.push_back(literal(encoded, syntax));
  return literals;
}

std::string singleQuote(std::string_view text) { return between('\'', text); }

std::string percentQuote(std::string_view text) { return singleQuote(percentEncode(text)); }

}  // namespace korvane::mcp::memory
