// The string steps: text operations over characters that refuse other kinds (with
// Scope.local, over each member of a list), and format, which drops what it cannot
// fill.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/exec/steps/text_steps.h"
#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

class StringStepsTest : public ScriptCaseTest {
 protected:
  Error runError(const std::string& script) {
    auto ran = session.run(script);
    EXPECT_FALSE(ran) << script << " succeeded";
    return ran ? Error::Unexpected : ran.error();
  }
};

TEST_F(StringStepsTest, SubstringCountsCharactersAndFromTheEnd) {
  check({
      {"g.inject('hello').substring(1, 3)", "'el'"},
      // A negative position counts from the end.
      {"g.inject('hello').substring(-2)", "'lo'"},
      {"g.inject('hello').substring(1, -1)", "'ell'"},
      {"g.inject('hello').substring(-9)", "'hello'"},
      {"g.inject('hello').substring(2, 100)", "'llo'"},
      {"g.inject('hello').substring(3, 1)", "''"},
      {"g.inject('hello').substring(10)", "''"},
      {"g.inject('hello').substring(1L, 3L)", "'el'"},
      {"g.inject('hello').substring(-9223372036854775808L, 9223372036854775807L)", "'hello'"},
      // Characters, not bytes: é is one.
      {"g.inject('h\xC3\xA9llo').substring(0, 2)", "'h\xC3\xA9'"},
      {"g.inject(['hello', 'world']).substring(local, 1, 3)", "['el', 'or']"},
      {"g.inject(null).substring(1)", "null"},
  });
  EXPECT_EQ(runError("g.inject('hello').substring()"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject(12345).substring(1, 2)"), Error::InvalidType);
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

TEST_F(StringStepsTest, TrimsRemoveUnicodeWhiteSpace) {
  check({
      {"g.inject('  x  ').trim()", "'x'"},
      {"g.inject('  x  ').lTrim()", "'x  '"},
      {"g.inject('  x  ').rTrim()", "'  x'"},
      {"g.inject('   ').trim()", "''"},
      // Form feed, vertical tab, a non-breaking space and an ideographic space are
      // white space too; letters around them stay.
      {"g.inject('\f\vx\xC2\xA0\xE3\x80\x80').trim()", "'x'"},
      {"g.inject(['  x ', 'y ']).trim(local)", "['x', 'y']"},
  });
  // Raw tabs, carriage returns and line feeds in the text.
  EXPECT_EQ(session.values("g.inject(' \t\r\nx\t\r\n ').trim()"), Values{S("x")});
  EXPECT_EQ(runError("g.inject(['  x ']).trim()"), Error::InvalidType);
}

TEST_F(StringStepsTest, CaseMappingFollowsUnicode) {
  check({
      {"g.inject('stra\xC3\x9F"
       "e Ab1').toUpper()",
       "'STRASSE AB1'"},
      {"g.inject('\xC3\x89T\xC3\x89 Ab1').toLower()", "'\xC3\xA9t\xC3\xA9 ab1'"},
      {"g.inject(['a', 'B']).toLower(local)", "['a', 'b']"},
      // The characters just outside the ASCII letters stay.
      {"g.inject('@AZ[`az{').toLower()", "'@az[`az{'"},
      {"g.inject('@AZ[`az{').toUpper()", "'@AZ[`AZ{'"},
  });
  EXPECT_EQ(runError("g.inject(7).toUpper()"), Error::InvalidType);
}

TEST_F(StringStepsTest, ReplaceSplitLengthReverse) {
  check({
      {"g.inject('aaa').replace('aa', 'b')", "'ba'"},
      {"g.inject('a-b-c').replace('-', '')", "'abc'"},
      {"g.inject('abc').replace('', 'x')", "'abc'"},
      {"g.inject('abc').replace('b', 5L)", "'abc'"},
      {"g.inject('abc').replace('b')", "'abc'"},
      {"g.inject('a,,b').split(',')", "['a', '', 'b']"},
      {"g.inject(',a,').split(',')", "['', 'a', '']"},
      {"g.inject('').split(',')", "['']"},
      // split('') gives the characters; split(null) the runs between white space.
      {"g.inject('a\xC3\xA9"
       "b').split('')",
       "['a', '\xC3\xA9', 'b']"},
      {"g.inject(' a  b ').split(null)", "['a', 'b']"},
      {"g.inject('a:b::c').split('::')", "['a:b', 'c']"},
      {"g.inject('h\xC3\xA9llo').length()", "5"},
      {"g.inject('').length()", "0"},
      {"g.inject(['ab', 'c']).length(local)", "[2, 1]"},
      {"g.inject('abc').reverse()", "'cba'"},
      {"g.inject('h\xC3\xA9').reverse()", "'\xC3\xA9h'"},
      // reverse() of a list reverses its members; a value with no order (a number, a
      // map, null) goes on as it came.
      {"g.inject([1, 2]).reverse()", "[2, 1]"},
      {"g.inject(5).reverse()", "5"},
      {"g.inject(null).reverse()", "null"},
      {"g.inject([a: 1]).reverse()", "{a: 1}"},
  });
  EXPECT_EQ(runError("g.inject('abc').split(1)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject([1, 2]).length()"), Error::InvalidType);
}

TEST_F(StringStepsTest, AsStringWritesNumbersPlainly) {
  check({
      {"g.inject(2.0).asString()", "'2'"},
      {"g.inject(0.1).asString()", "'0.1'"},
      {"g.inject(1e-7).asString()", "'0.0000001'"},
      {"g.inject(1e21).asString()", "'1000000000000000000000'"},
      {"g.inject(-12).asString()", "'-12'"},
      {"g.inject(9223372036854775807L).asString()", "'9223372036854775807'"},
      {"g.inject(true).asString()", "'true'"},
      {"g.inject(NaN).asString()", "'nan'"},
      {"g.inject(-Infinity).asString()", "'-inf'"},
      {"g.inject('x').asString()", "'x'"},
      // Every kind has its text form; with local, each member of a list.
      {"g.inject([1, 'a']).asString()", "'[1, a]'"},
      {"g.inject([1, 'a']).asString(local)", "['1', 'a']"},
  });
}

TEST_F(StringStepsTest, ConcatAppendsTextsAndFirstTextResults) {
  check({
      {"g.inject('a').concat('b', 'c')", "'abc'"},
      {"g.inject('a').concat()", "'a'"},
      // Numbers add nothing; a child adds its first result only when it is a text.
      {"g.inject('a').concat(1, 'b')", "'ab'"},
      {"g.inject('a').concat(__.constant('x'))", "'ax'"},
      {"g.inject('a').concat(__.constant(5))", "'a'"},
      {"g.inject('a,b').concat(__.split(',').unfold())", "'a,ba'"},
      {"g.inject('a').concat(__.none())", "'a'"},
      // A null adds nothing; only nulls on every side give a null, never "".
      {"g.inject(null).concat('b')", "'b'"},
      {"g.inject(null).concat()", "null"},
      {"g.inject(null).concat(null)", "null"},
      {"g.inject(null).concat(__.constant(null))", "null"},
      {"g.inject(null).concat('')", "''"},
      {"g.inject('').concat(null)", "''"},
  });
  EXPECT_EQ(runError("g.inject(3).concat('b')"), Error::InvalidType);
  // The child runs for this traverser: it sees the current value.
  EXPECT_EQ(session.values("g.inject('ab').concat(__.reverse())"), Values{S("abba")});
}

TEST_F(StringStepsTest, FormatFillsFromPropertiesMapsLabelsAndTheValue) {
  check({
      {"g.addV('person').property('name','ann').property('age',30).format('%{name} is %{age}')",
       "'ann is 30'"},
      // A missing name drops the traverser; "_" is the value itself.
      {"g.addV('person').property('name','bo').format('%{name} is %{age}')", ""},
      {"g.inject(5).format('v=%{_}')", "'v=5'"},
      {"g.inject(['a': 1, 'b': 'z']).format('%{a}%{b}')", "'1z'"},
      // Escaped, unterminated and trailing percent signs stay as written.
      {"g.inject(1).format('%%{x} 100%')", "'%%{x} 100%'"},
      {"g.inject(1).format('%{_')", "'%{_'"},
      {"g.inject(1).format('')", "''"},
      // %{_} takes the by() modulators in turn.
      {"g.inject(2).format('%{_} and %{_}').by(math('_ * 10')).by(constant('x'))", "'20 and x'"},
      // ... and round again once each has had its turn; without any, each is the value.
      {"g.inject(2).format('%{_} %{_} %{_}').by(math('_ * 10')).by(constant('x'))", "'20 x 20'"},
      {"g.inject(2).format('%{_}/%{_}')", "'2/2'"},
      // A null is no value: the traverser is dropped, as for a missing name.
      {"g.inject(['a': null, 'b': 1]).format('%{b}%{a}')", ""},
      {"g.inject(2).format('%{_}').by(constant(null))", ""},
      // A side effect of the name comes before a map entry and a label of it.
      {"g.inject(['x': 1]).as('x').sideEffect(constant(7).aggregate('x')).format('%{x}')", "'[7]'"},
  });
  EXPECT_EQ(runError("g.inject(1).format()"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(runError("g.inject(1).format(5)"), Error::UnsupportedGremlinArgument);
}

TEST_F(StringStepsTest, FormatReadsValuesRecordedUnderLabels) {
  auto vertex = session.values("g.addV('p').property('name','prop')");
  ASSERT_EQ(vertex.size(), 1u);
  auto labelled = [](GremlinValue value, GremlinValue label) {
    exec::Traverser traverser = exec::newTraverser(std::move(value));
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
