// csv-import: one CSV file of vertices or edges into one database.

#include "base/log.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/csv_loader.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

struct CsvOptions {
  FileLoadOptions load;
  std::string label;
  bool isEdge = false;
  char delimiter = ',';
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
      options.load.noWal = true;
      continue;
    }
    const bool valueFlag = isFileLoadValueOption(word) || word == "--label" || word == "--type" ||
                           word == "--delimiter";
    if (!valueFlag || i + 1 >= args.size()) {
      KORVANE_TRY_VOID(unknownOption(context, word));
    }
    const std::string& value = args[++i];
    if (word == "--label") {
      options.label = value;
    } else if (word == "--type") {
      if (value != "vertex" && value != "edge") {
        log::error("main", "--type must be 'vertex' or 'edge', got '", value, "'");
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
    } else {
      KORVANE_TRY_VOID(readFileLoadValue(context, word, value, options.load));
    }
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
  const FileLoadOptions& load = options->load;
  if (load.file.empty()) {
    log::error("main", "csv-import requires --file <path.csv>");
    return fail(Error::MissingFile);
  }
  if (options->label.empty()) {
    log::error("main", "csv-import requires --label <label>");
    return fail(Error::MissingLabel);
  }
  auto schema =
      buildSchemaFromHeader(load.file, options->label, options->isEdge, options->delimiter);
  if (!schema) return fail(schema.error());
  log::info("main", "csv-import: ", load.file, " → db '", chosenDatabase(context, load.database),
            "' at ", context.dataDir);
  log::info("main", "  label=", options->label, " type=", options->isEdge ? "edge" : "vertex",
            " delimiter='", options->delimiter, "'");

  Loader loader;
  loader.bufferSize = 262144;
  loader.progressInterval = 100000;
  std::vector<CsvFileLayout> files = {{load.file, std::move(*schema)}};
  const bool isEdge = options->isEdge;
  return runFileLoad(
      context, load, ImportKind::kCsv, "loader", std::move(loader), [&](const Loader& ready) {
        return isEdge ? loadCsvFiles(ready, {}, files) : loadCsvFiles(ready, files, {});
      });
}

}  // namespace korvane::import
