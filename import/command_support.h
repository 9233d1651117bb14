#pragma once
// Pieces the import and export commands share: opening the one database of a run,
// reading option values, the unknown-option ending, and the run of a one-file load.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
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

// "[err] (main): unknown option: <word>", the command's help, UnknownOption.
Result<void> unknownOption(const CommandContext& context, std::string_view word);

// "[err] (main): --batch-size must be at least 1", InvalidBatchSize.
Result<void> refuseZeroBatch();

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

// Whether `word` is one of the FileLoadOptions that take a value, or --map-size or
// --page-size (applied with the settings before the command runs).
bool isFileLoadValueOption(std::string_view word);

// Reads the value of such an option into `options`: the layout's parse error;
// InvalidBatchSize for a batch size of 0 (one that is no number keeps the default).
Result<void> readFileLoadValue(const CommandContext& context, std::string_view word,
                               const std::string& value, FileLoadOptions& options);

// Opens the database, runs `load` with `loader` (to which the database, the batch
// size and a meter under `meterScope` are added), prints the summary and fails when
// rows were refused.
Result<void> runFileLoad(const CommandContext& context, const FileLoadOptions& options,
                         ImportKind kind, std::string_view meterScope, Loader loader,
                         const std::function<Result<LoadResult>(const Loader&)>& load);

}  // namespace korvane::import
