#pragma once
// The column schema of a delimited-text file, taken from its header or from a dataset
// preset, and the header readers the dataset loaders share.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/line_reader.h"

namespace korvane::import {

// The id property vertices get when the id column has no name.
inline constexpr std::string_view kDefaultIdProperty = "id";

// How an edge file names one end: the vertex label when the file says it ("Person.id"
// names label Person), and the property holding the external ids of such vertices.
struct EndpointRef {
  std::string label;  // empty: any vertex label
  std::string idProperty = std::string(kDefaultIdProperty);
};

struct CsvSchema {
  std::string label;                        // of every element of the file
  std::optional<std::size_t> idColumn;      // vertex files
  std::optional<std::size_t> sourceColumn;  // edge files
  std::optional<std::size_t> targetColumn;  // edge files
  std::optional<std::size_t> weightColumn;  // edge files: its value becomes "weight"
  std::vector<std::pair<std::size_t, std::string>> propertyColumns;  // header order
  bool isEdge = false;
  char delimiter = ',';
  bool hasHeader = true;
  // Vertex files: the property that keeps each vertex's external id, so that edges
  // loaded later (in this run or another) can find the vertex.
  std::string idProperty = std::string(kDefaultIdProperty);
  // Edge files: what the endpoint columns refer to.
  EndpointRef source;
  EndpointRef target;
};

// The first line of a file, without its newline and one trailing carriage return,
// read through a 65536-byte buffer. EmptyFile when the file has no line,
// StreamTooLong when the first line does not fit, or the open or read error.
Result<std::string> readFirstLine(const std::string& path, const InputOpener& opener = {});

// The endpoint a header name refers to: "Person.id" gives label Person and property
// id; a name without a '.' gives any label and property id.
EndpointRef endpointFromHeader(std::string_view name);

// Reads the header of `path` into a schema: vertex files take column 0 as the id
// (its name becomes the id property) and the rest as properties; edge files take
// columns 0 and 1 as source and target and the rest as properties. TooFewColumns
// below 1 (vertices) or 2 (edges) columns; errors of readFirstLine.
Result<CsvSchema> buildSchemaFromHeader(const std::string& path, std::string_view label,
                                        bool isEdge, char delimiter,
                                        const InputOpener& opener = {});

}  // namespace korvane::import
