#pragma once
// Vertices in a remote result carry their properties, as those of a local run do
// (vertex_properties.h): a server hands vertices on as references (id and label), so
// the remote backend asks it once more for the property maps of the vertices a
// result holds and fills them in before the result is written as JSON.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::access {

// The ids of the vertices in `values` (in lists, sets, maps and property values, as
// the local backend reaches them) whose property map is empty, each once, in the
// order first met.
std::vector<std::uint64_t> verticesWithoutProperties(std::span<const values::GremlinValue> values);

// The query that reads the property maps of `ids`: one row per existing vertex, a map
// {"i": id, "p": valueMap()}.
std::string vertexPropertiesQuery(std::span<const std::uint64_t> ids);

// Fills the vertices of `values` that have no properties from `rows` (the answer of
// vertexPropertiesQuery): each value list of a valueMap entry gives its one value, as
// the store keeps one value per key. A vertex no row names keeps its empty map.
// Errors: MalformedBinary when a row is not of that form.
Result<void> fillVertexProperties(std::span<values::GremlinValue> values,
                                  std::span<const values::GremlinValue> rows);

}  // namespace korvane::access
