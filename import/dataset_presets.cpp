/*
 * Holds the table of built-in datasets and turns its entries into column schemas for single files.
 * A caller finds a preset by key, then asks it for a vertex or edge schema by name; an unknown key
 * gives null and an unknown name an empty optional. Each schema is built anew with its strings
 * copied out of the table, so callers may change it freely.
 */
#include "import/dataset_presets.h"

#include <array>

namespace korvane::import {

namespace {

// The table is a function-local static, built on the first call and kept until the program ends,
// so pointers to its entries stay valid.
const std::array<DatasetPreset, 2>& presets() {
  static const std::array<DatasetPreset, 2> table = {
      DatasetPreset{
          .key = "amazon",
          .title = "Amazon Product Co-purchasing",
          .vertexSchemas = {{"product",
                             "product",
                             {{1, "asin"}, {2, "title"}, {3, "group"}, {4, "salesrank"}}},
                            {"category", "category", {{1, "name"}}}},
          .edgeSchemas = {{"also_viewed", "also_viewed", "product", "product"},
                          {"also_bought", "also_bought", "product", "product"},
                          {"belongs_to", "belongsTo", "product", "category"}},
      },
      DatasetPreset{
          .key = "dblp",
          .title = "DBLP Computer Science Bibliography",
          .vertexSchemas = {{"author", "author", {{1, "name"}}},
                            {"paper", "paper", {{1, "title"}, {2, "year"}}},
                            {"journal", "journal", {{1, "name"}}},
                            {"venue", "venue", {{1, "name"}, {2, "type"}}}},
          // A paper is published in a journal or at a venue: that end names no label.
          .edgeSchemas = {{"writes", "writes", "author", "paper"},
                          {"cites", "cites", "paper", "paper"},
                          {"published_in", "publishedIn", "paper", ""}},
      },
  };
  return table;
}

}  // namespace

const DatasetPreset* findDatasetPreset(std::string_view key) {
  // Iterates by reference, because the address returned must be that of the table entry and not of
  // a loop copy.
  for (const DatasetPreset& preset : presets()) {
    if (preset.key == key) return &preset;
  }
  return nullptr;
}

std::optional<CsvSchema> findPresetVertexSchema(const DatasetPreset& preset,
                                                std::string_view name) {
  for (const PresetVertexSchema& entry : preset.vertexSchemas) {
    if (entry.name != name) continue;
    CsvSchema schema;
    schema.label = std::string(entry.label);
    // Column 0 is the id in every preset, and the table lists the columns after it: "paper" gives
    // (1, "title") and (2, "year"). The id property stays at its default, "id".
    schema.idColumn = 0;
    for (const auto& [column, property] : entry.properties) {
      schema.propertyColumns.emplace_back(column, std::string(property));
    }
    schema.delimiter = preset.delimiter;
    schema.hasHeader = preset.hasHeader;
    return schema;
  }
  return std::nullopt;
}

std::optional<CsvSchema> findPresetEdgeSchema(const DatasetPreset& preset, std::string_view name) {
  for (const PresetEdgeSchema& entry : preset.edgeSchemas) {
    // The name looked up and the label stored can differ: "belongs_to" finds the entry whose edges
    // are labelled "belongsTo".
    if (entry.name != name) continue;
    CsvSchema schema;
    schema.label = std::string(entry.label);
    schema.isEdge = true;
    schema.sourceColumn = 0;
    schema.targetColumn = 1;
    schema.source.label = std::string(entry.sourceLabel);
    // Stays empty for "published_in", so its targets may have any label. The id property of both
    // ends keeps the default, the same one the preset vertex schemas use.
    schema.target.label = std::string(entry.targetLabel);
    schema.delimiter = preset.delimiter;
    schema.hasHeader = preset.hasHeader;
    return schema;
  }
  return std::nullopt;
}

}  // namespace korvane::import
