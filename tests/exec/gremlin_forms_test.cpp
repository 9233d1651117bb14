// Standard Gremlin forms that once reached the steps misread: null arguments,
// predicates no step knows, hasId with a list after other ids, property(map) and
// fold(seed, operator). Each now does what Gremlin does or fails with a named error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

class GremlinFormsTest : public ScriptCaseTest {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) {
      session.values(std::string("g.addV('p').property('name','") + name + "')");
    }
  }
  Error errorOf(const char* script) {
    auto ran = session.run(script);
    EXPECT_FALSE(ran) << script << " succeeded";
    return ran ? Error::Unexpected : ran.error();
  }
};

TEST_F(GremlinFormsTest, NullIsAValueNotEveryVertex) {
  EXPECT_EQ(session.values("g.V(null).count()"), Values{L(0)});
  EXPECT_EQ(session.values("g.V().has('name', eq(null)).count()"), Values{L(0)});
  EXPECT_EQ(session.values("g.inject(null, 1).is(eq(null))"), Values{GremlinValue::null()});
}

TEST_F(GremlinFormsTest, UnknownPredicatesFailWhenReached) {
  for (const char* script : {"g.V().has('name', regex('a.*'))", "g.V().has('name', notRegex('a'))",
                             "g.V().hasLabel(typeOf('x'))", "g.inject(1).is(typeOf(1))",
                             "g.V().has('name', eq('a').or(regex('b')))",
                             "g.V().hasKey(regex('n'))", "g.V().hasId(regex('1'))"}) {
    EXPECT_EQ(errorOf(script), Error::UnsupportedPredicate) << script;
  }
  // A step that no traverser reaches does not fail.
  EXPECT_EQ(session.values("g.V().none().has('name', regex('a'))"), Values{});
}

TEST_F(GremlinFormsTest, HasIdLooksIntoAFirstListOnly) {
  auto ids = session.values("g.V().id()");
  ASSERT_EQ(ids.size(), 3u);
  const std::string a = std::to_string(ids[0].asLong());
  const std::string b = std::to_string(ids[1].asLong());
  const std::string c = std::to_string(ids[2].asLong());
  EXPECT_EQ(session.values("g.V().hasId([" + b + ", " + c + "]).values('name')"),
            (Values{S("b"), S("c")}));
  EXPECT_EQ(session.values("g.V().hasId(" + a + ", [" + b + ", " + c + "]).values('name')"),
            Values{S("a")});
}

TEST_F(GremlinFormsTest, PropertyWithAMapSetsEveryEntry) {
  session.values("g.V().has('name','a').property(['age': 3, 'city': 'x'])");
  EXPECT_EQ(session.values("g.V().has('name','a').values('age')"), Values{L(3)});
  EXPECT_EQ(session.values("g.V().has('name','a').values('city')"), Values{S("x")});
  // With a cardinality the map's entries take it: list under a key that holds a
  // value is refused by the store, not written over.
  session.values("g.V().has('name','b').property(single, ['tag': 'x'])");
  EXPECT_EQ(session.values("g.V().has('name','b').values('tag')"), Values{S("x")});
  EXPECT_EQ(errorOf("g.V().has('name','b').property(list, ['tag': 'y'])"),
            Error::UnsupportedCardinality);
}

TEST_F(GremlinFormsTest, FoldWithSeedAndOperator) {
  check({
      {"g.inject(1, 2, 3).fold(0, sum)", "6"},
      {"g.inject(1, 2, 3).fold(0, Operator.sum)", "6"},
      {"g.inject(2147483647, 1).fold(0, sum)", "2147483648L"},
      {"g.inject(1, 2.5).fold(0, sum)", "3.5"},
      {"g.inject(2, 3).fold(1, mult)", "6"},
      {"g.inject(2, 3).fold(10, minus)", "5"},
      {"g.inject(2).fold(7, div)", "3"},
      {"g.inject(3, 1, 2).fold(10, min)", "1"},
      {"g.inject(3, 1, 2).fold(0, max)", "3"},
      {"g.inject(true, false).fold(true, and)", "false"},
      {"g.inject(false, true).fold(false, or)", "true"},
      {"g.inject([1], [2, 3]).fold([], addAll)", "[1, 2, 3]"},
      {"g.inject(['a': 1], ['b': 2]).fold([:], addAll)", "{a: 1, b: 2}"},
      {"g.inject(1, 2).fold(0, assign)", "2"},
      // Nothing to fold: the seed.
      {"g.inject(1).none().fold(5, sum)", "5"},
  });

  EXPECT_EQ(errorOf("g.inject(1).fold(0, concat)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(errorOf("g.inject(1).fold(0)"), Error::UnsupportedGremlinArgument);
  EXPECT_EQ(errorOf("g.inject('a').fold(0, sum)"), Error::InvalidType);
  EXPECT_EQ(errorOf("g.inject(0).fold(1, div)"), Error::DivisionByZero);
  EXPECT_EQ(errorOf("g.inject(9223372036854775807L, 1).fold(0, sum)"), Error::Overflow);
}

}  // namespace
}  // namespace korvane::exec::testing
