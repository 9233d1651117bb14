// csv-import: one CSV file of vertices or edges into one database.

#include "base/log.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/csv_loader.h"
#include "import/log_text.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

struct CsvOptions {
  std::string file;
  std::string database;
  std::optional<storage::StorageLayout> layout;
  std::string label;
  bool isEdge = false;
  char delimiter = ',';
  std::uint64_t batchSize = 10000;
  bool noWal = false;
  bool help = false;
};

Result<CsvOptions> readCsvOptions(const CommandContext& context,
                                  std::span<const std::string> args) {
  CsvOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
      return options;
    }
    if (word == "--no-wal") {
      options.noWal = true;
      continue;
    }
    const bool valueFlag = word == "--file" || word == "--db" || word == "--layout" ||
                           word == "--label" || word == "--type" || word == "--delimiter" ||
                           word == "--batch-size" || word == "--map-size" || word == "--page-size";
    if (!valueFlag || i + 1 >= args.size()) {
      KORVANE_TRY_VOID(unknownOption(context, word));
    }
    const std::string& value = args[++i];
    if (word == "--file") {
      options.file = value;
    } else if (word == "--db") {
      options.database = value;
    } else if (word == "--layout") {
      auto layout = context.parseLayout(value);
      if (!layout) return fail(layout.error());
      options.layout = *layout;
    } else if (word == "--label") {
      options.label = value;
    } else if (word == "--type") {
      if (value != "vertex" && value != "edge") {
        log::error("main", "--type must be 'vertex' or 'edge', got '", logText(value), "'");
        return fail(Error::InvalidType);
      }
      options.isEdge = value == "edge";
    } else if (word == "--delimiter") {
      if (value == "tab") {
        options.delimiter = '\t';
      } else if (value.size() == 1) {
        options.delimiter = value[0];
      } else {
        log::error("main", "--delimiter must be a single character or 'tab'");
        return fail(Error::InvalidDelimiter);
      }
    } else if (word == "--batch-size") {
      if (auto count = parseCount(value)) {
        if (*count == 0) KORVANE_TRY_VOID(refuseZeroBatch());
        options.batchSize = *count;
      }
    }
    // --map-size and --page-size were applied with the settings.
  }
  return options;
}

}  // namespace

Result<void> runCsvImport(const CommandContext& context, std::span<const std::string> args) {
  if (args.empty()) {
    log::error("main", "csv-import requires --file <path.csv>");
    return fail(Error::MissingFile);
  }
  auto options = readCsvOptions(context, args);
  if (!options) return fail(options.error());
  if (options->help) {
    if (context.printHelp) context.printHelp();
    return {};
  }
  if (options->file.empty()) {
    log::error("main", "csv-import requires --file <path.csv>");
    return fail(Error::MissingFile);
  }
  if (options->label.empty()) {
    log::error("main", "csv-import requires --label <label>");
    return fail(Error::MissingLabel);
  }
  auto schema =
      buildSchemaFromHeader(options->file, options->label, options->isEdge, options->delimiter);
  if (!schema) return fail(schema.error());
  const std::string database = options->database.empty() ? context.database : options->database;
  log::info("main", "csv-import: ", logText(options->file), " → db '", logText(database), "' at ",
            logText(context.dataDir));
  log::info("main", "  label=", logText(options->label),
            " type=", options->isEdge ? "edge" : "vertex", " delimiter='",
            logText(std::string_view(&options->delimiter, 1)), "'");

  auto opened = OpenDatabase::open(context, database, options->layout, options->noWal);
  if (!opened) return fail(opened.error());
  auto meter = meterFor(context, "loader");
  Loader loader;
  loader.service = &opened->service();
  loader.batchSize = options->batchSize;
  loader.bufferSize = 262144;
  loader.progressInterval = 100000;
  loader.meter = meter.get();
  std::vector<CsvFileSpec> files = {{options->file, std::move(*schema)}};
  auto result = options->isEdge ? loadCsvFiles(loader, {}, files) : loadCsvFiles(loader, files, {});
  if (!result) return fail(result.error());
  printImportSummary(ImportKind::kCsv, database, options->file, *result);
  return failOnSkipped(*result);
}

}  // namespace korvane::import
