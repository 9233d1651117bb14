// The string steps: byte-wise text operations that pass other kinds through, and
// format, which drops what it cannot fill.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/exec/steps/text_steps.h"
#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

class StringStepsTest : public ScriptCaseTest {};

TEST_F(StringStepsTest, SubstringClampsItsBoundsAndCountsBytes) {
  check({
      {"g.inject('hello').substring(1, 3)", {S("el")}},
      // A negative start counts as 0, never from the end.
      {"g.inject('hello').substring(-2)", {S("hello")}},
      {"g.inject('hello').substring(2, 100)", {S("llo")}},
      {"g.inject('hello').substring(3, 1)", {S("")}},
      {"g.inject('hello').substring(10)", {S("")}},
      {"g.inject('hello').substring(1.5, 3)", {S("hel")}},
      {"g.inject('hello').substring(1L, 3L)", {S("el")}},
      {"g.inject('hello').substring(-9223372036854775808L, 9223372036854775807L)", {S("hello")}},
      // Bytes, not characters: the two bytes of é can be cut apart.
      {"g.inject('h\xC3\xA9llo').substring(0, 2)", {S("h\xC3")}},
      {"g.inject('hello').substring()", {S("hello")}},
      {"g.inject(12345).substring(1, 2)", {I(12345)}},
  });
}

TEST(TextBoundsTest, ExtremePositionsNeitherWrapNorOverflow) {
  using steps::substringRange;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(substringRange(5, kMin, kMax), (std::pair<std::size_t, std::size_t>{0, 5}));
  EXPECT_EQ(substringRange(5, kMax, kMin), (std::pair<std::size_t, std::size_t>{5, 5}));
  EXPECT_EQ(substringRange(5, 2, std::nullopt), (std::pair<std::size_t, std::size_t>{2, 5}));
  EXPECT_EQ(substringRange(0, kMax, kMax), (std::pair<std::size_t, std::size_t>{0, 0}));
  // A text longer than an int counts is refused, not wrapped to a negative length.
  EXPECT_EQ(*steps::textLengthValue(2147483647), I(2147483647));
  auto tooLong = steps::textLengthValue(std::size_t{1} << 31);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error(), Error::Overflow);
}

TEST_F(StringStepsTest, TrimsRemoveOnlyTheFourWhitespaceBytes) {
  check({
      {"g.inject('  x  ').trim()", {S("x")}},
      {"g.inject('  x  ').lTrim()", {S("x  ")}},
      {"g.inject('  x  ').rTrim()", {S("  x")}},
      {"g.inject('   ').trim()", {S("")}},
      // Form feed, vertical tab and a non-breaking space stay.
      {"g.inject('\f\vx\xC2\xA0').trim()", {S("\f\vx\xC2\xA0")}},
      {"g.inject(['  x ']).trim()", {Lst({S("  x ")})}},
  });
  // Raw tabs, carriage returns and line feeds in the text.
  EXPECT_EQ(session.values("g.inject(' \t\r\nx\t\r\n ').trim()"), Values{S("x")});
}

TEST_F(StringStepsTest, CaseMappingTouchesAsciiLettersOnly) {
  check({
      {"g.inject('stra\xC3\x9F"
       "e Ab1').toUpper()",
       {S("STRA\xC3\x9F"
          "E AB1")}},
      {"g.inject('\xC3\x89T\xC3\x89 Ab1').toLower()", {S("\xC3\x89t\xC3\x89 ab1")}},
      {"g.inject(7).toUpper()", {I(7)}},
  });
}

TEST_F(StringStepsTest, ReplaceSplitLengthReverse) {
  check({
      {"g.inject('aaa').replace('aa', 'b')", {S("ba")}},
      {"g.inject('a-b-c').replace('-', '')", {S("abc")}},
      {"g.inject('abc').replace('', 'x')", {S("abc")}},
      {"g.inject('abc').replace('b', 5L)", {S("abc")}},
      {"g.inject('abc').replace('b')", {S("abc")}},
      {"g.inject('a,,b').split(',')", {Lst({S("a"), S(""), S("b")})}},
      {"g.inject(',a,').split(',')", {Lst({S(""), S("a"), S("")})}},
      {"g.inject('').split(',')", {Lst({S("")})}},
      {"g.inject('a,b').split('')", {Lst({S("a,b")})}},
      {"g.inject('a:b::c').split('::')", {Lst({S("a:b"), S("c")})}},
      {"g.inject('abc').split(1)", {S("abc")}},
      {"g.inject('h\xC3\xA9llo').length()", {I(6)}},
      {"g.inject('').length()", {I(0)}},
      {"g.inject([1, 2]).length()", {Lst({I(1), I(2)})}},
      {"g.inject('abc').reverse()", {S("cba")}},
      {"g.inject([1, 2]).reverse()", {Lst({I(1), I(2)})}},
  });
}

TEST_F(StringStepsTest, AsStringWritesNumbersPlainly) {
  check({
      {"g.inject(2.0).asString()", {S("2")}},
      {"g.inject(0.1).asString()", {S("0.1")}},
      {"g.inject(1e-7).asString()", {S("0.0000001")}},
      {"g.inject(1e21).asString()", {S("1000000000000000000000")}},
      {"g.inject(-12).asString()", {S("-12")}},
      {"g.inject(9223372036854775807L).asString()", {S("9223372036854775807")}},
      {"g.inject(true).asString()", {S("true")}},
      {"g.inject(NaN).asString()", {S("nan")}},
      {"g.inject(-Infinity).asString()", {S("-inf")}},
      {"g.inject('x').asString()", {S("x")}},
      {"g.inject([1]).asString()", {Lst({I(1)})}},
      {"g.inject(null).asString()", {GremlinValue::null()}},
  });
}

TEST_F(StringStepsTest, ConcatAppendsTextsAndFirstTextResults) {
  check({
      {"g.inject('a').concat('b', 'c')", {S("abc")}},
      {"g.inject('a').concat()", {S("a")}},
      // Numbers add nothing; a child adds its first result only when it is a text.
      {"g.inject('a').concat(1, 'b')", {S("ab")}},
      {"g.inject('a').concat(__.constant('x'))", {S("ax")}},
      {"g.inject('a').concat(__.constant(5))", {S("a")}},
      {"g.inject('a,b').concat(__.split(',').unfold())", {S("a,ba")}},
      {"g.inject('a').concat(__.none())", {S("a")}},
      {"g.inject(3).concat('b')", {I(3)}},
  });
  // The child runs for this traverser: it sees the current value.
  EXPECT_EQ(session.values("g.inject('ab').concat(__.reverse())"), Values{S("abba")});
}

TEST_F(StringStepsTest, FormatFillsFromPropertiesMapsLabelsAndTheValue) {
  check({
      {"g.addV('person').property('name','ann').property('age',30)"
       ".format('%{name} is %{age}')",
       {S("ann is 30")}},
      // A missing name drops the traverser; "_" is the value itself.
      {"g.addV('person').property('name','bo').format('%{name} is %{age}')", {}},
      {"g.inject(5).format('v=%{_}')", {S("v=5")}},
      {"g.inject(['a': 1, 'b': 'z']).format('%{a}%{b}')", {S("1z")}},
      // Escaped, unterminated and trailing percent signs stay as written.
      {"g.inject(1).format('%%{x} 100%')", {S("%%{x} 100%")}},
      {"g.inject(1).format('%{_')", {S("%{_")}},
      {"g.inject(1).format('')", {S("")}},
      {"g.inject(1).format()", {}},
      {"g.inject(1).format(5)", {}},
  });
}

TEST_F(StringStepsTest, FormatReadsValuesRecordedUnderLabels) {
  auto vertex = session.values("g.addV('p').property('name','prop')");
  ASSERT_EQ(vertex.size(), 1u);
  auto labelled = [](GremlinValue value, GremlinValue label) {
    query::Traverser traverser = query::newTraverser(std::move(value));
    traverser.mutableState().labelled.insert("x", label);
    traverser.mutableState().labelled.insert("name", std::move(label));
    testing::RunSetup setup;
    setup.inputs.push_back(std::move(traverser));
    return setup;
  };
  EXPECT_EQ(session.values("g.format('%{x}/%{_}')", labelled(S("y"), D(2.5))), Values{S("2.5/y")});
  // A stored property shadows a label of the same name.
  EXPECT_EQ(session.values("g.format('%{name}')", labelled(vertex[0], S("lab"))),
            Values{S("prop")});
  EXPECT_EQ(session.values("g.format('%{name}')", labelled(S("text"), S("lab"))), Values{S("lab")});
}

TEST_F(StringStepsTest, ResultsOwnTheirText) {
  // Each result outlives the value it was cut from (a borrowed range would dangle
  // once the traverser's old value is gone, and ASan would see it).
  EXPECT_EQ(session.values("g.inject('  padded  ').trim().split('d').unfold().reverse()"),
            (Values{S("ap"), S(""), S("e"), S("")}));
}

}  // namespace
}  // namespace korvane::exec::testing
