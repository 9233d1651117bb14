#pragma once
// The GraphSON 3.0 reader: one typed JSON object per line, "g:Vertex" or "g:Edge".
// By default the file is read twice, vertices first, so edges may come before their
// vertices; with `singlePass` once, and an edge must follow both its vertices.
// Vertex ids and edge ends are matched by their whole id text (the number 5, the
// string "5" and {"@type":"g:Int64","@value":5} are one id). Every property of an
// edge is kept.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"
#include "engine/storage/property_value.h"
#include "import/loader.h"

namespace korvane::import {

Result<LoadResult> loadGraphsonFile(const Loader& loader, const std::string& path);

// The stored value of a GraphSON property value; none when it has no stored form
// (arrays, unknown typed values), in which case the property is left out.
std::optional<storage::PropertyValue> readGraphsonPropertyValue(const JsonValue& value);

// The id text of an element id; InvalidId when the value cannot be one.
Result<std::string> graphsonIdKey(const JsonValue& value);

}  // namespace korvane::import
