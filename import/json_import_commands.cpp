// graphson-import and apoc-import: one file of JSON lines into one database.

#include <algorithm>

#include "base/log.h"
#include "import/apoc_loader.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/graphson_loader.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

struct JsonImportOptions {
  FileLoadOptions load;
  std::uint64_t bufferSize = 524288;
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
      options.load.noWal = true;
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
    if (!(isFileLoadValueOption(word) || word == "--buffer-size") || i + 1 >= args.size()) {
      KORVANE_TRY_VOID(unknownOption(context, word));
    }
    const std::string& value = args[++i];
    if (word == "--buffer-size") {
      auto count = parseCount(value);
      if (!count || *count == 0) {
        log::error("main", "--buffer-size must be a number of bytes, at least 1");
        return fail(Error::InvalidBufferSize);
      }
      options.bufferSize = *count;
    } else {
      KORVANE_TRY_VOID(readFileLoadValue(context, word, value, options.load));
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
  const FileLoadOptions& load = options->load;
  if (load.file.empty()) {
    log::error("main", missing);
    return fail(Error::MissingFile);
  }
  log::info("main", graphson ? "GraphSON import: " : "APOC import: ", load.file, " → db '",
            chosenDatabase(context, load.database), "' at ", context.dataDir);
  Loader loader;
  loader.bufferSize = options->bufferSize;
  loader.progressInterval = 10000;
  loader.silent = options->silent;
  loader.singlePass = options->singlePass;
  return runFileLoad(
      context, load, graphson ? ImportKind::kGraphson : ImportKind::kApoc,
      graphson ? "graphson_loader" : "apoc_loader", std::move(loader), [&](const Loader& ready) {
        return graphson ? loadGraphsonFile(ready, load.file) : loadApocFile(ready, load.file);
      });
}

}  // namespace

Result<void> runGraphsonImport(const CommandContext& context, std::span<const std::string> args) {
  return runJsonImport(context, args, true);
}

Result<void> runApocImport(const CommandContext& context, std::span<const std::string> args) {
  return runJsonImport(context, args, false);
}

}  // namespace korvane::import
