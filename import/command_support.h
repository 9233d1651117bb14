#pragma once
// Pieces the import and export commands share: opening the one database of a run,
// reading option values, and the unknown-option ending.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/registry.h"
#include "import/commands.h"
#include "import/progress.h"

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

}  // namespace korvane::import
