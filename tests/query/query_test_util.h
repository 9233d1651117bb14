/*
 * Turns plain C++ literals into Gremlin values and script text into bytecode; parseArg builds on
 * parseOk, so a script that does not parse is recorded as a failure of the running test.
 */
#pragma once
// Small builders shared by the query tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/gremlin/parser.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::query::testing {

inline values::GremlinValue str(std::string text) {
  return values::GremlinValue::ofString(std::move(text));
}
inline values::GremlinValue i32(std::int32_t v) { return values::GremlinValue::ofInt(v); }

inline values::GremlinValue pred(std::string name, std::vector<values::GremlinValue> args = {}) {
  return values::GremlinValue(values::Predicate{std::move(name), std::move(args)});
}

inline values::Bytecode parseOk(std::string_view script) {
  auto parsed = gremlin::parseGremlin(script);
  // The streamed operands are evaluated only when the check fails, so error() is never read from a
  // successful parse.
  EXPECT_TRUE(parsed.has_value()) << script << ": " << errorName(parsed.error());
  // EXPECT_TRUE does not end the test, so a failed parse yields empty bytecode; check steps before
  // indexing.
  return parsed ? std::move(*parsed) : values::Bytecode{};
}

// The first argument of the first step of "g.x(<text>)".
inline values::GremlinValue parseArg(std::string_view text) {
  values::Bytecode bytecode = parseOk(std::string("g.x(") + std::string(text) + ")");
  if (bytecode.steps.empty() || bytecode.steps[0].args.empty()) {
    ADD_FAILURE() << "no argument in " << text;
    return values::GremlinValue();
  }
  return bytecode.steps[0].args[0];
}

// Names follow step order; steps of child traversals held in arguments are not included.
inline std::vector<std::string> stepNames(const values::StepList& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) names.push_back(step.name);
  return names;
}

}  // namespace korvane::query::testing
