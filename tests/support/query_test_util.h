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

inline GremlinValue str(std::string text) { return GremlinValue::ofString(std::move(text)); }
inline GremlinValue i32(std::int32_t v) { return GremlinValue::ofInt(v); }

inline GremlinValue pred(std::string name, std::vector<GremlinValue> args = {}) {
  return GremlinValue(Predicate{std::move(name), std::move(args)});
}

inline Bytecode parseOk(std::string_view script) {
  auto parsed = parseGremlin(script);
  EXPECT_TRUE(parsed.has_value()) << script << ": " << errorName(parsed.error());
  return parsed ? std::move(*parsed) : Bytecode{};
}

// The first argument of the first step of "g.x(<text>)".
inline GremlinValue parseArg(std::string_view text) {
  Bytecode bytecode = parseOk(std::string("g.x(") + std::string(text) + ")");
  if (bytecode.steps.empty() || bytecode.steps[0].args.empty()) {
    ADD_FAILURE() << "no argument in " << text;
    return GremlinValue();
  }
  return bytecode.steps[0].args[0];
}

inline std::vector<std::string> stepNames(const StepList& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) names.push_back(step.name);
  return names;
}

}  // namespace korvane::query::testing
