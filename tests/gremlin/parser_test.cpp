/*
 * Turns Gremlin text into tokens, values and steps and compares the results with expected ones.
 * The lexer cuts a script into tokens, and the parser builds a Bytecode of named steps with their
 * arguments, or returns an Error that says why it could not. Most accepting tests go through the
 * parseOk and parseArg helpers, while refused scripts go straight to parseGremlin so that the
 * exact Error can be compared. The count behind scriptsParsed() is shared by the whole process, so
 * it is read only as a difference. The last test carries whatever parses on through normalisation,
 * classification, formatting and binary writing.
 */
#include "engine/gremlin/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/gremlin/lexer.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/step_classifiers.h"
#include "engine/values/bytecode_format.h"
#include "engine/values/nesting.h"
#include "query/query_test_util.h"
#include "wire/binary_value.h"

namespace korvane::gremlin {
namespace {

using query::testing::i32;
using query::testing::parseArg;
using query::testing::parseOk;
using query::testing::pred;
using query::testing::stepNames;
using query::testing::str;

TEST(LexerTest, TokenKindsAndTexts) {
  // The input packs the edge cases together. Each kind of quote may hold the other, and 12.5.3
  // splits into 12.5, a dot and 3, since a number takes one fraction. The two bytes of an accented
  // letter come out as two invalid tokens. A minus joins a number only when a digit follows, so -7
  // is one token but -x is two.
  Lexer lexer(" g.V('a b', \"x'y\") 12.5.3 _id9 [ ] : ; \xC3\xA9 -x -7");
  std::vector<std::pair<TokenKind, std::string>> got;
  for (Token t = lexer.nextToken(); t.kind != TokenKind::kEof; t = lexer.nextToken()) {
    got.emplace_back(t.kind, std::string(t.text));
  }
  std::vector<std::pair<TokenKind, std::string>> want = {
      {TokenKind::kIdentifier, "g"},      {TokenKind::kDot, "."},
      {TokenKind::kIdentifier, "V"},      {TokenKind::kOpenParen, "("},
      {TokenKind::kStringLiteral, "a b"}, {TokenKind::kComma, ","},
      {TokenKind::kStringLiteral, "x'y"}, {TokenKind::kCloseParen, ")"},
      {TokenKind::kNumber, "12.5"},       {TokenKind::kDot, "."},
      {TokenKind::kNumber, "3"},          {TokenKind::kIdentifier, "_id9"},
      {TokenKind::kOpenBracket, "["},     {TokenKind::kCloseBracket, "]"},
      {TokenKind::kColon, ":"},           {TokenKind::kInvalid, ";"},
      {TokenKind::kInvalid, "\xC3"},      {TokenKind::kInvalid, "\xA9"},
      {TokenKind::kInvalid, "-"},         {TokenKind::kIdentifier, "x"},
      {TokenKind::kNumber, "-7"},
  };
  EXPECT_EQ(got, want);
  // The end stays the end.
  EXPECT_EQ(lexer.nextToken().kind, TokenKind::kEof);
  EXPECT_EQ(lexer.nextToken().kind, TokenKind::kEof);
}

TEST(LexerTest, UnterminatedStringRunsToTheEnd) {
  Lexer lexer("'abc");
  Token t = lexer.nextToken();
  // The lexer does not report the missing quote: the token looks like any other string literal.
  // The error comes later, from the parser, which gives UnexpectedToken for scripts such as
  // g.V('abc.
  EXPECT_EQ(t.kind, TokenKind::kStringLiteral);
  EXPECT_EQ(t.text, "abc");
  EXPECT_EQ(lexer.nextToken().kind, TokenKind::kEof);
}

TEST(LexerTest, KindNamesAsLogLinesShowThem) {
  EXPECT_EQ(tokenKindName(TokenKind::kStringLiteral), "string_literal");
  EXPECT_EQ(tokenKindName(TokenKind::kInvalid), "invalid");
  EXPECT_EQ(tokenKindName(TokenKind::kEof), "eof");
}

TEST(ParserTest, StepsAndArguments) {
  values::Bytecode bc = parseOk("g.V().has('name','ann').out('likes')");
  // The leading g is not a step and is not recorded as a source either, so index 0 is V.
  ASSERT_EQ(stepNames(bc.steps), (std::vector<std::string>{"V", "has", "out"}));
  EXPECT_TRUE(bc.steps[0].args.empty());
  EXPECT_EQ(bc.steps[1].args, (std::vector<values::GremlinValue>{str("name"), str("ann")}));
  EXPECT_EQ(bc.steps[2].args, (std::vector<values::GremlinValue>{str("likes")}));
  EXPECT_TRUE(bc.sources.empty());
  // Parsed steps carry only name and arguments.
  EXPECT_EQ(bc.steps[2].childSteps, nullptr);
  EXPECT_FALSE(bc.steps[2].untilAttached);
}

// Scripts the grammar forgives, and what they give.
TEST(ParserTest, ForgivingShapes) {
  // One semicolon may close a finished script, although the lexer calls it an invalid token.
  // Without a completed call before it, as in g; or g.V; it is refused with UnexpectedCharacter.
  EXPECT_EQ(stepNames(parseOk("g.V().count();").steps), (std::vector<std::string>{"V", "count"}));
  // true and false are booleans only as arguments.
  EXPECT_EQ(stepNames(parseOk("g.true()").steps), (std::vector<std::string>{"true"}));
  EXPECT_EQ(parseArg("true"), values::GremlinValue::ofBool(true));
  EXPECT_EQ(parseArg("false"), values::GremlinValue::ofBool(false));
}

TEST(ParserTest, Numbers) {
  // An integer takes the narrowest kind that holds it: 2147483647 is the last int, and one more
  // makes it a long.
  EXPECT_EQ(parseArg("2147483647"), i32(2147483647));
  EXPECT_EQ(parseArg("2147483648"), values::GremlinValue::ofLong(2147483648LL));
  EXPECT_EQ(parseArg("9223372036854775807"), values::GremlinValue::ofLong(9223372036854775807LL));
  EXPECT_EQ(parseArg("1.5"), values::GremlinValue::ofDouble(1.5));
  EXPECT_EQ(parseArg("0.1"), values::GremlinValue::ofDouble(0.1));
  // Negative literals are ordinary Gremlin.
  EXPECT_EQ(parseOk("g.V(-1)").steps[0].args, (std::vector<values::GremlinValue>{i32(-1)}));
  EXPECT_EQ(parseOk("g.V().has('x', -5)").steps[1].args,
            (std::vector<values::GremlinValue>{str("x"), i32(-5)}));
  // The sign counts before the kind is chosen: 2147483648 alone is a long, yet with its minus it
  // still fits an int. The expected value is written as -2147483647 - 1 because C++ has no
  // negative literals, and 2147483648 by itself is too big for an int.
  EXPECT_EQ(parseArg("-2147483648"), i32(-2147483647 - 1));
  EXPECT_EQ(parseArg("-2147483649"), values::GremlinValue::ofLong(-2147483649LL));
  // The lowest long has a magnitude one above the highest, so reading the digits as a positive
  // long and negating afterwards would overflow here.
  EXPECT_EQ(parseArg("-9223372036854775808"), values::GremlinValue::ofLong(INT64_MIN));
  EXPECT_EQ(parseArg("-2.25"), values::GremlinValue::ofDouble(-2.25));
}

// Plain decimal integers take a shorter road than other numbers; at its edges
// (leading zeros, signs, the number of digits, the int and long bounds) they read
// as every number does.
TEST(ParserTest, PlainIntegersReadAsEveryNumberDoes) {
  // A leading zero means octal, so 010 is 8 and -010 is -8. Underscores between digits are
  // dropped, and an L makes even a small number a long. The rows of eighteen and nineteen digits
  // straddle a bound that matters: any eighteen digits fit a long, but nineteen may not.
  const std::pair<const char*, values::GremlinValue> cases[] = {
      {"0", i32(0)},
      {"-0", i32(0)},
      {"7", i32(7)},
      {"010", i32(8)},
      {"-010", i32(-8)},
      {"2147483647", i32(2147483647)},
      {"2147483648", values::GremlinValue::ofLong(2147483648LL)},
      {"-2147483648", i32(-2147483647 - 1)},
      {"-2147483649", values::GremlinValue::ofLong(-2147483649LL)},
      {"281474976710657", values::GremlinValue::ofLong(281474976710657LL)},
      {"999999999999999999", values::GremlinValue::ofLong(999999999999999999LL)},
      {"-999999999999999999", values::GremlinValue::ofLong(-999999999999999999LL)},
      {"1000000000000000000", values::GremlinValue::ofLong(1000000000000000000LL)},
      {"9223372036854775807", values::GremlinValue::ofLong(INT64_MAX)},
      {"+5", i32(5)},
      {"1_000", i32(1000)},
      {"5L", values::GremlinValue::ofLong(5)},
  };
  for (const auto& [text, value] : cases) {
    auto read = parseNumberLiteral(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, value) << text;
    // The kind is checked on its own, so an int 5 read where 5L asks for a long fails here,
    // whatever equality makes of numbers of different kinds.
    EXPECT_EQ(read->kind(), value.kind()) << text;
  }
  // The first is one above the highest long and has no minus to bring it back into range. The
  // second has no digits at all, and in 08 the zero announces octal, where 8 is not a digit.
  for (const auto& [text, error] :
       {std::pair{"9223372036854775808", Error::Overflow},
        std::pair{"-", Error::UnexpectedCharacter}, std::pair{"08", Error::UnexpectedCharacter}}) {
    auto read = parseNumberLiteral(text);
    // ASSERT rather than EXPECT, because error() has a meaning only when the parse failed; a
    // literal that reads by mistake must stop the test before that call.
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

// Scripts parsed on many threads at once are each counted once.
TEST(ParserTest, ParsesOnManyThreadsAreAllCounted) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // Other tests in the same process parse scripts too, so the count is taken before the threads
  // start and subtracted afterwards.
  const std::uint64_t before = scriptsParsed();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(parseGremlin("g.V(1).out('knows')"));
    });
  }
  // Every thread must be joined before the count is read again, or parses still under way would be
  // missing. The difference must then be exactly 8 * 200 = 1600; a lost update between threads
  // would show as a smaller number.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(scriptsParsed() - before, std::uint64_t{kThreads * kEach});
}

TEST(ParserTest, StringsReadTheirEscapes) {
  EXPECT_EQ(parseArg("'it\"s'"), str("it\"s"));
  EXPECT_EQ(parseArg("''"), str(""));
  EXPECT_EQ(parseArg("'\xC3\xA9t\xC3\xA9'"), str("\xC3\xA9t\xC3\xA9"));
  // The left side is doubly escaped: C++ turns each pair of backslashes into one, and the parser
  // has to read what remains. The escape for 00e9 becomes the two UTF-8 bytes C3 A9, and the
  // surrogate pair d83d de00 joins into one character of four bytes, not two of three.
  const std::pair<const char*, const char*> escapes[] = {
      {"\"a\\nb\"", "a\nb"},
      {"'a\\tb'", "a\tb"},
      {"'it\\'s'", "it's"},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      {"'back\\\\slash'", "back\\slash"},
      {"'\\u00e9'", "\xC3\xA9"},
      {"'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
      {"'\\r\\b\\f\\/\\$'", "\r\b\f/$"},
  };
  for (const auto& [written, read] : escapes) EXPECT_EQ(parseArg(written), str(read)) << written;
  // An unknown letter, a Unicode escape with two digits instead of four, a high surrogate with
  // nothing after it and a low one with nothing before it. None of them is passed through as text.
  for (const char* bad : {"g.V('\\q')", "g.V('\\u00')", "g.V('\\ud83d')", "g.V('\\ude00')"}) {
    auto parsed = parseGremlin(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), Error::UnexpectedCharacter) << bad;
  }
}

TEST(ParserTest, LiteralsOfGremlinsLanguage) {
  EXPECT_EQ(parseArg(".5"), values::GremlinValue::ofDouble(0.5));
  EXPECT_EQ(parseArg("-.25"), values::GremlinValue::ofDouble(-0.25));
  // A dot right after an opening parenthesis starts a number, while the dots between the calls
  // still separate steps.
  EXPECT_EQ(parseOk("g.V().values('x').is(.5)").steps[2].args[0],
            values::GremlinValue::ofDouble(0.5));
  // Constants in parentheses become plain text keys: T.label gives label and T.id gives id, while
  // OUT and IN give from and to, here once bare and once with the Direction prefix.
  values::ValueMap keys;
  keys.insert("label", str("x"));
  keys.insert("id", i32(1));
  keys.insert("from", i32(2));
  keys.insert("to", i32(3));
  EXPECT_EQ(parseArg("[(T.label): 'x', (T.id): 1, (OUT): 2, (Direction.IN): 3]"),
            values::GremlinValue(keys));
  // Both spellings make a date, never a number; an offset or missing seconds are read.
  EXPECT_EQ(parseArg("datetime('1970-01-02T00:00:00Z')"), values::GremlinValue::ofDate(86400000));
  EXPECT_EQ(parseArg("DateTime('1970-01-02T00:00Z')"), values::GremlinValue::ofDate(86400000));
  // The offset is taken off to reach UTC: 01:00 at +01:00 is midnight, so this is the same instant
  // as above, one day after the epoch or 24 * 60 * 60 * 1000 = 86400000 milliseconds.
  EXPECT_EQ(parseArg("datetime('1970-01-02T01:00:00+01:00')"),
            values::GremlinValue::ofDate(86400000));
  // Without an argument only the kind is pinned down, not the instant.
  EXPECT_TRUE(parseArg("DateTime()").is(values::ValueKind::kDate));
  EXPECT_EQ(parseArg("UUID('00112233-4455-6677-8899-aabbccddeeff')"),
            values::GremlinValue(values::Uuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  // The errors keep apart text that is malformed and an argument of the wrong kind: UUID('0011')
  // is text of the wrong length and gives InvalidUuid, while UUID(1) is not text at all and gives
  // UnsupportedGremlinArgument.
  const std::pair<const char*, Error> refused[] = {
      {"g.", Error::UnexpectedToken},
      {"g.V().", Error::UnexpectedToken},
      {"g.V(datetime('soon'))", Error::InvalidDateFormat},
      {"g.V(DateTime('2024-01-01T10:00:00+25:00'))", Error::InvalidDateFormat},
      {"g.V(UUID('0011'))", Error::InvalidUuid},
      {"g.V(UUID(1))", Error::UnsupportedGremlinArgument},
      {"g.V('open", Error::UnexpectedToken},
  };
  for (const auto& [script, error] : refused) {
    auto parsed = parseGremlin(script);
    ASSERT_FALSE(parsed) << script;
    EXPECT_EQ(parsed.error(), error) << script;
  }
}

TEST(ParserTest, ListsAndMaps) {
  EXPECT_EQ(parseArg("[1,2]"), values::GremlinValue::ofList({i32(1), i32(2)}));
  EXPECT_EQ(parseArg("[]"), values::GremlinValue::ofList({}));
  // The lone colon is what tells an empty map from an empty list.
  EXPECT_EQ(parseArg("[:]"), values::GremlinValue(values::ValueMap{}));

  // A bare word before a colon is the key's text, not a variable: b needs no binding here. A bare
  // word after the colon is looked up, and is refused when nothing binds it.
  values::GremlinValue map = parseArg("['a':1,b:2]");
  ASSERT_TRUE(map.is(values::ValueKind::kMap));
  const values::ValueMap& m = map.get<values::ValueKind::kMap>();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].first, "a");
  EXPECT_EQ(m.entries()[1].first, "b");
  EXPECT_EQ(*m.find("b"), i32(2));

  // A repeated key keeps its first position and takes the later value.
  values::GremlinValue dup = parseArg("['a':1,'b':0,'a':2]");
  const values::ValueMap& d = dup.get<values::ValueKind::kMap>();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries()[0].first, "a");
  EXPECT_EQ(d.entries()[0].second, i32(2));

  values::GremlinValue nested = parseArg("[['x':[1,[2]]], 'y']");
  ASSERT_TRUE(nested.is(values::ValueKind::kList));
  EXPECT_EQ(nested.get<values::ValueKind::kList>().items.size(), 2u);
}

TEST(ParserTest, CallsBecomePredicatesOrTraversals) {
  // A call of a predicate's name becomes a predicate value, and a P. or TextP. prefix leaves no
  // trace in it. A bare desc gives the same shape with no arguments.
  EXPECT_EQ(parseArg("eq(5)"), pred("eq", {i32(5)}));
  EXPECT_EQ(parseArg("desc"), pred("desc"));
  EXPECT_EQ(parseArg("P.gt(30)"), pred("gt", {i32(30)}));
  EXPECT_EQ(parseArg("TextP.containing('a')"), pred("containing", {str("a")}));
  EXPECT_EQ(parseArg("within('a','b')"), pred("within", {str("a"), str("b")}));

  values::GremlinValue chain = parseArg("__.out('x').count()");
  ASSERT_TRUE(chain.is(values::ValueKind::kBytecode));
  // The __ stays as the first step of a nested traversal, unlike the g of a script, so indexes
  // into these steps start one later.
  EXPECT_EQ(stepNames(chain.asBytecode().steps), (std::vector<std::string>{"__", "out", "count"}));
  EXPECT_TRUE(chain.asBytecode().sources.empty());

  values::GremlinValue order = parseArg("Order.desc");
  ASSERT_TRUE(order.is(values::ValueKind::kBytecode));
  // Order.desc does not collapse as P.gt does: it stays a traversal of two steps, while bare desc
  // is a predicate. Code that reads an ordering has to expect both shapes.
  EXPECT_EQ(stepNames(order.asBytecode().steps), (std::vector<std::string>{"Order", "desc"}));

  // has('age', P.gt(30)) and has('age', gt(30)) are the same argument.
  EXPECT_EQ(parseOk("g.V().has('age', P.gt(30))").steps[1].args,
            parseOk("g.V().has('age', gt(30))").steps[1].args);
}

TEST(ParserTest, Bindings) {
  values::ValueMap bindings;
  bindings.insert("x", i32(5));
  bindings.insert("names", values::GremlinValue::ofList({str("a"), str("b")}));
  auto parsed = parseGremlin("g.V(x).has('name', within(names))", &bindings);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->steps[0].args, (std::vector<values::GremlinValue>{i32(5)}));
  // A bound list stays one argument of within. Written out as within('a','b') the same values are
  // two arguments, so the two forms are not equal as parsed.
  EXPECT_EQ(parsed->steps[1].args[1],
            pred("within", {values::GremlinValue::ofList({str("a"), str("b")})}));
  // Without bindings the same name is a variable nobody bound: refused, never read as
  // a null or an empty call. Gremlin's own constants stay readable bare.
  for (const char* script :
       {"g.V(x)", "g.inject(TRUE)", "g.V().values(name)", "g.V().order().by('age', dsc)",
        "g.V().has('age', gt(x))", "g.inject([a: foo])", "g.V().has('name', P.foo)"}) {
    // The unbound name is tried in several places: as a step's argument, inside a predicate, as a
    // map's value and after P. itself. TRUE and dsc show that constants are matched exactly, by
    // case and by spelling.
    auto unbound = parseGremlin(script);
    ASSERT_FALSE(unbound.has_value()) << script;
    EXPECT_EQ(unbound.error(), Error::UnsupportedGremlinArgument) << script;
  }
  EXPECT_EQ(parseOk("g.V().order().by(label, desc)").steps[2].args,
            (std::vector<values::GremlinValue>{pred("label"), pred("desc")}));
  EXPECT_EQ(parseOk("g.V().out()").steps[1].args, (std::vector<values::GremlinValue>{}));

  values::ValueMap bad;
  // An empty map is fine when written in a script as [:], but it cannot come in as a binding, and
  // the error for that is a separate one.
  bad.insert("x", values::GremlinValue(values::ValueMap{}));
  auto refused = parseGremlin("g.V(x)", &bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::UnsupportedBindingType);
}

// Broken input: every script gives its named error, never a crash.
TEST(ParserTest, BrokenScriptsGiveNamedErrors) {
  struct Case {
    std::string script;
    Error error;
  };
  const std::string deepList = std::string(200, '[') + std::string(200, ']');
  std::string deepCalls = "g.V(";
  for (int i = 0; i < 100; ++i) deepCalls += "out(";
  // One parenthesis for each of the 100 out calls and one for V makes 101. Both deep scripts are
  // balanced, so depth is the only thing wrong with them.
  deepCalls += std::string(101, ')');
  // UnexpectedCharacter answers things like a stray semicolon or a minus without digits;
  // UnexpectedToken answers a token in the wrong place or a script that ends too soon. The NUL row
  // gives its length, 6, because a string built from the bare literal would stop at the NUL. The
  // row of 400 nines is beyond the largest double, about 1.8e308.
  const Case cases[] = {
      {"", Error::UnexpectedToken},
      {"   \t\n", Error::UnexpectedToken},
      {"g", Error::UnexpectedToken},
      {"g;", Error::UnexpectedCharacter},
      {"g(", Error::UnexpectedToken},
      {"g.V;", Error::UnexpectedCharacter},
      {"g.V.out()", Error::UnexpectedToken},
      {"g.V(", Error::UnexpectedToken},
      {"g.V(1", Error::UnexpectedToken},
      {"g.V('abc", Error::UnexpectedToken},
      {"g.V(-)", Error::UnexpectedCharacter},
      {"g.V(- 1)", Error::UnexpectedCharacter},
      {"g.V(;)", Error::UnexpectedCharacter},
      {"g.V({)", Error::UnexpectedToken},
      {"g.V(\xFF)", Error::UnexpectedCharacter},
      {std::string("g.V(\0)", 6), Error::UnexpectedCharacter},
      {"g.V(,)", Error::UnexpectedToken},
      {"g.V(.)", Error::UnexpectedToken},
      {"g.V(12345678901234567890)", Error::Overflow},
      {"g.V(-9223372036854775809)", Error::Overflow},
      {"g.V(" + std::string(400, '9') + ".5)", Error::Overflow},
      {"g.V([1,])", Error::UnexpectedToken},
      {"g.V([1 2])", Error::UnexpectedToken},
      {"g.V([1;])", Error::UnexpectedCharacter},
      {"g.V([1)", Error::UnexpectedToken},
      {"g.V([:1])", Error::UnexpectedToken},
      {"g.V([:;])", Error::UnexpectedCharacter},
      {"g.V(['a':1,])", Error::UnexpectedToken},
      {"g.V(['a':1,2:3])", Error::UnexpectedToken},
      {"g.V(['a' 1])", Error::UnexpectedToken},
      {"g.V(['a':])", Error::UnexpectedToken},
      {"g.V(['a':1;])", Error::UnexpectedCharacter},
      {"g.V(out(", Error::UnexpectedToken},
      {"g.V([", Error::UnexpectedToken},
      {"g.V(" + deepList + ")", Error::NestingTooDeep},
      {deepCalls, Error::NestingTooDeep},
  };
  for (const Case& c : cases) {
    auto parsed = parseGremlin(c.script);
    ASSERT_FALSE(parsed.has_value()) << "'" << c.script << "' parsed";
    EXPECT_EQ(parsed.error(), c.error) << "'" << c.script << "' gave " << errorName(parsed.error());
  }
}

TEST(ParserTest, CurrentTokenNamesThePlaceOfFailure) {
  // A Parser is built by hand because parseGremlin hands back only the result. After a failure the
  // parser still stands on the token it refused, not on the one after it.
  Parser parser("g.V(1, ;)");
  auto parsed = parser.parseGremlinScript();
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parser.currentToken().kind, TokenKind::kInvalid);
  EXPECT_EQ(parser.currentToken().text, ";");
}

TEST(ParserTest, NestingUpToTheBoundIsAccepted) {
  // A step's argument is level 1 and each list adds one, so the literal inside
  // n lists is at level n + 1.
  const int lists = values::kMaxNestingDepth - 1;
  std::string script = "g.V(" + std::string(lists, '[') + "1" + std::string(lists, ']') + ")";
  auto parsed = parseGremlin(script);
  ASSERT_TRUE(parsed.has_value()) << errorName(parsed.error());
  // One more list puts the 1 at level kMaxNestingDepth + 1, the first that is refused, so the
  // bound itself is still allowed.
  script = "g.V(" + std::string(lists + 1, '[') + "1" + std::string(lists + 1, ']') + ")";
  EXPECT_EQ(parseGremlin(script).error(), Error::NestingTooDeep);
}

TEST(ParserTest, ArgumentOnItsOwn) {
  // parseArgument stops after one argument and leaves the next token as the current one. Text that
  // follows is no error here, though it is after a whole script.
  Parser parser("[1, 'a'] rest");
  auto value = parser.parseArgument();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, values::GremlinValue::ofList({i32(1), str("a")}));
  EXPECT_EQ(parser.currentToken().text, "rest");
}

// Scrambled scripts from Gremlin's own characters: every one parses or fails with
// a parser error, and whatever parses goes through the later stages unharmed.
TEST(ParserTest, ScrambledScriptsNeverCrash) {
  // Characters are drawn singly, so one that is listed twice comes up twice as often. The \xff
  // must be followed by something other than a hex digit, or C++ would take that character into
  // the escape.
  const std::string alphabet = "g.V()'\",[]:-0123456789._aPhasrepeatuntil __ \xff;{";
  // The seed is fixed and the generator's output is set by the C++ standard, so every run tries
  // the same scripts and a failure can be repeated.
  std::mt19937 random(20240601);
  // UnsupportedBindingType is left out because no bindings are passed.
  const Error parserErrors[] = {Error::UnexpectedToken, Error::UnexpectedCharacter,
                                Error::Overflow,        Error::InvalidCharacter,
                                Error::NestingTooDeep,  Error::InvalidDateFormat,
                                Error::InvalidUuid,     Error::UnsupportedGremlinArgument};
  int parsedCount = 0;
  // The grammar refuses text after the traversal and arguments without commas, so
  // only a few scrambled scripts parse; enough rounds keep the later stages fed.
  for (int round = 0; round < 12000; ++round) {
    // Odd rounds start from a valid traversal, so a short tail has a fair chance to parse; even
    // rounds have to produce everything by chance.
    std::string script = round % 2 ? "g.V()" : "";
    const std::size_t length = random() % 48;
    for (std::size_t i = 0; i < length; ++i) script += alphabet[random() % alphabet.size()];
    auto parsed = parseGremlin(script);
    if (!parsed) {
      EXPECT_NE(std::find(std::begin(parserErrors), std::end(parserErrors), parsed.error()),
                std::end(parserErrors))
          << script << ": " << errorName(parsed.error());
      continue;
    }
    ++parsedCount;
    // Whatever the parser accepts must also normalise and be writable in binary form. The
    // formatted text and the written bytes are not looked at.
    auto steps = normalizeSteps(parsed->steps, true);
    ASSERT_TRUE(steps.has_value()) << script;
    (void)hasMutationStep(*steps);
    std::string buffer;
    for (const values::Step& step : *steps) {
      for (const auto& arg : step.args) {
        (void)values::formatBytecode(arg);
        ASSERT_TRUE(wire::writeBinaryValue(buffer, arg).has_value());
      }
    }
  }
  // Guards against a loop that tests nothing because every script is refused. About 6000 / 48 =
  // 125 of the odd rounds draw length 0 and so parse the bare g.V().
  EXPECT_GT(parsedCount, 100);
}

}  // namespace
}  // namespace korvane::gremlin
