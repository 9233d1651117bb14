#pragma once
// LDBC-format datasets: a folder of delimited files, one per vertex type
// ("person_0_0.csv") or per edge type ("person_knows_person_0_0.csv"), each beginning
// with a header row. The scan sorts the files of a folder into vertex types and edge
// files; `importLdbcDirectory` hands them to the dataset loader of the database's
// layout.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "import/loader.h"

namespace korvane::storage {
class Service;
}

namespace korvane::import {

struct LdbcEdgeFile {
  std::string path;
  std::string sourceType;
  std::string label;
  std::string targetType;
};

struct LdbcDataset {
  std::string folder;
  // Type name as the file names spell it -> its files, in name order.
  std::map<std::string, std::vector<std::string>> vertexTypes;
  std::vector<LdbcEdgeFile> edgeFiles;  // in name order
};

// What a file name says: a vertex file of a type, an edge file, or nothing.
struct LdbcFileName {
  enum class Kind { kNone, kVertex, kEdge };
  Kind kind = Kind::kNone;
  std::string type;  // vertex type, or the edge's source type
  std::string label;
  std::string targetType;
};
LdbcFileName classifyLdbcFileName(std::string_view name);

// Reads the folder: regular files ending in ".csv" whose names classify; others are
// passed over with a debug line.
Result<LdbcDataset> scanLdbcDirectory(const std::string& folder);

// Loads a dataset into one database. One implementation per storage layout; the
// Layout B one writes the tables directly (layout_b_bulk_loader.h).
class DatasetLoader {
 public:
  virtual ~DatasetLoader() = default;
  virtual Result<LoadResult> load(const Loader& loader, const LdbcDataset& dataset) = 0;
};

// The dataset loader for the database's layout: the Layout B bulk loader, or the
// Layout A loader through graph operations.
Result<std::unique_ptr<DatasetLoader>> datasetLoaderFor(storage::Service& service);

// The bytes of every file of the dataset (for progress).
std::uint64_t datasetBytes(const LdbcDataset& dataset);

// Scans the folder and loads it with the loader of the database's layout.
// NoFilesToLoad when the folder holds no file of the format.
Result<LoadResult> importLdbcDirectory(const Loader& loader, const std::string& folder);

}  // namespace korvane::import
