#pragma once
// The import and export commands of the server program: csv-import, graphson-import,
// apoc-import, dataset-import and graphson-export. Each reads its own flags from the
// command line the program's parser read against the command's table (cli/), opens
// the one database it works on, runs its loader or the exporter, prints its summary
// and closes the database again on every path. The flags the program itself takes
// (the data folder, the fleet selection, the confirmation) are not theirs.
//
// A load that refused rows or passed files over prints its summary, names them and
// fails with ImportRecordsSkipped or ImportFilesSkipped, so that nothing is lost
// without the run failing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "engine/storage/storage_types.h"

namespace korvane::import {

// What a command gets from the program that runs it.
struct CommandContext {
  std::string dataDir;   // the data folder, as configured (messages show this)
  std::string dataPath;  // where it is opened; empty: dataDir
  std::string database;  // the settings' database, unless --db names another
  std::uint64_t mapSize = std::uint64_t{2} << 30;
  std::optional<std::int32_t> pageSize;
  // Prints the command's help on standard output.
  std::function<void()> printHelp;
  // Reads a --layout word (the program's parser, with its messages).
  std::function<Result<storage::StorageLayout>(std::string_view)> parseLayout;
  // Reads a size text ("2GB").
  std::function<Result<std::uint64_t>(std::string_view)> parseSize;
  // Standard error is a terminal: long loads show a rate and the time left.
  bool terminal = false;
};

Result<void> runCsvImport(const CommandContext& context, const cli::ParsedArgs& args);
Result<void> runGraphsonImport(const CommandContext& context, const cli::ParsedArgs& args);
Result<void> runApocImport(const CommandContext& context, const cli::ParsedArgs& args);
Result<void> runDatasetImport(const CommandContext& context, const cli::ParsedArgs& args);
Result<void> runGraphsonExport(const CommandContext& context, const cli::ParsedArgs& args);

}  // namespace korvane::import
