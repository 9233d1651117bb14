#pragma once
// The built-in dataset presets of dataset-import: named vertex and edge schemas for
// the files a user lists with --vertex and --edge.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "import/csv_schema.h"

namespace korvane::import {

struct PresetVertexSchema {
  std::string_view name;
  std::string_view label;
  std::vector<std::pair<std::size_t, std::string_view>> properties;
};

struct PresetEdgeSchema {
  std::string_view name;
  std::string_view label;
  // The labels of the vertices the edges join, where the dataset says (empty: any).
  std::string_view sourceLabel;
  std::string_view targetLabel;
};

struct DatasetPreset {
  std::string_view key;
  std::string_view title;
  std::vector<PresetVertexSchema> vertexSchemas;
  std::vector<PresetEdgeSchema> edgeSchemas;
  char delimiter = ',';
  bool hasHeader = true;
};

// "amazon" or "dblp", compared exactly; none for any other key.
const DatasetPreset* findDatasetPreset(std::string_view key);

// The schema of that name (exact match) with the preset's delimiter and header flag.
std::optional<CsvSchema> findPresetVertexSchema(const DatasetPreset& preset, std::string_view name);
std::optional<CsvSchema> findPresetEdgeSchema(const DatasetPreset& preset, std::string_view name);

}  // namespace korvane::import
