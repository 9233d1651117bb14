// graphson-import and apoc-import: one file of JSON lines into one database.

#include "base/log.h"
#include "import/apoc_loader.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/graphson_loader.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

// Options of both commands; for apoc-import the last two keep their defaults.
struct JsonImportOptions {
  FileLoadOptions load;
  // 512 KiB. It also bounds the line length: a line too long for the buffer is skipped with a
  // warning.
  std::uint64_t bufferSize = 524288;
  bool silent = false;
  bool singlePass = false;
};

// The flag walk of both commands (only graphson-import has --silent and
// --single-pass).
Result<JsonImportOptions> readOptions(const CommandContext& context, const cli::ParsedArgs& args) {
  JsonImportOptions options;
  for (const cli::FlagValue& given : args.values) {
    // The shared reader gets each flag first and answers whether it took it; only flags it leaves
    // are matched by name below.
    auto shared = readFileLoadFlag(context, args, given, options.load);
    if (!shared) return fail(shared.error());
    if (*shared) continue;
    const std::string_view name = flagName(args, given);
    if (name == "silent") {
      options.silent = true;
    } else if (name == "single-pass") {
      options.singlePass = true;
    } else if (name == "buffer-size") {
      auto count = parseCount(given.value.value_or(""));
      // Zero is refused along with text that is no number, since no line could be read through an
      // empty buffer.
      if (!count || *count == 0) {
        log::error("main", "--buffer-size must be a number of bytes, at least 1");
        return fail(Error::InvalidBufferSize);
      }
      options.bufferSize = *count;
    }
  }
  return options;
}

// The body of both commands; `graphson` chooses the messages, the import kind, the log scope and
// the reader.
Result<void> runJsonImport(const CommandContext& context, const cli::ParsedArgs& args,
                           bool graphson) {
  const std::string_view missing = graphson ? "graphson-import requires --file <path.json>"
                                            : "apoc-import requires --file <path.json>";
  // Tested before the other flags are read, so a missing --file is reported ahead of, say, a bad
  // --buffer-size. The second test below catches a --file given with an empty value.
  if (!cli::hasFlag(args, "file")) {
    log::error("main", missing);
    return fail(Error::MissingFile);
  }
  auto options = readOptions(context, args);
  if (!options) return fail(options.error());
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
  // The local loader is moved away here, so the callback must use the `ready` it is handed. Its
  // captures are references into this frame, which holds for as long as runFileLoad calls it
  // before returning.
  return runFileLoad(
      context, load, graphson ? ImportKind::kGraphson : ImportKind::kApoc,
      graphson ? "graphson_loader" : "apoc_loader", std::move(loader), [&](const Loader& ready) {
        return graphson ? loadGraphsonFile(ready, load.file) : loadApocFile(ready, load.file);
      });
}

}  // namespace

Result<void> runGraphsonImport(const CommandContext& context, const cli::ParsedArgs& args) {
  return runJsonImport(context, args, true);
}

Result<void> runApocImport(const CommandContext& context, const cli::ParsedArgs& args) {
  return runJsonImport(context, args, false);
}

}  // namespace korvane::import
