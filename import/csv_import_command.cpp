// csv-import: one CSV file of vertices or edges into one database.

#include "base/log.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/csv_loader.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

// An empty label or file stands for a flag that was not given, which runCsvImport refuses; without
// --type and --delimiter the file holds comma-separated vertices.
struct CsvOptions {
  FileLoadOptions load;
  std::string label;
  bool isEdge = false;
  char delimiter = ',';
};

Result<CsvOptions> readCsvOptions(const CommandContext& context, const cli::ParsedArgs& args) {
  CsvOptions options;
  for (const cli::FlagValue& given : args.values) {
    auto shared = readFileLoadFlag(context, args, given, options.load);
    if (!shared) return fail(shared.error());
    // The flags shared with the other one-file commands are taken first. A name that neither place
    // knows is passed over without an error, and a repeated flag keeps its last value.
    if (*shared) continue;
    const std::string_view name = flagName(args, given);
    const std::string_view value = given.value ? std::string_view(*given.value) : "";
    if (name == "label") {
      options.label = value;
    } else if (name == "type") {
      if (value != "vertex" && value != "edge") {
        log::error("main", "--type must be 'vertex' or 'edge', got '", value, "'");
        return fail(Error::InvalidType);
      }
      options.isEdge = value == "edge";
    } else if (name == "delimiter") {
      auto delimiter = readDelimiter(value);
      if (!delimiter) return fail(delimiter.error());
      options.delimiter = *delimiter;
    }
  }
  return options;
}

}  // namespace

Result<void> runCsvImport(const CommandContext& context, const cli::ParsedArgs& args) {
  auto options = readCsvOptions(context, args);
  if (!options) return fail(options.error());
  const FileLoadOptions& load = options->load;
  if (load.file.empty()) {
    log::error("main", "csv-import requires --file <path.csv>");
    return fail(Error::MissingFile);
  }
  if (options->label.empty()) {
    log::error("main", "csv-import requires --label <label>");
    return fail(Error::MissingLabel);
  }
  // The schema is built before runFileLoad opens the database, so a file whose schema cannot be
  // built fails the command with the database still unopened.
  auto schema =
      buildSchemaFromHeader(load.file, options->label, options->isEdge, options->delimiter);
  if (!schema) return fail(schema.error());
  log::info("main", "csv-import: ", load.file, " → db '", chosenDatabase(context, load.database),
            "' at ", context.dataDir);
  log::info("main", "  label=", options->label, " type=", options->isEdge ? "edge" : "vertex",
            " delimiter='", options->delimiter, "'");

  // Database, batch size and meter are left out here because runFileLoad fills them in.
  Loader loader;
  loader.bufferSize = 262144;
  loader.progressInterval = 100000;
  std::vector<CsvFileLayout> files = {{load.file, std::move(*schema)}};
  const bool isEdge = options->isEdge;
  // The lambda borrows `files`, which works because runFileLoad calls it before returning. The
  // file goes into one list and the other stays empty: an edge file loaded this way has no
  // vertices beside it, so its ends are looked up among those already in the database.
  return runFileLoad(
      context, load, ImportKind::kCsv, "loader", std::move(loader), [&](const Loader& ready) {
        return isEdge ? loadCsvFiles(ready, {}, files) : loadCsvFiles(ready, files, {});
      });
}

}  // namespace korvane::import
