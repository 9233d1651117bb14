// A predicate written with its long name (equal, notEqual, greaterThan, ...) is the
// predicate of its short name, on every kind of value is() and where() compare.

#include <gtest/gtest.h>

#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

class PredicateLongNamesTest : public ScriptCaseTest {};

TEST_F(PredicateLongNamesTest, CollectionsCompareByContentUnderEitherName) {
  check({
      {"g.inject([1, 2], [3]).is(eq([1, 2]))", "[1, 2]"},
      {"g.inject([1, 2], [3]).is(equal([1, 2]))", "[1, 2]"},
      {"g.inject([1, 2], [3]).is(notEqual([1, 2]))", "[3]"},
      {"g.inject([a: 1], [a: 2]).is(equal([a: 1]))", "{a: 1}"},
      {"g.inject(1, 5).is(greaterThan(2))", "5"},
  });
}

}  // namespace
}  // namespace korvane::exec::testing
