#pragma once
// The Gremlin-like text of an argument value, as explain output shows it:
// has('age', gt(30)) prints its arguments as 'age' and gt(30), and [a:1] as {a: 1}.

#include <string>
#include <string_view>

#include "engine/values/gremlin_value.h"

namespace korvane::values {

// Texts are quoted without escaping; kinds with no Gremlin text form give "?".
std::string formatBytecode(const GremlinValue& value);

// name + "(" + argument text + ")".
std::string formatStepCall(std::string_view name, std::string_view argumentText);

}  // namespace korvane::values
