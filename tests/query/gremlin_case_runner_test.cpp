// The case runner behind every Gremlin case table: it must fail a case for each way
// an answer can be wrong, or a table that passes proves nothing; and the value text
// the answers are written in must keep apart the values the tables tell apart.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/gremlin_case.h"
#include "support/value_makers.h"
#include "support/value_text.h"

namespace korvane::query::testing {
namespace {

using korvane::testing::D;
using korvane::testing::expectGremlinCase;
using korvane::testing::expectGremlinCases;
using korvane::testing::I;
using korvane::testing::L;
using korvane::testing::Lst;
using korvane::testing::Outcome;
using korvane::testing::ResultOrder;
using korvane::testing::S;
using korvane::testing::valueText;
using values::GremlinValue;

TEST(GremlinCaseRunnerTest, TheValueTextKeepsKindsApart) {
  values::ValueMap numberKeyed;
  numberKeyed.appendKeyed(L(29), "29", L(1));
  values::VertexProperty vertexProperty;
  vertexProperty.key = "name";
  vertexProperty.value = S("marko");
  values::VertexProperty edgeProperty;
  edgeProperty.key = "weight";
  edgeProperty.value = D(0.4);
  edgeProperty.ownerEdge = values::Edge{};
  const struct {
    GremlinValue value;
    const char* text;
  } cases[] = {
      {I(2), "2"},
      {L(2), "2L"},
      {D(2), "2.0"},
      {D(-0.0), "-0.0"},
      {D(0.1 + 0.2), "0.30000000000000004"},
      {D(std::nan("")), "nan"},
      {S("2"), "'2'"},
      {GremlinValue::null(), "null"},
      {Lst({I(1), S("a")}), "[1, 'a']"},
      {GremlinValue(values::Set{{I(1)}}), "set{1}"},
      {GremlinValue(numberKeyed), "{29L: 1L}"},
      {GremlinValue(vertexProperty), "vp[name='marko']"},
      {GremlinValue(edgeProperty), "p[weight=0.4]"},
  };
  for (const auto& c : cases) EXPECT_EQ(valueText(c.value), c.text);
}

// A place whose answers are fixed: "pair" gives 2 then 1, "maps" one map whose keys
// are out of order, "fails" an error with a detail and "fails quietly" one without;
// anything else is refused as unreadable.
Outcome fixedPlace(std::string_view query) {
  values::ValueMap map;
  map.insert("b", I(1));
  map.insert("a", I(2));
  static const std::map<std::string, Outcome, std::less<>> answers = {
      {"pair", {{I(2), I(1)}, "", std::nullopt}},
      {"one", {{L(1)}, "", std::nullopt}},
      {"maps", {{GremlinValue(map)}, "", std::nullopt}},
      {"fails", {{}, "InvalidType", "step can't take a number"}},
      {"fails quietly", {{}, "InvalidType", std::nullopt}},
  };
  auto found = answers.find(query);
  if (found == answers.end()) return {{}, "UnexpectedToken", std::nullopt};
  return found->second;
}

TEST(GremlinCaseRunnerTest, RightAnswersPass) {
  expectGremlinCases(
      {
          {"pair", "2 | 1"},
          {.query = "pair", .answer = "1 | 2", .order = ResultOrder::kAny},
          {.query = "maps", .answer = "{a: 2, b: 1}", .keysSorted = true},
          {"maps", "{b: 1, a: 2}"},
          {"fails", "", "InvalidType", "can't take"},
          {.query = "pair", .sameAs = "pair"},
      },
      fixedPlace);
}

TEST(GremlinCaseRunnerTest, EachWrongAnswerFails) {
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"pair", "1 | 2"}, fixedPlace), "2 | 1");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"one", "1"}, fixedPlace), "1L");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"maps", "{a: 2, b: 1}"}, fixedPlace), "{b: 1");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"pair", "", "InvalidType"}, fixedPlace),
                          "answered: 2 | 1");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"fails", "", "Overflow"}, fixedPlace), "Overflow");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"fails", "", "InvalidType", "a text"}, fixedPlace),
                          "step can't take a number");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({"nothing", "", "InvalidType"}, fixedPlace),
                          "UnexpectedToken");
  EXPECT_NONFATAL_FAILURE(
      expectGremlinCase({"fails quietly", "", "InvalidType", "words"}, fixedPlace),
      "reads no error detail");
  EXPECT_NONFATAL_FAILURE(expectGremlinCase({.query = "pair", .sameAs = "one"}, fixedPlace),
                          "as one");
  EXPECT_FATAL_FAILURE(expectGremlinCase({"fails", "x"}, fixedPlace), "the query failed");
}

}  // namespace
}  // namespace korvane::query::testing
