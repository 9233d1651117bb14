/*
 * Reads LDBC-format files row by row and works out the column layout of edge files.
 * DatasetRows::open consumes the header, after which each call of next gives one split row until
 * the end of the file. readEdgeFileColumns opens the file separately for its header and decides
 * where the target, the label and the properties are.
 */
#include "import/dataset_rows.h"

#include "base/log.h"
#include "import/csv_schema.h"

namespace korvane::import {

namespace {

// The text after the last '.' of a header name is exactly "id".
bool namesAnId(std::string_view name) {
  // "Person.id" passes. A bare "id" has no dot and fails, and so does "Person.uuid", since the
  // whole text after the dot is compared.
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "id";
}

}  // namespace

Result<std::optional<DatasetRows>> DatasetRows::open(const std::string& path,
                                                     const Loader& loader) {
  auto reader = LineReader::open(path, loader.bufferSize, loader.openInput);
  if (!reader) return fail(reader.error());
  auto header = reader->next();
  if (!header) return fail(header.error());
  if (header->event == LineReader::Event::kTooLong) return fail(Error::StreamTooLong);
  if (header->event == LineReader::Event::kEnd) return std::nullopt;
  // The path is kept by reference, so the caller's string must outlive the returned rows.
  return DatasetRows(std::move(*reader), path, loader.delimiter);
}

Result<std::optional<std::uint64_t>> DatasetRows::next(CsvFields& fields, LoadResult& result) {
  for (;;) {
    auto next = reader_.next();
    if (!next) return fail(next.error());
    if (next->event == LineReader::Event::kEnd) return std::nullopt;
    if (next->event == LineReader::Event::kTooLong) {
      // Recorded under its line number, and reading goes on with the following line, so one long
      // line does not end the load.
      result.reject(path_, next->number, Error::StreamTooLong);
      continue;
    }
    if (next->line.empty()) continue;
    splitCsvLine(trimCarriageReturn(next->line), delimiter_, fields);
    return next->number;
  }
}

Result<std::optional<EdgeFileColumns>> readEdgeFileColumns(const LdbcEdgeFile& file,
                                                           const Loader& loader,
                                                           std::string_view scope,
                                                           LoadResult& result) {
  auto header = readFirstLine(file.path, loader.openInput);
  if (!header) return fail(header.error());
  EdgeFileColumns columns;
  columns.names = splitHeaderLine(*header, loader.delimiter);
  const std::vector<std::string>& names = columns.names;
  if (names.size() < 2) {
    log::error(scope, "edge file '", file.path, "' has fewer than 2 header columns; skipping");
    result.skippedFiles.push_back(file.path);
    return std::nullopt;
  }
  columns.label = file.label;
  // The header "Person.id|knows|Person.id|since" gives label "knows", target column 2 and first
  // property 3. "Person.id|Person.id|since" fails the test on its third name and keeps the file's
  // label with columns 1 and 2.
  if (names.size() > 2 && namesAnId(names[0]) && namesAnId(names[2])) {
    columns.targetColumn = 2;
    columns.firstProperty = 3;
    columns.label = names[1];
  }
  auto typeOf = [](std::string_view name, const std::string& fallback) {
    return namesAnId(name) ? std::string(name.substr(0, name.rfind('.'))) : fallback;
  };
  // Done after the layout is settled, because targetColumn picks the name to look at. "Person.id"
  // gives type "Person"; a name without ".id" falls back to the type in the file's description.
  columns.sourceType = typeOf(names[0], file.sourceType);
  columns.targetType = typeOf(names[columns.targetColumn], file.targetType);
  return columns;
}

}  // namespace korvane::import
