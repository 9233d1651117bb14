// The string, list and conversion steps through the real server: each step on the
// input it works on and on the wrong kind of input, read back from the TESK result
// frames (sets arrive as sets).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "e2e/server_process.h"
#include "support/temp_dir.h"
#include "support/value_makers.h"
#include "wire/binary_value_decode.h"

namespace korvane::e2e {
namespace {

using values::GremlinValue;

using korvane::testing::B;
using korvane::testing::D;
using korvane::testing::I;
using korvane::testing::L;
using korvane::testing::S;
GremlinValue Lst(std::vector<GremlinValue> v) { return GremlinValue::ofList(std::move(v)); }
GremlinValue SetOf(std::vector<GremlinValue> v) { return GremlinValue(values::Set{std::move(v)}); }
GremlinValue MapOf(std::vector<std::pair<std::string, GremlinValue>> entries) {
  values::ValueMap map;
  for (auto& [key, value] : entries) map.insert(key, std::move(value));
  return GremlinValue(std::move(map));
}

class StringListStepsE2e : public ServerFixture {
 protected:
  void SetUp() override { startServer({"--socket", socketPath()}); }
};

TEST_F(StringListStepsE2e, EachStepOnItsInputAndOnTheWrongKind) {
  struct Case {
    const char* script;
    std::vector<GremlinValue> results;
    // The error frame's name, when the query fails.
    const char* error = nullptr;
  } cases[] = {
      // String steps; a value of another kind is refused, and with local each member of
      // a list is taken.
      {"g.inject(2.0, 7, true).asString()", {S("2"), S("7"), S("true")}},
      {"g.inject([1]).asString()", {S("[1]")}},
      {"g.inject('hello').substring(1, 3)", {S("el")}},
      {"g.inject('hello').substring(-2)", {S("lo")}},
      {"g.inject(5).substring(1, 3)", {}, "InvalidType"},
      {"g.inject(' x ').trim()", {S("x")}},
      {"g.inject(' x ').lTrim()", {S("x ")}},
      {"g.inject(' x ').rTrim()", {S(" x")}},
      {"g.inject(3).trim()", {}, "InvalidType"},
      {"g.inject('aB').toUpper()", {S("AB")}},
      {"g.inject('aB').toLower()", {S("ab")}},
      {"g.inject(['a']).toUpper()", {}, "InvalidType"},
      {"g.inject(['a']).toUpper(local)", {Lst({S("A")})}},
      {"g.inject('aaa').replace('aa', 'b')", {S("ba")}},
      {"g.inject(1).replace('1', '2')", {}, "InvalidType"},
      {"g.inject('a,,b').split(',')", {Lst({S("a"), S(""), S("b")})}},
      {"g.inject(['a,b']).split(local, ',')", {Lst({Lst({S("a"), S("b")})})}},
      {"g.inject('h\xC3\xA9llo').length()", {I(5)}},
      {"g.inject(['a': 1]).length()", {}, "InvalidType"},
      {"g.inject('abc').reverse()", {S("cba")}},
      {"g.inject([1, 2]).reverse()", {Lst({I(2), I(1)})}},
      {"g.inject(12).reverse()", {I(12)}},
      {"g.inject(null).concat()", {GremlinValue::null()}},
      {"g.inject('a').concat('b', __.constant('c'))", {S("abc")}},
      {"g.inject(1).concat('b')", {}, "InvalidType"},
      {"g.addV('person').property('name','ann').format('hi %{name}')", {S("hi ann")}},
      {"g.inject(1).format('%{missing}')", {}},
      {"g.inject(1).format(2)", {}, "UnsupportedGremlinArgument"},
      // List steps; a single value or a map where a list is wanted is refused.
      {"g.inject([1, 2]).combine([2, 3])", {Lst({I(1), I(2), I(2), I(3)})}},
      {"g.inject(['a': 1]).combine([2])", {}, "InvalidType"},
      {"g.inject([1, null, 2]).conjoin('-')", {S("1-2")}},
      {"g.inject(7).conjoin('-')", {}, "InvalidType"},
      {"g.inject([1, 2, 3]).difference([2.0])", {SetOf({I(1), I(3)})}},
      {"g.inject([[1], [2]]).difference([[3]])", {SetOf({Lst({I(1)}), Lst({I(2)})})}},
      {"g.inject([1, '1']).difference(['1'])", {SetOf({I(1)})}},
      {"g.inject('abc').difference(['a'])", {}, "InvalidType"},
      {"g.inject([1, 2]).disjunct([2, 3])", {SetOf({I(1), I(3)})}},
      {"g.inject([1, 2, 3]).intersect([3, 2, 5])", {SetOf({I(3), I(2)})}},
      {"g.inject([1, 2]).intersect(['k': 1])", {}, "InvalidType"},
      {"g.inject([1]).product(['a', 'b'])", {Lst({Lst({I(1), S("a")}), Lst({I(1), S("b")})})}},
      {"g.inject([1, 2]).merge([2, 3])", {SetOf({I(1), I(2), I(3)})}},
      {"g.inject(['a': 1, 'b': 2]).merge(['b': 3, 'c': 4])",
       {MapOf({{"a", I(1)}, {"b", I(3)}, {"c", I(4)}})}},
      {"g.inject(['a': 1]).merge([1])", {}, "InvalidType"},
      {"g.inject([3, 4]).all(gt(2))", {Lst({I(3), I(4)})}},
      {"g.inject({3, 4}).all(gt(2))", {SetOf({I(3), I(4)})}},
      {"g.inject([1, 3]).any(gt(2))", {Lst({I(1), I(3)})}},
      {"g.inject(3).any(gt(2))", {}},
      {"g.inject([1]).any(regex('a'))", {}, "UnsupportedPredicate"},
      // Conversion steps: what spells no boolean or number is refused.
      {"g.inject('TRUE', 0, NaN).asBool()", {B(true), B(false), B(false)}},
      {"g.inject('1').asBool()", {}, "InvalidType"},
      {"g.inject([1]).asBool()", {}, "InvalidType"},
      {"g.inject('1_000', '0x10').asNumber()", {I(1000), D(16)}},
      {"g.inject(true).asNumber()", {}, "InvalidType"},
      {"g.inject('42 ').asNumber()", {}, "InvalidType"},
      {"g.inject(2.7).asNumber(GType.INT)", {I(2)}},
      {"g.inject(['a': 1]).asNumber()", {}, "InvalidType"},
      // Literals as Gremlin reads them, and the forms it cannot read.
      {"g.inject(1L, 2d, {1, 1}, null)", {L(1), D(2), SetOf({I(1)}), GremlinValue::null()}},
      {"g.inject('a\\tb', .5)", {S("a\tb"), D(0.5)}},
      {"g.inject(1d 2)", {}, "UnexpectedToken"},
      {"g.inject(1x)", {}, "UnexpectedCharacter"},
  };
  auto client = TeskClient::connectTcp(port_);
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    auto replies = client->query(c.script);
    ASSERT_FALSE(replies.empty()) << c.script;
    EXPECT_EQ(replies.back().type, kEnd) << c.script;
    std::vector<GremlinValue> results;
    std::optional<std::string> error;
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
      if (replies[i].type == kError) {
        error = errorValue(replies[i]);
        continue;
      }
      ASSERT_EQ(replies[i].type, kResult) << c.script;
      auto value = wire::decodeBinaryValue(replies[i].payload);
      ASSERT_TRUE(value) << c.script << ": " << errorName(value.error());
      results.push_back(std::move(*value));
    }
    if (c.error != nullptr) {
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.script;
      continue;
    }
    EXPECT_EQ(error, std::nullopt) << c.script;
    EXPECT_EQ(results, c.results) << c.script;
  }
}

}  // namespace
}  // namespace korvane::e2e
