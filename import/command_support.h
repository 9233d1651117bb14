#pragma once
// Pieces the import and export commands share: opening the one database of a run,
// reading flag values, and the run of a one-file load.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "engine/storage/registry.h"
#include "import/commands.h"
#include "import/loader.h"
#include "import/progress.h"
#include "import/summary.h"

namespace korvane::import {

// A Registry over the data folder with one database open in it; deinitialised (the
// database closed) when destroyed.
class OpenDatabase {
 public:
  static Result<OpenDatabase> open(const CommandContext& context, std::string_view database,
                                   std::optional<storage::StorageLayout> layout, bool noWal,
                                   std::optional<std::uint64_t> mapSize = std::nullopt);
  OpenDatabase(OpenDatabase&&) = default;
  OpenDatabase& operator=(OpenDatabase&&) = default;
  ~OpenDatabase();

  storage::Registry& registry() { return *registry_; }
  storage::Service& service() { return *service_; }

 private:
  OpenDatabase() = default;
  std::unique_ptr<storage::Registry> registry_;
  std::shared_ptr<storage::Service> service_;
};

// An unsigned decimal number, or none (the callers keep their default then).
std::optional<std::uint64_t> parseCount(std::string_view text);

// The name of the flag `given` in `args`, without its dashes. The commands walk the
// flags in command-line order, so that the first bad one is the one refused.
std::string_view flagName(const cli::ParsedArgs& args, const cli::FlagValue& given);

// A --batch-size value: a number of at least 1, else "[err] (main): --batch-size
// must be at least 1" and InvalidBatchSize.
Result<std::uint64_t> readBatchSize(std::string_view value);

// A --delimiter value: "tab" for the tab character, or exactly one character, else
// "[err] (main): --delimiter must be a single character or 'tab'" and
// InvalidDelimiter.
Result<char> readDelimiter(std::string_view value);

// A meter for the command's loads when standard error is a terminal.
std::unique_ptr<ProgressMeter> meterFor(const CommandContext& context, std::string_view scope);

// The database --db named, or the settings' one when it named none.
const std::string& chosenDatabase(const CommandContext& context, const std::string& named);

// The options of the commands that load one file: csv-import, graphson-import and
// apoc-import.
struct FileLoadOptions {
  std::string file;
  std::string database;  // --db; empty: the settings' database
  std::optional<storage::StorageLayout> layout;
  std::uint64_t batchSize = 10000;
  bool noWal = false;
};

// Reads the flag `given` into `options` when it is one of theirs (--file, --db,
// --layout, --batch-size, --no-wal): the layout's parse error or the batch size's
// refusal. Whether the flag was theirs.
Result<bool> readFileLoadFlag(const CommandContext& context, const cli::ParsedArgs& args,
                              const cli::FlagValue& given, FileLoadOptions& options);

// Opens the database, runs `load` with `loader` (to which the database, the batch
// size and a meter under `meterScope` are added), prints the summary and fails when
// rows were refused.
Result<void> runFileLoad(const CommandContext& context, const FileLoadOptions& options,
                         ImportKind kind, std::string_view meterScope, Loader loader,
                         const std::function<Result<LoadResult>(const Loader&)>& load);

}  // namespace korvane::import
