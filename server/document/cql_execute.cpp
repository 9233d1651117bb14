/*
 * Runs a statement by trimming it, reading its first token and branching on it. A GET is parsed
 * completely before the database is touched, then looked up and turned into a document; an UPSERT
 * hands the raw text behind its keyword to the JSON reader and stores the result. Parsed names and
 * tokens are views into the statement, which must therefore outlive the call.
 */
#include "server/document/cql_execute.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/log.h"
#include "server/document/cql_lexer.h"
#include "server/document/document_access.h"
#include "server/document/document_form.h"
#include "server/document/document_store.h"

namespace korvane::server::document {

namespace {

constexpr std::string_view kScope = "service";

std::string_view trimStatement(std::string_view text) {
  // The explicit length 5 brings the NUL into the set; without it the text would end before that
  // character.
  constexpr std::string_view kTrimmed(" \n\r\t\0", 5);
  const std::size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kTrimmed);
  // For " GET x\n" first is 1 and last is 5, which gives the 5 characters "GET x".
  return text.substr(first, last - first + 1);
}

// Uses a lexer of its own, so tracing does not move the one that executes. It runs through the
// whole text, including JSON that an UPSERT never reads as tokens.
void traceTokens(std::string_view statement) {
  CqlLexer lexer(statement, true);
  for (;;) {
    const CqlToken token = lexer.next();
    log::debug(kScope, "[CQL] Token: tag=", cqlTokenTagName(token.tag), ", slice='", token.slice,
               "'");
    if (token.tag == CqlTokenTag::kEof) return;
  }
}

// Each attempt counts only if it consumes the entire text. "42" becomes an integer; "4.5" stops
// the integer parser at the dot and becomes a float; 9223372036854775808 is one too large for 64
// bits and becomes a float as well. "-" and "1.2.3" fail both ways and give nothing.
std::optional<storage::PropertyValue> numberValue(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::int64_t integer = 0;
  auto [integerEnd, integerError] = std::from_chars(begin, end, integer);
  if (integerError == std::errc() && integerEnd == end) {
    return storage::PropertyValue::ofInteger(integer);
  }
  double real = 0;
  auto [realEnd, realError] = std::from_chars(begin, end, real);
  if (realError == std::errc() && realEnd == end) return storage::PropertyValue::ofFloat(real);
  return std::nullopt;
}

// `property` points into the statement, while a string in `value` is a copy.
struct GetStatement {
  std::string_view property;
  storage::PropertyValue value;
  bool deep = false;
};

// Expects the lexer just behind GET. Every next() consumes a token, so the order of the checks is
// the grammar itself.
Result<GetStatement> parseGet(CqlLexer& lexer) {
  if (!isCqlName(lexer.next().tag)) return fail(Error::SyntaxError);
  if (lexer.next().tag != CqlTokenTag::kWhere) return fail(Error::SyntaxError);
  const CqlToken property = lexer.next();
  if (!isCqlName(property.tag)) return fail(Error::SyntaxError);
  if (lexer.next().tag != CqlTokenTag::kEquals) return fail(Error::SyntaxError);
  GetStatement get;
  get.property = property.slice;
  const CqlToken value = lexer.next();
  if (value.tag == CqlTokenTag::kStringLiteral) {
    get.value = storage::PropertyValue::ofString(std::string(value.slice));
  } else if (value.tag == CqlTokenTag::kNumberLiteral) {
    auto number = numberValue(value.slice);
    if (!number) return fail(Error::SyntaxError);
    get.value = std::move(*number);
  } else {
    return fail(Error::SyntaxError);
  }
  if (lexer.next().tag == CqlTokenTag::kWith) {
    if (lexer.next().tag != CqlTokenTag::kChildren) return fail(Error::SyntaxError);
    get.deep = true;
  }
  return get;
}

Result<JsonValue> runGet(storage::Service& service, const GetStatement& get) {
  // `read` has to live until the document is built, since the vertex that was found is read
  // further through the same transaction.
  auto read = DocumentRead::begin(service);
  if (!read) return fail(read.error());
  auto found =
      read->graph().findVertexByKey(read->txn(), get.property, get.value, read->deadline());
  if (!found) return fail(found.error());
  if (!*found) return fail(Error::VertexNotFound);
  return buildDocument(DocumentGraph{read->graph(), read->txn()}, **found, get.deep);
}

Result<JsonValue> runUpsert(storage::Service& service, std::string_view document) {
  // With nothing but blanks the search gives npos; the minimum turns that into the full length,
  // leaving an empty text for the JSON reader.
  document.remove_prefix(std::min(document.find_first_not_of(" \t\n\r"), document.size()));
  auto value = readDocumentJson(document);
  if (!value) {
    // Excessive nesting keeps its own error; every other reading error is reported as InvalidJson.
    return fail(value.error() == Error::NestingTooDeep ? Error::NestingTooDeep
                                                       : Error::InvalidJson);
  }
  auto stored = storeDocument(service, true, std::nullopt, *value);
  if (!stored) return fail(stored.error());
  return JsonValue::object();
}

}  // namespace

Result<JsonValue> executeCql(storage::Service& service, std::string_view statement) {
  statement = trimStatement(statement);
  const bool debugging = log::enabled(log::Level::kDebug);
  if (debugging) traceTokens(statement);

  CqlLexer lexer(statement, debugging);
  const CqlToken first = lexer.next();
  switch (first.tag) {
    case CqlTokenTag::kEof: return fail(Error::EmptyQuery);
    // position() counts from the start of the trimmed statement, the same text substr cuts. For
    // "UPSERT {}" it is 6, leaving " {}".
    case CqlTokenTag::kUpsert: return runUpsert(service, statement.substr(lexer.position()));
    case CqlTokenTag::kGet: {
      auto get = parseGet(lexer);
      if (!get) return fail(get.error());
      return runGet(service, *get);
    }
    default: return fail(Error::SyntaxError);
  }
}

// Trims and lexes exactly as executeCql does, so both agree on what an UPSERT is. Only the first
// token is read and nothing is executed.
bool cqlStatementWrites(std::string_view statement) {
  return CqlLexer(trimStatement(statement)).next().tag == CqlTokenTag::kUpsert;
}

}  // namespace korvane::server::document
