// graphson-import and apoc-import: one file of JSON lines into one database.

#include <algorithm>

#include "base/log.h"
#include "import/apoc_loader.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/graphson_loader.h"
#include "import/log_text.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

struct JsonImportOptions {
  std::string file;
  std::string database;
  std::optional<storage::StorageLayout> layout;
  std::uint64_t batchSize = 10000;
  std::uint64_t bufferSize = 524288;
  bool noWal = false;
  bool silent = false;
  bool singlePass = false;
  bool help = false;
};

// The option walk of both commands; `graphson` admits --silent and --single-pass.
Result<JsonImportOptions> readOptions(const CommandContext& context,
                                      std::span<const std::string> args, bool graphson) {
  JsonImportOptions options;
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
    if (graphson && word == "--silent") {
      options.silent = true;
      continue;
    }
    if (graphson && word == "--single-pass") {
      options.singlePass = true;
      continue;
    }
    const bool valueFlag = word == "--file" || word == "--db" || word == "--layout" ||
                           word == "--batch-size" || word == "--buffer-size" ||
                           word == "--map-size" || word == "--page-size";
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
    } else if (word == "--batch-size") {
      if (auto count = parseCount(value)) {
        if (*count == 0) KORVANE_TRY_VOID(refuseZeroBatch());
        options.batchSize = *count;
      }
    } else if (word == "--buffer-size") {
      if (auto count = parseCount(value)) {
        if (*count == 0) {
          log::error("main", "--buffer-size must be at least 1");
          return fail(Error::InvalidBufferSize);
        }
        options.bufferSize = *count;
      }
    }
  }
  return options;
}

Result<void> runJsonImport(const CommandContext& context, std::span<const std::string> args,
                           bool graphson) {
  const std::string_view missing = graphson ? "graphson-import requires --file <path.json>"
                                            : "apoc-import requires --file <path.json>";
  auto has = [&](std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
  };
  if (!has("--file") && !has("--help") && !has("-h")) {
    log::error("main", missing);
    return fail(Error::MissingFile);
  }
  auto options = readOptions(context, args, graphson);
  if (!options) return fail(options.error());
  if (options->help) {
    if (context.printHelp) context.printHelp();
    return {};
  }
  if (options->file.empty()) {
    log::error("main", missing);
    return fail(Error::MissingFile);
  }
  const std::string database = options->database.empty() ? context.database : options->database;
  log::info("main", graphson ? "GraphSON import: " : "APOC import: ", logText(options->file),
            " → db '", logText(database), "' at ", logText(context.dataDir));
  auto opened = OpenDatabase::open(context, database, options->layout, options->noWal);
  if (!opened) return fail(opened.error());
  auto meter = meterFor(context, graphson ? "graphson_loader" : "apoc_loader");
  Loader loader;
  loader.service = &opened->service();
  loader.batchSize = options->batchSize;
  loader.bufferSize = options->bufferSize;
  loader.progressInterval = 10000;
  loader.silent = options->silent;
  loader.singlePass = options->singlePass;
  loader.meter = meter.get();
  auto result =
      graphson ? loadGraphsonFile(loader, options->file) : loadApocFile(loader, options->file);
  if (!result) return fail(result.error());
  printImportSummary(graphson ? ImportKind::kGraphson : ImportKind::kApoc, database, options->file,
                     *result);
  return failOnSkipped(*result);
}

}  // namespace

Result<void> runGraphsonImport(const CommandContext& context, std::span<const std::string> args) {
  return runJsonImport(context, args, true);
}

Result<void> runApocImport(const CommandContext& context, std::span<const std::string> args) {
  return runJsonImport(context, args, false);
}

}  // namespace korvane::import
