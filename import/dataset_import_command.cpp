// dataset-import: a whole dataset into one database, from the files a preset names
// or from an LDBC-format folder.

#include <vector>

#include "base/log.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/csv_loader.h"
#include "import/dataset_presets.h"
#include "import/ldbc_dataset.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

struct DatasetOptions {
  std::optional<std::uint64_t> mapSize;
  std::string database;
  const DatasetPreset* preset = nullptr;
  bool ldbcFormat = false;
  std::string directory = ".";
  std::uint64_t batchSize = 10000;
  std::uint64_t bufferSize = 262144;
  std::optional<char> delimiter;
  bool noHeader = false;
  bool noWal = false;
  std::optional<storage::StorageLayout> layout;
  bool silent = false;
  bool help = false;
  std::vector<CsvFileLayout> vertexFiles;
  std::vector<CsvFileLayout> edgeFiles;
};

// A --vertex or --edge value: "file:schema", split at the first colon.
Result<void> addFileLayout(DatasetOptions& options, const std::string& value, bool edge) {
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos) return fail(edge ? Error::EdgeArgFormat : Error::VertexArgFormat);
  if (options.preset == nullptr) {
    log::error("main", edge ? "--edge" : "--vertex", " requires --dataset to resolve schema names");
    return fail(Error::DatasetRequired);
  }
  const std::string path = value.substr(0, colon);
  const std::string name = value.substr(colon + 1);
  auto schema = edge ? findPresetEdgeSchema(*options.preset, name)
                     : findPresetVertexSchema(*options.preset, name);
  if (!schema) {
    log::error("main", "unknown ", edge ? "edge" : "vertex", " schema '", name, "' for dataset ",
               options.preset->key);
    return fail(edge ? Error::UnknownEdgeSchema : Error::UnknownVertexSchema);
  }
  (edge ? options.edgeFiles : options.vertexFiles).push_back({path, std::move(*schema)});
  return {};
}

Result<DatasetOptions> readDatasetOptions(const CommandContext& context,
                                          std::span<const std::string> args) {
  DatasetOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&](Error missing) -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(missing);
      return args[++i];
    };
    if (word == "--help" || word == "-h") {
      options.help = true;
      return options;
    } else if (word == "--ldbc-format") {
      options.ldbcFormat = true;
    } else if (word == "--no-header") {
      options.noHeader = true;
    } else if (word == "--no-wal") {
      options.noWal = true;
    } else if (word == "--silent") {
      options.silent = true;
    } else if (word == "--map-size") {
      auto text = value(Error::MissingMapSizeArg);
      if (!text) return fail(text.error());
      auto size = context.parseSize(*text);
      if (!size) return fail(Error::InvalidMapSize);
      options.mapSize = *size;
    } else if (word == "--page-size") {
      auto text = value(Error::MissingPageSizeArg);
      if (!text) return fail(text.error());
    } else if (word == "--db") {
      auto text = value(Error::MissingDbArg);
      if (!text) return fail(text.error());
      options.database = *text;
    } else if (word == "--dataset") {
      auto text = value(Error::MissingDatasetArg);
      if (!text) return fail(text.error());
      options.preset = findDatasetPreset(*text);
      if (options.preset == nullptr) {
        log::error("main", "unknown dataset '", *text, "'; valid: amazon, dblp");
        return fail(Error::UnknownDataset);
      }
    } else if (word == "--data-dir") {
      auto text = value(Error::MissingDataDirArg);
      if (!text) return fail(text.error());
      options.directory = *text;
    } else if (word == "--batch-size") {
      auto text = value(Error::MissingBatchArg);
      if (!text) return fail(text.error());
      auto count = parseCount(*text);
      if (!count || *count == 0) return fail(Error::InvalidBatchSize);
      options.batchSize = *count;
    } else if (word == "--buffer-size") {
      auto text = value(Error::MissingBufferArg);
      if (!text) return fail(text.error());
      auto count = parseCount(*text);
      if (!count || *count == 0) return fail(Error::InvalidBufferSize);
      options.bufferSize = *count;
    } else if (word == "--delimiter") {
      auto text = value(Error::MissingDelimiterArg);
      if (!text) return fail(text.error());
      options.delimiter = text->empty() ? ',' : (*text)[0];
    } else if (word == "--layout") {
      auto text = value(Error::MissingLayoutArg);
      if (!text) return fail(text.error());
      auto layout = context.parseLayout(*text);
      if (!layout) return fail(layout.error());
      options.layout = *layout;
    } else if (word == "--vertex" || word == "--edge") {
      const bool edge = word == "--edge";
      auto text = value(edge ? Error::MissingEdgeArg : Error::MissingVertexArg);
      if (!text) return fail(text.error());
      KORVANE_TRY_VOID(addFileLayout(options, *text, edge));
    } else {
      KORVANE_TRY_VOID(unknownOption(context, word));
    }
  }
  return options;
}

Result<void> runLdbcFormat(const CommandContext& context, const DatasetOptions& options,
                           const std::string& database) {
  if (options.preset != nullptr || !options.vertexFiles.empty() || !options.edgeFiles.empty()) {
    log::error("main", "--ldbc-format cannot be combined with --dataset, --vertex, or --edge");
    return fail(Error::ConflictingDatasetOptions);
  }
  if (options.noHeader) {
    log::error("main",
               "--no-header cannot be used with --ldbc-format: LDBC-format files begin "
               "with a header row");
    return fail(Error::NoHeaderUnsupported);
  }
  log::info("main", "dataset-import (ldbc-format) into database '", database, "' at ",
            context.dataDir);
  auto opened =
      OpenDatabase::open(context, database, options.layout, options.noWal, options.mapSize);
  if (!opened) return fail(opened.error());
  auto meter = meterFor(context, "ldbc_format_loader");
  Loader loader;
  loader.service = &opened->service();
  loader.batchSize = options.batchSize;
  loader.bufferSize = options.bufferSize;
  loader.progressInterval = 100000;
  loader.delimiter = options.delimiter.value_or('|');
  loader.silent = options.silent;
  loader.meter = meter.get();
  log::info("main", "auto-detecting LDBC-format files in ", options.directory, "...");
  auto result = importLdbcDirectory(loader, options.directory);
  if (!result) return fail(result.error());
  printImportSummary(ImportKind::kDataset, database, context.dataDir, *result);
  return failOnSkipped(*result);
}

Result<void> runPresetFiles(const CommandContext& context, DatasetOptions& options,
                            const std::string& database) {
  if (options.vertexFiles.empty() && options.edgeFiles.empty()) {
    if (options.preset != nullptr) {
      log::info("main", "auto-detecting ", options.preset->title, " files in ", options.directory,
                "...");
      log::warn("dataset_presets", "preset '", options.preset->title,
                "' does not support directory auto-detection");
    }
    log::error("main",
               "no files to load. specify --vertex/--edge or a dataset directory with --csv-dir");
    if (context.printHelp) context.printHelp();
    return fail(Error::NoFilesToLoad);
  }
  // --delimiter and --no-header apply to the listed files, over the preset's own.
  for (auto* files : {&options.vertexFiles, &options.edgeFiles}) {
    for (CsvFileLayout& file : *files) {
      if (options.delimiter) file.schema.delimiter = *options.delimiter;
      if (options.noHeader) file.schema.hasHeader = false;
    }
  }
  const char delimiter = options.delimiter.value_or(',');
  log::info("main", "dataset-import into database '", database, "' at ", context.dataDir);
  log::info("main", "batch size: ", options.batchSize, " | buffer size: ", options.bufferSize,
            " | delimiter: '", delimiter, "'");
  auto opened =
      OpenDatabase::open(context, database, options.layout, options.noWal, options.mapSize);
  if (!opened) return fail(opened.error());
  auto meter = meterFor(context, "loader");
  Loader loader;
  loader.service = &opened->service();
  loader.batchSize = options.batchSize;
  loader.bufferSize = options.bufferSize;
  loader.progressInterval = 100000;
  loader.silent = options.silent;
  loader.meter = meter.get();
  log::info("main", "loading ", options.vertexFiles.size(), " vertex files and ",
            options.edgeFiles.size(), " edge files...");
  auto result = loadCsvFiles(loader, options.vertexFiles, options.edgeFiles);
  if (!result) return fail(result.error());
  printImportSummary(ImportKind::kDataset, database, context.dataDir, *result);
  return failOnSkipped(*result);
}

}  // namespace

Result<void> runDatasetImport(const CommandContext& context, std::span<const std::string> args) {
  auto options = readDatasetOptions(context, args);
  if (!options) return fail(options.error());
  if (options->help) {
    if (context.printHelp) context.printHelp();
    return {};
  }
  const std::string& database = chosenDatabase(context, options->database);
  log::info("main", "Resolved_dir '", options->directory, "'");
  if (options->ldbcFormat) return runLdbcFormat(context, *options, database);
  return runPresetFiles(context, *options, database);
}

}  // namespace korvane::import
