// The list steps: collections built from two collections (members compared by
// content), and all/any over a list.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

class ListStepsTest : public ScriptCaseTest {};

TEST_F(ListStepsTest, BuildingStepsOverTwoCollections) {
  check({
      {"g.inject([1, 2]).combine([2, 3])", "[1, 2, 2, 3]"},
      {"g.inject([1, 2]).merge([2, 3])", "set{1, 2, 3}"},
      {"g.inject([1, 1]).merge([])", "set{1}"},
      {"g.inject([1, 2, 3]).difference([2])", "set{1, 3}"},
      {"g.inject([1, 2, 3]).intersect([3, 2, 5])", "set{3, 2}"},
      {"g.inject([1, 2]).disjunct([2, 3])", "set{1, 3}"},
      {"g.inject([1, 2]).product(['a', 'b'])", "[[1, 'a'], [1, 'b'], [2, 'a'], [2, 'b']]"},
      {"g.inject([1, 2]).product([])", "[]"},
      // A set is a collection like a list, as value and as argument.
      {"g.inject({1, 2}).combine({3})", "[1, 2, 3]"},
      {"g.inject([]).difference([1])", "set{}"},
  });
}

TEST_F(ListStepsTest, MembersAreComparedByContent) {
  check({
      // Numbers of equal value are one member, whatever their kind.
      {"g.inject([1, 2, 3]).difference([2.0])", "set{1, 3}"},
      {"g.inject([1, 2L, 2.0]).merge([])", "set{1, 2L}"},
      // A text is never the number it spells.
      {"g.inject([1, 2, 3]).difference(['2'])", "set{1, 2, 3}"},
      {"g.inject([1, '1']).merge(['1'])", "set{1, '1'}"},
      // Lists are members by their contents, never all one "null".
      {"g.inject([[1], [2]]).difference([[3]])", "set{[1], [2]}"},
      {"g.inject([[1], [2]]).difference([[2]])", "set{[1]}"},
      {"g.inject([['a': 1], ['a': 2]]).intersect([['a': 2]])", "set{{a: 2}}"},
      {"g.inject([null, 1]).merge([null])", "set{null, 1}"},
      // intersect keeps the argument's member where the two are equal numbers.
      {"g.inject([1, 2]).intersect([2.0])", "set{2.0}"},
  });
}

TEST_F(ListStepsTest, OtherKindsAreRefused) {
  // A value or argument that is no collection (a traversal that yields none or
  // something else included) is an error, as in Gremlin, never passed through.
  check({
      {"g.inject([1, 2]).combine(3)", "", "InvalidType"},
      {"g.inject([1, 2]).difference('a')", "", "InvalidType"},
      {"g.inject([1, 2]).merge(['a': 1])", "", "InvalidType"},
      {"g.inject(['a': 1]).merge([1])", "", "InvalidType"},
      {"g.inject(5).combine([1])", "", "InvalidType"},
      {"g.inject('ab').product(['x'])", "", "InvalidType"},
      {"g.inject([1]).combine()", "", "InvalidType"},
      {"g.inject([1, 2]).combine(__.none())", "", "InvalidType"},
      {"g.inject([1, 2]).combine(__.unfold())", "", "InvalidType"},
      {"g.inject(null).combine([1])", "", "InvalidType"},
  });
}

TEST_F(ListStepsTest, ArgumentsMayBeTraversalsAndPathsAreLists) {
  // The child runs for this traverser; its first result is the argument.
  check({
      {"g.inject([1, 2]).combine(__.constant([9]))", "[1, 2, 9]"},
      {"g.inject([1, 2]).difference(__.unfold().fold())", "set{}"},
      {"g.inject(1).path().combine([2])", "[1, 2]"},
  });
}

TEST_F(ListStepsTest, MergeOfMapsReplacesInPlaceAndAppends) {
  check({
      {"g.inject(['a': 1, 'b': 2]).merge(['b': 3, 'c': 4])", "{a: 1, b: 3, c: 4}"},
      {"g.inject(['a': 1]).merge([:])", "{a: 1}"},
  });
}

TEST_F(ListStepsTest, ConjoinJoinsKeyTextsAndSkipsNulls) {
  check({
      {"g.inject([1, null, 2]).conjoin('-')", "'1-2'"},
      {"g.inject(['a', 2.5, true]).conjoin(', ')", "'a, 2.5, true'"},
      {"g.inject([]).conjoin('-')", "''"},
      {"g.inject([null]).conjoin('-')", "''"},
      {"g.inject({'x', 'y'}).conjoin('')", "'xy'"},
  });
  check({
      {"g.inject([1, 2]).conjoin()", "", "UnsupportedGremlinArgument"},
      {"g.inject([1, 2]).conjoin(0)", "", "UnsupportedGremlinArgument"},
  });
  auto refused = session.run("g.inject('a').conjoin('-')");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::InvalidType);
}

TEST_F(ListStepsTest, AllAndAnyTestListMembers) {
  check({
      {"g.inject([3, 4]).all(gt(2))", "[3, 4]"},
      {"g.inject([3, 1]).all(gt(2))", ""},
      {"g.inject([1, 3]).any(gt(2))", "[1, 3]"},
      {"g.inject([1, 2]).any(gt(2))", ""},
      {"g.inject([]).all(gt(2))", "[]"},
      {"g.inject([]).any(gt(2))", ""},
      {"g.inject(['ab', 'ac']).all(startingWith('a'))", "['ab', 'ac']"},
      {"g.inject([1, 5]).any(gt(3).and(lt(9)))", "[1, 5]"},
      // Nested collections are no stored value: they match nothing.
      {"g.inject([[1]]).any(eq(1))", ""},
      // A set is tested as a list is (dedup(local) gives one); a single value is
      // dropped.
      {"g.inject({3, 4}).all(gt(2))", "set{3, 4}"},
      {"g.inject({3, 1}).all(gt(2))", ""},
      {"g.inject({1, 3}).any(gt(2))", "set{1, 3}"},
      {"g.inject(3).any(gt(2))", ""},
      // Without a predicate all holds and any does not.
      {"g.inject([1]).all(5)", "[1]"},
      {"g.inject([1]).any(5)", ""},
  });
}

// none(P) keeps the lists in which no member matches; none() alone lets nothing on.
TEST_F(ListStepsTest, NoneKeepsListsWithoutAMatchingMember) {
  check({
      {"g.inject([1, 2], [3, 4], [5]).none(gt(3))", "[1, 2]"},
      {"g.inject([1, 2]).none(gt(0))", ""},
      {"g.inject([]).none(gt(0))", "[]"},
      {"g.inject({1, 2}).none(eq(3))", "set{1, 2}"},
      {"g.inject(['ab', 'b']).none(startingWith('c'))", "['ab', 'b']"},
      {"g.inject([1, 5]).none(gt(3).and(lt(9)))", ""},
      // A value that is no list is dropped, as all and any drop it.
      {"g.inject(1).none(gt(3))", ""},
      {"g.inject([1]).none()", ""},
      {"g.inject([1, 2]).none(gt(3)).count(local)", "2L"},
  });
  auto refused = session.run("g.inject([1]).none(regex('a'))");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::UnsupportedPredicate);
}

TEST_F(ListStepsTest, UnknownPredicateIsANamedError) {
  for (const char* script : {"g.inject([1]).all(regex('a'))", "g.inject([1]).any(typeOf(1))",
                             "g.inject([1]).any(gt(0).and(notRegex('x')))"}) {
    auto ran = session.run(script);
    ASSERT_FALSE(ran) << script;
    EXPECT_EQ(ran.error(), Error::UnsupportedPredicate) << script;
  }
}

}  // namespace
}  // namespace korvane::exec::testing
