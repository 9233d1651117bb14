#pragma once
// Column.keys and Column.values: what select(keys), by(keys) and their values twins
// read from a value. A map gives the set of its keys (in the map's order) or the list
// of its values; a map entry (unfold() of a map) its key or its value; a path the list
// of its label sets or the list of its objects.

#include <optional>
#include <string_view>

#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// "keys" or "values" when `arg` is that column (written bare or as Column.keys).
std::optional<std::string_view> columnOf(const values::GremlinValue& arg);

// The column `which` of `value`; none for a value that has no keys (a number, a
// vertex).
std::optional<values::GremlinValue> columnValue(const values::GremlinValue& value,
                                                std::string_view which);

}  // namespace korvane::exec
