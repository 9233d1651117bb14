/*
 * Turns the header line of a delimited file into a column schema. The line is read through
 * readFirstLine and split at the delimiter, and columns get their roles by position: the leading
 * one or two become the vertex id or the edge ends, the rest become properties under their header
 * names. For edge files, endpointFromHeader takes a label and an id property out of the name of
 * each end.
 */
#include "import/csv_schema.h"

#include "base/line_reader.h"
#include "base/log.h"
#include "import/csv_fields.h"

namespace korvane::import {

namespace {
constexpr std::uint64_t kHeaderBufferSize = 65536;
}  // namespace

Result<std::string> readFirstLine(const std::string& path, const InputOpener& opener) {
  auto reader = LineReader::open(path, kHeaderBufferSize, opener);
  if (!reader) return fail(reader.error());
  auto first = reader->next();
  if (!first) return fail(first.error());
  switch (first->event) {
    case LineReader::Event::kEnd: return fail(Error::EmptyFile);
    case LineReader::Event::kTooLong: return fail(Error::StreamTooLong);
    case LineReader::Event::kLine: break;
  }
  // Returned as an owned string, because the reader and its buffer end with this call.
  return std::string(trimCarriageReturn(first->line));
}

EndpointRef endpointFromHeader(std::string_view name) {
  EndpointRef ref;
  // The last dot splits the name, so "a.b.id" gives label "a.b" and property "id".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return ref;
  ref.label = std::string(name.substr(0, dot));
  // A name that ends in its dot keeps the default property: for "Person." the dot is at 6 and the
  // size is 7, so 7 < 7 fails and only the label is set.
  if (dot + 1 < name.size()) ref.idProperty = std::string(name.substr(dot + 1));
  return ref;
}

Result<CsvSchema> buildSchemaFromHeader(const std::string& path, std::string_view label,
                                        bool isEdge, char delimiter, const InputOpener& opener) {
  auto line = readFirstLine(path, opener);
  if (!line) return fail(line.error());
  std::vector<std::string> names = splitHeaderLine(*line, delimiter);
  log::debug("loader", "buildSchemaFromHeader: found ", names.size(), " columns, delimiter='",
             delimiter, "', is_edge=", isEdge);
  for (std::size_t i = 0; i < names.size(); ++i) {
    log::debug("loader", "  col[", i, "] = '", names[i], "'");
  }
  const std::size_t firstProperty = isEdge ? 2 : 1;
  // Must come before names[0] and names[1] are read below.
  if (names.size() < firstProperty) return fail(Error::TooFewColumns);

  CsvSchema schema;
  schema.label = std::string(label);
  schema.isEdge = isEdge;
  schema.delimiter = delimiter;
  schema.hasHeader = true;
  if (isEdge) {
    schema.sourceColumn = 0;
    schema.targetColumn = 1;
    schema.source = endpointFromHeader(names[0]);
    schema.target = endpointFromHeader(names[1]);
  } else {
    schema.idColumn = 0;
    if (!names[0].empty()) schema.idProperty = names[0];
  }
  // Column indexes stay those of the file: the edge header "Person.id,Person.id,since" gives the
  // single pair (2, "since").
  for (std::size_t i = firstProperty; i < names.size(); ++i) {
    schema.propertyColumns.emplace_back(i, names[i]);
  }
  return schema;
}

}  // namespace korvane::import
