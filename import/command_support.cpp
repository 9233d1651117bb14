#include "import/command_support.h"

#include <charconv>

#include "base/log.h"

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
              database, "' need a new snapshot afterwards");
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
  log::error("main", "unknown option: ", word);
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

const std::string& chosenDatabase(const CommandContext& context, const std::string& named) {
  return named.empty() ? context.database : named;
}

bool isFileLoadValueOption(std::string_view word) {
  return word == "--file" || word == "--db" || word == "--layout" || word == "--batch-size" ||
         word == "--map-size" || word == "--page-size";
}

Result<void> readFileLoadValue(const CommandContext& context, std::string_view word,
                               const std::string& value, FileLoadOptions& options) {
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
      if (*count == 0) return refuseZeroBatch();
      options.batchSize = *count;
    }
  }
  return {};
}

Result<void> runFileLoad(const CommandContext& context, const FileLoadOptions& options,
                         ImportKind kind, std::string_view meterScope, Loader loader,
                         const std::function<Result<LoadResult>(const Loader&)>& load) {
  const std::string& database = chosenDatabase(context, options.database);
  auto opened = OpenDatabase::open(context, database, options.layout, options.noWal);
  if (!opened) return fail(opened.error());
  auto meter = meterFor(context, meterScope);
  loader.service = &opened->service();
  loader.batchSize = options.batchSize;
  loader.meter = meter.get();
  auto result = load(loader);
  if (!result) return fail(result.error());
  printImportSummary(kind, database, options.file, *result);
  return failOnSkipped(*result);
}

}  // namespace korvane::import
