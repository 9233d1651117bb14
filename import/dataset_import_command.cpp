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

// The parsed flags. The optional members stay empty when their flag is absent, which lets each way
// of loading fall back differently: for the delimiter, '|' with --ldbc-format and the preset's own
// otherwise.
struct DatasetOptions {
  std::optional<std::uint64_t> mapSize;
  std::string database;
  // Points into the static preset table and is not owned.
  const DatasetPreset* preset = nullptr;
  bool ldbcFormat = false;
  // Only the LDBC-format load reads this directory. With a preset it appears in messages, and the
  // files come from --vertex and --edge.
  std::string directory = ".";
  std::uint64_t batchSize = 10000;
  std::uint64_t bufferSize = 262144;
  std::optional<char> delimiter;
  bool noHeader = false;
  bool noWal = false;
  std::optional<storage::StorageLayout> layout;
  bool silent = false;
  std::vector<CsvFileLayout> vertexFiles;
  std::vector<CsvFileLayout> edgeFiles;
};

// A --vertex or --edge value: "file:schema", split at the first colon.
Result<void> addFileLayout(DatasetOptions& options, const std::string& value, bool edge) {
  // For "products.csv:product" the colon is at 12, so the path is "products.csv" and the schema
  // name "product".
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos) return fail(edge ? Error::EdgeArgFormat : Error::VertexArgFormat);
  // The format is checked first, so a value without a colon gets the format error even when no
  // dataset was named.
  if (options.preset == nullptr) {
    log::error("main", edge ? "--edge" : "--vertex", " requires --dataset to resolve schema names");
    return fail(Error::DatasetRequired);
  }
  const std::string path = value.substr(0, colon);
  const std::string name = value.substr(colon + 1);
  // Both lookups return a schema built for this call, so it can be moved into the list and changed
  // later without touching the preset.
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
                                          const cli::ParsedArgs& args) {
  DatasetOptions options;
  // The preset names the schemas of --vertex and --edge wherever it stands.
  if (auto name = cli::flagValue(args, "dataset")) {
    options.preset = findDatasetPreset(*name);
    if (options.preset == nullptr) {
      log::error("main", "unknown dataset '", *name, "'; valid: amazon, dblp");
      return fail(Error::UnknownDataset);
    }
  }
  // Applied in the order of args.values: a repeated single-value flag overwrites the earlier one,
  // while --vertex and --edge add to their lists. "dataset" matches no branch here because it was
  // resolved above.
  for (const cli::FlagValue& given : args.values) {
    const std::string_view name = flagName(args, given);
    // A flag without a value reads as an empty string. The switches ignore the value and count as
    // set by being present.
    const std::string value = given.value.value_or("");
    if (name == "ldbc-format") {
      options.ldbcFormat = true;
    } else if (name == "no-header") {
      options.noHeader = true;
    } else if (name == "no-wal") {
      options.noWal = true;
    } else if (name == "silent") {
      options.silent = true;
    } else if (name == "map-size") {
      auto size = context.parseSize(value);
      if (!size) return fail(Error::InvalidMapSize);
      options.mapSize = *size;
    } else if (name == "db") {
      options.database = value;
    } else if (name == "csv-dir") {
      options.directory = value;
    } else if (name == "batch-size") {
      auto count = parseCount(value);
      // Zero is refused along with text that does not parse, so the loader gets a batch size of at
      // least 1.
      if (!count || *count == 0) return fail(Error::InvalidBatchSize);
      options.batchSize = *count;
    } else if (name == "buffer-size") {
      auto count = parseCount(value);
      if (!count || *count == 0) return fail(Error::InvalidBufferSize);
      options.bufferSize = *count;
    } else if (name == "delimiter") {
      auto delimiter = readDelimiter(value);
      if (!delimiter) return fail(delimiter.error());
      options.delimiter = *delimiter;
    } else if (name == "layout") {
      auto layout = context.parseLayout(value);
      if (!layout) return fail(layout.error());
      options.layout = *layout;
    } else if (name == "vertex" || name == "edge") {
      // Relies on options.preset having been set before the loop. A failure ends the parsing with
      // that error.
      KORVANE_TRY_VOID(addFileLayout(options, value, name == "edge"));
    }
  }
  return options;
}

// Loads a directory of LDBC-format files. Conflicting flags are refused before the database is
// opened, so such a command leaves it untouched.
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
  // Has to outlive the loader, which only keeps a pointer to the service inside it. The same goes
  // for the meter below.
  auto opened =
      OpenDatabase::open(context, database, options.layout, options.noWal, options.mapSize);
  if (!opened) return fail(opened.error());
  auto meter = meterFor(context, "ldbc_format_loader");
  Loader loader;
  loader.service = &opened->service();
  loader.batchSize = options.batchSize;
  loader.bufferSize = options.bufferSize;
  loader.progressInterval = 100000;
  // LDBC-format files are split at '|' unless --delimiter says otherwise.
  loader.delimiter = options.delimiter.value_or('|');
  loader.silent = options.silent;
  loader.meter = meter.get();
  log::info("main", "auto-detecting LDBC-format files in ", options.directory, "...");
  auto result = importLdbcDirectory(loader, options.directory);
  if (!result) return fail(result.error());
  // Printed before failOnSkipped decides the outcome, so the counts are shown even when that call
  // returns an error.
  printImportSummary(ImportKind::kDataset, database, context.dataDir, *result);
  return failOnSkipped(*result);
}

// Loads the files listed with --vertex and --edge. The options are taken by mutable reference
// because the delimiter and header overrides are written into the listed schemas before loading.
Result<void> runPresetFiles(const CommandContext& context, DatasetOptions& options,
                            const std::string& database) {
  // Naming a preset is not enough: without a listed file the command ends here with NoFilesToLoad,
  // before a database is opened. The preset only changes which messages come first.
  if (options.vertexFiles.empty() && options.edgeFiles.empty()) {
    if (options.preset != nullptr) {
      log::info("main", "auto-detecting ", options.preset->title, " files in ", options.directory,
                "...");
      log::warn("dataset_presets", "preset '", options.preset->title,
                "' does not support directory auto-detection");
    }
    log::error("main",
               "no files to load. specify --vertex/--edge or a dataset directory with --csv-dir");
    // The help callback may be unset, so it is tested before the call.
    if (context.printHelp) context.printHelp();
    return fail(Error::NoFilesToLoad);
  }
  // --delimiter and --no-header apply to the listed files, over the preset's own.
  for (auto* files : {&options.vertexFiles, &options.edgeFiles}) {
    for (CsvFileLayout& file : *files) {
      // With --delimiter ';' every listed file is split at ';'. Without the flag each schema keeps
      // the delimiter its preset gave it.
      if (options.delimiter) file.schema.delimiter = *options.delimiter;
      if (options.noHeader) file.schema.hasHeader = false;
    }
  }
  // Used for the log line only, since each file carries its own delimiter in its schema. Both
  // built-in presets keep the default ',', which matches the fallback here.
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
  // Both lists go in with one call, so the edge files can refer to vertices loaded from the vertex
  // files.
  auto result = loadCsvFiles(loader, options.vertexFiles, options.edgeFiles);
  if (!result) return fail(result.error());
  printImportSummary(ImportKind::kDataset, database, context.dataDir, *result);
  return failOnSkipped(*result);
}

}  // namespace

// Reads and checks all flags first, so a bad value ends the command before a database is opened.
// Then --ldbc-format alone picks the way of loading. Its conflict with --dataset is found in
// runLdbcFormat, but "--ldbc-format --vertex a.csv:product" without --dataset already fails while
// the flags are read, with DatasetRequired.
Result<void> runDatasetImport(const CommandContext& context, const cli::ParsedArgs& args) {
  auto options = readDatasetOptions(context, args);
  if (!options) return fail(options.error());
  const std::string& database = chosenDatabase(context, options->database);
  log::info("main", "Resolved_dir '", options->directory, "'");
  if (options->ldbcFormat) return runLdbcFormat(context, *options, database);
  return runPresetFiles(context, *options, database);
}

}  // namespace korvane::import
