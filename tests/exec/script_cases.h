#pragma once
// The Gremlin case tables (support/gremlin_case.h) in an executor session, for the
// tests that check many forms of a step at once. Those tests live in this namespace,
// beside the session and the value builders of exec_session.h.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exec_session.h"
#include "support/gremlin_case.h"

namespace korvane::exec::testing {

using values::GremlinValue;
using Values = std::vector<values::GremlinValue>;
using korvane::testing::GremlinCase;

// What `script` gave in `session`. A run that succeeds runs once more on the planner
// when the planner takes it, which must give the same values in the same order.
inline korvane::testing::Outcome sessionOutcome(ExecSession& session, std::string_view script) {
  korvane::testing::Outcome out = korvane::testing::runOutcome([&] { return session.run(script); });
  if (out.error.empty()) session.expectPlannerAgrees(script, out.results);
  return out;
}

// Runs each case in `session`, in order.
inline void expectScriptCases(ExecSession& session, const std::vector<GremlinCase>& cases) {
  korvane::testing::expectGremlinCases(
      cases, [&](std::string_view script) { return sessionOutcome(session, script); });
}

// A test over one session of its own, with tables of cases checked in it.
class ScriptCaseTest : public ::testing::Test {
 protected:
  void check(const std::vector<GremlinCase>& cases) { expectScriptCases(session, cases); }
  ExecSession session;
};

inline values::GremlinValue SetOf(std::vector<values::GremlinValue> items) {
  return values::GremlinValue(values::Set{std::move(items)});
}

inline values::GremlinValue MapOf(
    std::vector<std::pair<std::string, values::GremlinValue>> entries) {
  values::ValueMap map;
  for (auto& [key, value] : entries) map.insert(key, std::move(value));
  return values::GremlinValue(std::move(map));
}

}  // namespace korvane::exec::testing
