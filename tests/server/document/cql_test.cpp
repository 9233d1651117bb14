// CQL: the tokens a statement is cut into, GET and UPSERT through the `query`
// operation, and the trace lines at debug level.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_fixture.h"
#include "server/document/cql_execute.h"
#include "server/document/cql_lexer.h"
#include "support/log_capture.h"

namespace korvane::server::document {
namespace {

using testing::DocumentFixture;
using testing::member;

// Checks CQL from single tokens up to statements sent through a connection. `tokens` reads until
// the eof token and prints each tag with its slice in quotes, so a whole cut is compared as one
// string. The CqlTest fixture stores three documents whose AGE is the integer 42, the text "42"
// and the float 42.5, which lets a query show that it matches by kind. Its helpers read a reply in
// three ways: as raw text, as an error code, or as the message of a success.
std::string tokens(std::string_view statement) {
  document::CqlLexer lexer(statement);
  std::string out;
  for (;;) {
    const document::CqlToken token = lexer.next();
    out +=
        std::string(document::cqlTokenTagName(token.tag)) + "'" + std::string(token.slice) + "' ";
    if (token.tag == document::CqlTokenTag::kEof) return out;
  }
}

TEST(CqlLexerTest, CutsStatementsIntoTokens) {
  // The tag does not depend on letter case, while the slice keeps the spelling of the statement.
  // The quotes printed here are added by tokens(); the slice of a text leaves its own out.
  EXPECT_EQ(tokens("GET person WHERE email = 'ann' WITH CHILDREN"),
            "get'GET' identifier'person' where'WHERE' identifier'email' equals'=' "
            "string_literal'ann' with'WITH' children'CHILDREN' eof'' ");
  EXPECT_EQ(tokens("get doc where n = -2.5"),
            "get'get' identifier'doc' where'where' identifier'n' equals'=' number_literal'-2.5' "
            "eof'' ");
  // A colon, an underscore and digits may stand inside an identifier. An empty text is still a
  // token.
  EXPECT_EQ(tokens("a:b_1 '' 'open"),
            "identifier'a:b_1' string_literal'' string_literal'open' eof'' ");
  // The lexer lets both malformed numbers through as number tokens. They are refused when the
  // statement runs, where StatementFaults expects SyntaxError.
  EXPECT_EQ(tokens("- 1.2.3 Upsert"),
            "number_literal'-' number_literal'1.2.3' upsert'Upsert' eof'' ");
  // Neither the semicolon nor the two bytes of a UTF-8 letter gives a token, so only the end is
  // left.
  EXPECT_EQ(tokens(" \t\n;\xc3\xa9 "), "eof'' ");
  document::CqlLexer lexer("x");
  // Takes the only token. The end is then given again on each further call, so a caller may read
  // past it.
  lexer.next();
  EXPECT_EQ(lexer.next().tag, document::CqlTokenTag::kEof);
  EXPECT_EQ(lexer.next().tag, document::CqlTokenTag::kEof);
}

class CqlTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    // Stored first and so numbered 1, which UpsertStoresWithTheDocumentsOwnClass relies on when it
    // names this document by `_id`. The nested address gives the WITH CHILDREN test something to
    // leave out.
    ok(R"({"op":"store","label":"Person","entity":{"AGE":42,"name":"ann","score":2.5,)"
       R"("address":{"city":"Oslo"}}})");
    ok(R"({"op":"store","label":"Person","entity":{"AGE":"42","name":"text age"}})");
    ok(R"({"op":"store","label":"Person","entity":{"AGE":42.5,"name":"float age"}})");
  }
  // The request is built as a JSON value and then written, so quotes, line ends and control bytes
  // in a statement are escaped and need no care in the tests.
  std::string query(std::string_view statement) {
    JsonValue request = JsonValue::object();
    request.put("op", JsonValue::string("query"));
    request.put("query", JsonValue::string(std::string(statement)));
    return send(document::documentJsonText(request));
  }
  // A reply without a text code, such as a success, gives an empty string, and one that is not
  // JSON gives "<bad reply>". Neither can be mistaken for an expected code.
  std::string queryCode(std::string_view statement) {
    auto reply = document::readDocumentJson(query(statement));
    return reply ? member(*reply, "code").isString() ? member(*reply, "code").asString() : ""
                 : "<bad reply>";
  }
  // A failure is recorded with the statement's text and the helper still returns, so a test runs
  // on through its other statements.
  JsonValue queryOk(std::string_view statement) {
    auto reply = document::readDocumentJson(query(statement));
    EXPECT_TRUE(reply && member(*reply, "status").asString() == "ok") << statement;
    return reply ? member(*reply, "message") : JsonValue();
  }
};

TEST_F(CqlTest, GetFindsByValueKind) {
  // Three documents have an AGE that looks much alike, but 42 matches only the integer, '42' the
  // text and 42.5 the float.
  EXPECT_EQ(member(queryOk("get Person where AGE = 42"), "name").asString(), "ann");
  EXPECT_EQ(member(queryOk("GET Person WHERE AGE = '42'"), "name").asString(), "text age");
  // No document is labelled x, and the Person is found all the same: the word after GET must be
  // there but does not narrow the search.
  EXPECT_EQ(member(queryOk("GET x WHERE AGE = 42.5"), "name").asString(), "float age");
  EXPECT_EQ(member(queryOk("GET p WHERE name = 'ann' extra words"), "AGE").asInteger(), 42);
  // An unclosed text runs to the end of the statement.
  EXPECT_EQ(member(queryOk("GET p WHERE name = 'ann"), "AGE").asInteger(), 42);
  // A byte no token starts with is skipped.
  EXPECT_EQ(member(queryOk("GET p WHERE AGE = 42 ;"), "name").asString(), "ann");
}

TEST_F(CqlTest, GetAnswersStubsUnlessWithChildren) {
  const JsonValue shallow = queryOk("GET p WHERE name = 'ann'");
  const JsonValue stub = member(shallow, "address");
  // Without WITH CHILDREN the address is answered as a stub: its city is left out, and a `_key`
  // member is there instead.
  EXPECT_TRUE(member(stub, "city").isNull());
  EXPECT_EQ(member(stub, "_key").asString(), "_id");
  const JsonValue deep = queryOk("GET p WHERE name = 'ann' WITH CHILDREN");
  EXPECT_EQ(member(member(deep, "address"), "city").asString(), "Oslo");
}

TEST_F(CqlTest, StatementFaults) {
  struct Case {
    const char* statement;
    const char* code;
  };
  // WITH must be followed by CHILDREN, although other words after the value are let through in
  // GetFindsByValueKind. What follows UPSERT must be one whole JSON document with nothing behind
  // it; 5 is valid JSON but not an object, hence the different code.
  const Case cases[] = {
      {"", "EmptyQuery"},
      {" \t\r\n ", "EmptyQuery"},
      {"DELETE x", "SyntaxError"},
      {"GET p WHERE a = 1 WITH", "SyntaxError"},
      {"GET p WHERE a = 1 WITH x", "SyntaxError"},
      {"GET p WHERE a = 1.2.3", "SyntaxError"},
      {"GET p WHERE a = -", "SyntaxError"},
      {"GET p WHERE a = b", "SyntaxError"},
      {"GET WHERE a = 1", "SyntaxError"},
      {"GET p a = 1", "SyntaxError"},
      {"GET p WHERE 'a' = 1", "SyntaxError"},
      {"GET p WHERE a 1", "SyntaxError"},
      {"GET p WHERE name = 'nobody'", "VertexNotFound"},
      {"UPSERT", "InvalidJson"},
      {"UPSERT {\"a\":", "InvalidJson"},
      {"UPSERT {\"a\":1} trailing", "InvalidJson"},
      {"UPSERT 5", "InvalidEntity"},
  };
  for (const Case& c : cases) EXPECT_EQ(queryCode(c.statement), c.code) << c.statement;
  // A request without a `query` member is told apart from one whose statement is empty.
  EXPECT_EQ(code(R"({"op":"query"})"), "MissingQuery");
}

TEST_F(CqlTest, UpsertStoresWithTheDocumentsOwnClass) {
  // Taken after SetUp has stored its documents, so the difference counts the two upserts alone.
  const std::uint64_t before = vertexCount();
  EXPECT_EQ(query(R"(UPSERT {"_class":"Person","name":"bob"})"), R"({"status":"ok","message":{}})");
  EXPECT_EQ(query("upsert\n\t{\"name\":\"plain\"}"), R"({"status":"ok","message":{}})");
  EXPECT_EQ(vertexCount(), before + 2);
  const JsonValue bob = queryOk("GET Person WHERE name = 'bob'");
  EXPECT_EQ(member(bob, "_label").asString(), "Person");
  // A document that names no class gets the label "vertex".
  EXPECT_EQ(member(queryOk("GET x WHERE name = 'plain'"), "_label").asString(), "vertex");
  // A second statement on the same connection right after: nothing was left open.
  EXPECT_EQ(query(R"(UPSERT {"_label":"Person","_id":1,"name":"renamed"})"),
            R"({"status":"ok","message":{}})");
  // The upsert named the stored document by label and id and gave no AGE. That 42 is still there
  // shows that members left out of an upsert are kept.
  EXPECT_EQ(member(queryOk("GET x WHERE name = 'renamed'"), "AGE").asInteger(), 42);
}

TEST_F(CqlTest, TokensAreTracedAtDebugLevelOnly) {
  {
    // The block ends this capture before the info-level one below begins.
    korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kDebug);
    query("GET p WHERE name = 'ann' ;");
    const std::vector<std::string> expected = {
        "[debug] (service): [CQL] Token: tag=get, slice='GET'",
        "[debug] (service): [CQL] Token: tag=identifier, slice='p'",
        "[debug] (service): [CQL] Token: tag=where, slice='WHERE'",
        "[debug] (service): [CQL] Token: tag=identifier, slice='name'",
        "[debug] (service): [CQL] Token: tag=equals, slice='='",
        "[debug] (service): [CQL] Token: tag=string_literal, slice='ann'",
        "[debug] (service): [CQL] Token: tag=eof, slice=''",
    };
    std::vector<std::string> traced;
    for (const std::string& line : logs.lines()) {
      if (line.find("[CQL] Token") != std::string::npos) traced.push_back(line);
    }
    // The order is compared too. Each token is traced once, although the statement is read twice,
    // as the count of the unrecognized byte shows.
    EXPECT_EQ(traced, expected);
    // Reported by the trace pass, and again when the run reads past the value.
    EXPECT_EQ(logs.count("[debug] (service): [CQL] Unrecognized character: 0x3b (';') at index 25"),
              2u);
    // Indexes count bytes from 0: `a` is at 12, `1` at 16 and the control byte at 18. It is logged
    // as a space between the quotes, with its value in hex.
    query("GET p WHERE a = 1 \x01");
    EXPECT_EQ(logs.count("[CQL] Unrecognized character: 0x1 (' ') at index 18"), 2u);
  }
  korvane::testing::LogCapture quiet(log::Style::kBracket, log::Level::kInfo);
  query("GET p WHERE name = 'ann'");
  EXPECT_EQ(quiet.count("[CQL]"), 0u);
}

TEST_F(CqlTest, OnlyUpsertCountsAsAWrite) {
  // Leading blanks and letter case do not matter. The quoted form below is a text token and not
  // the keyword, so it does not count as a write.
  EXPECT_TRUE(document::cqlStatementWrites("  upsert {}"));
  EXPECT_FALSE(document::cqlStatementWrites("GET p WHERE a = 1"));
  EXPECT_FALSE(document::cqlStatementWrites("'upsert'"));
  EXPECT_FALSE(document::cqlStatementWrites(""));
}

}  // namespace
}  // namespace korvane::server::document
