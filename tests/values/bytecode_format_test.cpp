#include "engine/values/bytecode_format.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/gremlin/enum_argument.h"
#include "query/query_test_util.h"

namespace korvane::values {
namespace {

using query::testing::i32;
using query::testing::parseArg;
using query::testing::parseOk;
using query::testing::pred;
using query::testing::stepNames;
using query::testing::str;

TEST(FormatBytecodeTest, ArgumentsAsWritten) {
  const Bytecode has = parseOk("g.V().has('age', gt(30))");
  EXPECT_EQ(formatBytecode(has.steps[1].args[0]), "'age'");
  EXPECT_EQ(formatBytecode(has.steps[1].args[1]), "gt(30)");
  EXPECT_EQ(formatBytecode(parseArg("__.out('x').count()")), "__.out('x').count()");
  EXPECT_EQ(formatBytecode(parseArg("[a:1]")), "{a: 1}");
  EXPECT_EQ(formatBytecode(parseArg("['b':'x', a:[1, 2.5]]")), "{b: 'x', a: [1, 2.5]}");
  EXPECT_EQ(formatBytecode(parseArg("[]")), "[]");
  EXPECT_EQ(formatBytecode(parseArg("[:]")), "{}");
  EXPECT_EQ(formatBytecode(GremlinValue::ofBytecode(Bytecode{})), "__.");
  Bytecode onlySource;
  onlySource.steps.emplace_back("__", std::vector<GremlinValue>{});
  EXPECT_EQ(formatBytecode(GremlinValue::ofBytecode(std::move(onlySource))), "__.");
  // Only a leading __ is the prefix; a chain without it prints every step.
  EXPECT_EQ(formatBytecode(parseArg("out().__()")), "__.out().__()");
  EXPECT_EQ(formatBytecode(parseArg("Order.desc")), "__.Order().desc()");
  EXPECT_EQ(formatBytecode(parseArg("within('a', -3, true, false)")),
            "within('a', -3, true, false)");
  EXPECT_EQ(formatBytecode(GremlinValue::ofLong(-9000000000LL)), "-9000000000");
  EXPECT_EQ(formatBytecode(GremlinValue()), "null");
  EXPECT_EQ(formatBytecode(GremlinValue(Set{{i32(1)}})), "[1]");
  // Quotes inside a text are not escaped.
  EXPECT_EQ(formatBytecode(str("it's")), "'it's'");
  for (const GremlinValue& opaque :
       {GremlinValue(Vertex{1, "v", {}}), GremlinValue(Edge{}), GremlinValue(Uuid{}),
        GremlinValue(Path{}), GremlinValue(BulkSet{}), GremlinValue(TraverserValue{}),
        GremlinValue(VertexProperty{})}) {
    EXPECT_EQ(formatBytecode(opaque), "?") << valueTypeName(opaque.kind());
  }
}

TEST(FormatBytecodeTest, DoublesShortestWithoutExponent) {
  EXPECT_EQ(formatBytecode(GremlinValue::ofDouble(2.5)), "2.5");
  EXPECT_EQ(formatBytecode(GremlinValue::ofDouble(0.1)), "0.1");
  EXPECT_EQ(formatBytecode(GremlinValue::ofDouble(-1.0)), "-1");
  EXPECT_EQ(formatBytecode(GremlinValue::ofDouble(1e21)), "1000000000000000000000");
  EXPECT_EQ(formatBytecode(GremlinValue::ofDouble(1e-7)), "0.0000001");
  // The largest double still fits (309 digits), and reads back the same.
  std::string max = formatBytecode(GremlinValue::ofDouble(std::numeric_limits<double>::max()));
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(parseArg(max + ".0"), GremlinValue::ofDouble(std::numeric_limits<double>::max()));
}

TEST(FormatBytecodeTest, StepCall) { EXPECT_EQ(formatStepCall("out", "'x', 1"), "out('x', 1)"); }

GremlinValue converted(std::string_view text) {
  auto value = gremlin::parseEnumArgument(parseArg(text));
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : GremlinValue();
}

TEST(ParseEnumArgumentTest, EnumWordsBecomeTexts) {
  for (const char* word :
       {"desc", "asc", "decr", "incr", "shuffle", "local", "global", "first", "last", "mixed"}) {
    EXPECT_EQ(converted(word), str(word));
  }
  EXPECT_EQ(converted("Order.incr"), str("incr"));
  EXPECT_EQ(converted("Scope.local"), str("local"));
  // T and Column constants are tokens, as their bare words are, never texts.
  EXPECT_EQ(converted("T.label"), pred("label"));
  EXPECT_EQ(converted("Column.keys"), pred("keys"));
  EXPECT_EQ(converted("Cardinality.list"), str("list"));
  // Not bare enum words, or not in enum form: unchanged.
  EXPECT_EQ(converted("values"), pred("values"));
  // A name that is no constant is a variable nobody bound: refused.
  EXPECT_EQ(gremlin::parseGremlin("g.x(Desc)").error(), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(converted("desc()"), str("desc"));
  // A call no step, predicate or literal has is refused, never read as a value.
  EXPECT_EQ(gremlin::parseGremlin("g.x(desc(1))").error(), Error::UnrecognizedGremlinStep);
  EXPECT_EQ(converted("'desc'"), str("desc"));
  EXPECT_EQ(converted("[desc]"), GremlinValue::ofList({pred("desc")}));
}

TEST(ParseEnumArgumentTest, TraversalsAreNormalised) {
  // Order.incr(1) has an argument: a normalised two-step traversal.
  GremlinValue withArg = converted("Order.incr(1)");
  ASSERT_TRUE(withArg.is(ValueKind::kBytecode));
  EXPECT_EQ(stepNames(withArg.asBytecode().steps), (std::vector<std::string>{"Order", "incr"}));

  GremlinValue has3 = converted("has('person','name','x')");
  ASSERT_TRUE(has3.is(ValueKind::kBytecode));
  const StepList& steps = has3.asBytecode().steps;
  ASSERT_EQ(stepNames(steps), (std::vector<std::string>{"hasLabel", "has"}));
  EXPECT_EQ(steps[0].args, (std::vector<GremlinValue>{str("person")}));
  EXPECT_EQ(steps[1].args, (std::vector<GremlinValue>{str("name"), str("x")}));

  EXPECT_EQ(converted("has('name','x')"), pred("has", {str("name"), str("x")}));
  // Arguments of other calls are converted on the way down.
  EXPECT_EQ(converted("by(desc)"), pred("by", {str("desc")}));

  GremlinValue nested = converted("__.order().by('age', Order.desc)");
  ASSERT_TRUE(nested.is(ValueKind::kBytecode));
  EXPECT_EQ(nested.asBytecode().steps[2].args,
            (std::vector<GremlinValue>{str("age"), str("desc")}));
}

}  // namespace
}  // namespace korvane::values
