// The string, list and conversion steps through the real server: each step on the
// input it works on and on the wrong kind of input, read back from the TESK result
// frames (sets arrive as sets).

#include <gtest/gtest.h>

#include <vector>

#include "e2e/gremlin_case_wire.h"
#include "e2e/server_fixture.h"

namespace korvane::e2e {
namespace {

class StringListStepsE2e : public ServerFixture {
 protected:
  void SetUp() override { startServer({"--socket", socketPath()}); }
};

TEST_F(StringListStepsE2e, EachStepOnItsInputAndOnTheWrongKind) {
  const std::vector<GremlinCase> cases = {
      // String steps; a value of another kind is refused, and with local each member of
      // a list is taken.
      {"g.inject(2.0, 7, true).asString()", "'2' | '7' | 'true'"},
      {"g.inject([1]).asString()", "'[1]'"},
      {"g.inject('hello').substring(1, 3)", "'el'"},
      {"g.inject('hello').substring(-2)", "'lo'"},
      {"g.inject(5).substring(1, 3)", "", "InvalidType"},
      {"g.inject(' x ').trim()", "'x'"},
      {"g.inject(' x ').lTrim()", "'x '"},
      {"g.inject(' x ').rTrim()", "' x'"},
      {"g.inject(3).trim()", "", "InvalidType"},
      {"g.inject('aB').toUpper()", "'AB'"},
      {"g.inject('aB').toLower()", "'ab'"},
      {"g.inject(['a']).toUpper()", "", "InvalidType"},
      {"g.inject(['a']).toUpper(local)", "['A']"},
      {"g.inject('aaa').replace('aa', 'b')", "'ba'"},
      {"g.inject(1).replace('1', '2')", "", "InvalidType"},
      {"g.inject('a,,b').split(',')", "['a', '', 'b']"},
      {"g.inject(['a,b']).split(local, ',')", "[['a', 'b']]"},
      {"g.inject('h\xC3\xA9llo').length()", "5"},
      {"g.inject(['a': 1]).length()", "", "InvalidType"},
      {"g.inject('abc').reverse()", "'cba'"},
      {"g.inject([1, 2]).reverse()", "[2, 1]"},
      {"g.inject(12).reverse()", "12"},
      {"g.inject(null).concat()", "null"},
      {"g.inject('a').concat('b', __.constant('c'))", "'abc'"},
      {"g.inject(1).concat('b')", "", "InvalidType"},
      {"g.addV('person').property('name','ann').format('hi %{name}')", "'hi ann'"},
      {"g.inject(1).format('%{missing}')", ""},
      {"g.inject(1).format(2)", "", "UnsupportedGremlinArgument"},
      // List steps; a single value or a map where a list is wanted is refused.
      {"g.inject([1, 2]).combine([2, 3])", "[1, 2, 2, 3]"},
      {"g.inject(['a': 1]).combine([2])", "", "InvalidType"},
      {"g.inject([1, null, 2]).conjoin('-')", "'1-2'"},
      {"g.inject(7).conjoin('-')", "", "InvalidType"},
      {"g.inject([1, 2, 3]).difference([2.0])", "set{1, 3}"},
      {"g.inject([[1], [2]]).difference([[3]])", "set{[1], [2]}"},
      {"g.inject([1, '1']).difference(['1'])", "set{1}"},
      {"g.inject('abc').difference(['a'])", "", "InvalidType"},
      {"g.inject([1, 2]).disjunct([2, 3])", "set{1, 3}"},
      {"g.inject([1, 2, 3]).intersect([3, 2, 5])", "set{3, 2}"},
      {"g.inject([1, 2]).intersect(['k': 1])", "", "InvalidType"},
      {"g.inject([1]).product(['a', 'b'])", "[[1, 'a'], [1, 'b']]"},
      {"g.inject([1, 2]).merge([2, 3])", "set{1, 2, 3}"},
      {"g.inject(['a': 1, 'b': 2]).merge(['b': 3, 'c': 4])", "{a: 1, b: 3, c: 4}"},
      {"g.inject(['a': 1]).merge([1])", "", "InvalidType"},
      {"g.inject([3, 4]).all(gt(2))", "[3, 4]"},
      {"g.inject({3, 4}).all(gt(2))", "set{3, 4}"},
      {"g.inject([1, 3]).any(gt(2))", "[1, 3]"},
      {"g.inject(3).any(gt(2))", ""},
      {"g.inject([1]).any(regex('a'))", "", "UnsupportedPredicate"},
      // Conversion steps: what spells no boolean or number is refused.
      {"g.inject('TRUE', 0, NaN).asBool()", "true | false | false"},
      {"g.inject('1').asBool()", "", "InvalidType"},
      {"g.inject([1]).asBool()", "", "InvalidType"},
      {"g.inject('1_000', '0x10').asNumber()", "1000 | 16.0"},
      {"g.inject(true).asNumber()", "", "InvalidType"},
      {"g.inject('42 ').asNumber()", "", "InvalidType"},
      {"g.inject(2.7).asNumber(GType.INT)", "2"},
      {"g.inject(['a': 1]).asNumber()", "", "InvalidType"},
      // Literals as Gremlin reads them, and the forms it cannot read.
      {"g.inject(1L, 2d, {1, 1}, null)", "1L | 2.0 | set{1} | null"},
      {"g.inject('a\\tb', .5)", "'a\tb' | 0.5"},
      {"g.inject(1d 2)", "", "UnexpectedToken"},
      {"g.inject(1x)", "", "UnexpectedCharacter"},
  };
  auto client = TeskClient::connectTcp(port_);
  ASSERT_TRUE(client);
  expectWireCases(*client, cases);
}

}  // namespace
}  // namespace korvane::e2e
