#pragma once
// The rows of one file of an LDBC-format dataset, as both dataset loaders read them:
// the header row is passed over, every other line is split at the loader's delimiter.
// A line too long for the buffer is refused (StreamTooLong) and passed over, and so
// is an empty line, without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/line_reader.h"
#include "import/csv_fields.h"
#include "import/ldbc_dataset.h"
#include "import/loader.h"

namespace korvane::import {

class DatasetRows {
 public:
  // None for a file without even a header line. The open errors of LineReader;
  // StreamTooLong for a header too long for the buffer.
  static Result<std::optional<DatasetRows>> open(const std::string& path, const Loader& loader);

  // The line number of the next row, its fields split into `fields`; none at the end
  // of the file. Refused lines are counted in `result`.
  Result<std::optional<std::uint64_t>> next(CsvFields& fields, LoadResult& result);

  const LineReader& reader() const { return reader_; }

 private:
  DatasetRows(LineReader reader, const std::string& path, char delimiter)
      : reader_(std::move(reader)), path_(path), delimiter_(delimiter) {}

  LineReader reader_;
  const std::string& path_;
  char delimiter_;
};

// The columns of an edge file, from its header: the source's id first, then either
// the target's id with the properties after it, or (where the first and the third
// names end in ".id") the label's column, the target's id and the properties.
struct EdgeFileColumns {
  std::vector<std::string> names;
  std::size_t targetColumn = 1;
  std::size_t firstProperty = 2;
  std::string label;
  std::string sourceType;
  std::string targetType;
};

// The edge file's columns; none when its header has fewer than two names, in which
// case the file is logged (under `scope`) and listed in `result` as passed over.
Result<std::optional<EdgeFileColumns>> readEdgeFileColumns(const LdbcEdgeFile& file,
                                                           const Loader& loader,
                                                           std::string_view scope,
                                                           LoadResult& result);

}  // namespace korvane::import
