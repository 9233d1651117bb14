#pragma once
// One form for the tables of Gremlin queries and what each must give, run the same
// way in every place that runs them: in-process on each engine road and layout, and
// over the wire against a real server. A place supplies how a query runs (an
// Outcome); expectGremlinCases does the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_detail.h"
#include "engine/values/gremlin_value.h"
#include "support/value_text.h"

namespace korvane::testing {

enum class ResultOrder {
  // The results must come in the order the answer gives.
  kAsGiven,
  // The query promises no order: the results are compared sorted by their texts.
  kAny,
};

// What a query gave in one place.
struct Outcome {
  std::vector<values::GremlinValue> results;
  // The error's name; empty when the query succeeded.
  std::string error;
  // The error's detail, if the place can read it.
  std::optional<std::string> message;
};

struct GremlinCase {
  std::string query;
  // The results as value_text.h writes them, joined by " | "; empty: no results.
  std::string answer = {};
  // The name of the error the query must fail with; empty: it must succeed.
  std::string error = {};
  // Words the error's detail must hold (what a driver shows as the status message),
  // where the place can read the detail.
  std::optional<std::string> message = std::nullopt;
  ResultOrder order = ResultOrder::kAsGiven;
  // Maps are compared with their entries in key order (the store's property order
  // is its own).
  bool keysSorted = false;
  // The query must give what this other query gives, in place of an answer.
  std::string sameAs = {};
  // A check of its own, run on what the query gave, for what an answer text cannot
  // say: an id the store chose, what the store holds afterwards. A case with a check
  // and no answer (nor error, nor sameAs) leaves the results to the check alone.
  std::function<void(const Outcome&)> check = {};
};

// The same cases, none of them promising an order.
inline std::vector<GremlinCase> anyOrder(std::vector<GremlinCase> cases) {
  for (auto& c : cases) c.order = ResultOrder::kAny;
  return cases;
}

using QueryRunner = std::function<Outcome(std::string_view query)>;

// The Outcome of `run`, a call that gives a query's values or its error (with the
// detail the error left, if any).
template <class Run>
Outcome runOutcome(Run&& run) {
  clearErrorDetail();
  auto result = run();
  if (!result) return {{}, std::string(errorName(result.error())), takeErrorDetail()};
  return {std::move(*result), "", std::nullopt};
}

// The answer text of `results` as `c` compares them.
inline std::string answerText(const GremlinCase& c,
                              const std::vector<values::GremlinValue>& results) {
  std::vector<std::string> texts;
  for (const auto& value : results) {
    texts.push_back(valueText(c.keysSorted ? withSortedKeys(value) : value));
  }
  if (c.order == ResultOrder::kAny) std::sort(texts.begin(), texts.end());
  return joinedTexts(texts);
}

inline void expectGremlinCase(const GremlinCase& c, const QueryRunner& run) {
  SCOPED_TRACE(c.query);
  const Outcome got = run(c.query);
  if (c.check) c.check(got);
  if (!c.error.empty()) {
    EXPECT_EQ(got.error, c.error) << "answered: " << answerText(c, got.results);
    if (c.message) {
      EXPECT_TRUE(got.message.has_value()) << "this place reads no error detail";
      if (got.message) {
        EXPECT_NE(got.message->find(*c.message), std::string::npos) << "said: " << *got.message;
      }
    }
    return;
  }
  ASSERT_EQ(got.error, "") << "the query failed";
  if (c.sameAs.empty()) {
    if (!c.check || !c.answer.empty()) {
      EXPECT_EQ(answerText(c, got.results), c.answer);
    }
    return;
  }
  const Outcome same = run(c.sameAs);
  ASSERT_EQ(same.error, "") << c.sameAs << " failed";
  EXPECT_FALSE(same.results.empty()) << c.sameAs << " gives nothing to compare with";
  EXPECT_EQ(answerText(c, got.results), answerText(c, same.results)) << "as " << c.sameAs;
}

inline void expectGremlinCases(const std::vector<GremlinCase>& cases, const QueryRunner& run) {
  for (const auto& c : cases) expectGremlinCase(c, run);
}

}  // namespace korvane::testing
