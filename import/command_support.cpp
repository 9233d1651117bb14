#include "import/command_support.h"

#include <charconv>

#include "base/log.h"
#include "import/log_text.h"

namespace korvane::import {

Result<OpenDatabase> OpenDatabase::open(const CommandContext& context, std::string_view database,
                                        std::optional<storage::StorageLayout> layout, bool noWal,
                                        std::optional<std::uint64_t> mapSize) {
  OpenDatabase opened;
  auto registry =
      storage::Registry::init(context.dataPath.empty() ? context.dataDir : context.dataPath,
                              mapSize.value_or(context.mapSize), context.pageSize);
  if (!registry) return fail(registry.error());
  opened.registry_ = std::move(*registry);
  if (layout) opened.registry_->newDatabaseLayout = *layout;
  opened.registry_->noWal = noWal;
  if (noWal) {
    log::warn("main", "--no-wal: this run is not recorded in the write-ahead log; standbys of '",
              logText(database), "' need a new snapshot afterwards");
  }
  auto service = opened.registry_->initDatabase(database);
  if (!service) return fail(service.error());
  opened.service_ = std::move(*service);
  return opened;
}

OpenDatabase::~OpenDatabase() {
  service_.reset();
  if (registry_) registry_->deinit();
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<void> unknownOption(const CommandContext& context, std::string_view word) {
  log::error("main", "unknown option: ", logText(word));
  if (context.printHelp) context.printHelp();
  return fail(Error::UnknownOption);
}

Result<void> refuseZeroBatch() {
  log::error("main", "--batch-size must be at least 1");
  return fail(Error::InvalidBatchSize);
}

std::unique_ptr<ProgressMeter> meterFor(const CommandContext& context, std::string_view scope) {
  if (!context.terminal) return nullptr;
  return std::make_unique<ProgressMeter>(std::string(scope));
}

}  // namespace korvane::import
