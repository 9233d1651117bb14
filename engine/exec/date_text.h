#pragma once
// Arguments of the date steps: date texts and units (date_values.h) and the name an
// argument carries.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/exec/date_values.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The name an argument carries: a text itself, the last step of a bytecode, the name
// of an argument-less predicate (a bare token); none for anything else.
std::optional<std::string_view> argumentKeyName(const values::GremlinValue& argument);

}  // namespace korvane::exec
