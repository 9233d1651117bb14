#pragma once
// Tables of scripts with the values each run must give, for the tests that check many
// forms of a step at once. Those tests live in this namespace, beside the session and
// the value builders of exec_session.h.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exec_session.h"

namespace korvane::exec::testing {

using values::GremlinValue;
using Values = std::vector<values::GremlinValue>;

struct ScriptCase {
  const char* script;
  Values expected;
};

// Runs each script in `session`; a failed run or other values fail the test, naming
// the script.
inline void expectScriptValues(ExecSession& session, const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(session.values(c.script), c.expected) << c.script;
}

// A test over one session of its own, with tables of cases checked in it.
class ScriptCaseTest : public ::testing::Test {
 protected:
  void check(const std::vector<ScriptCase>& cases) { expectScriptValues(session, cases); }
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
