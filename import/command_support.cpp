/*
 * Opens the one database of a command's run, turns flag texts into checked values and drives a
 * one-file load from opening to summary. readFileLoadFlag fills a FileLoadOptions one flag at a
 * time; runFileLoad then opens the database through OpenDatabase, lends it to the loader with a
 * progress meter and calls the load function it was given. A failed step returns its error at
 * once, and OpenDatabase's destructor closes what was open by then.
 */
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
  // The layout and the log setting are put on the registry before this call opens the database. If
  // it fails, the destructor of `opened` still deinitialises the registry.
  auto service = opened.registry_->initDatabase(database);
  if (!service) return fail(service.error());
  opened.service_ = std::move(*service);
  return opened;
}

OpenDatabase::~OpenDatabase() {
  // The handle on the database is dropped before the registry it came from is deinitialised. A
  // moved-from object holds no registry, hence the test on the next line.
  service_.reset();
  if (registry_) registry_->deinit();
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" gives none rather than 12; a sign, a blank or a
  // number above 2^64 - 1 gives none too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view flagName(const cli::ParsedArgs& args, const cli::FlagValue& given) {
  return args.shape->flags[given.flag].name;
}

Result<std::uint64_t> readBatchSize(std::string_view value) {
  auto count = parseCount(value);
  if (!count || *count == 0) {
    log::error("main", "--batch-size must be at least 1");
    return fail(Error::InvalidBatchSize);
  }
  return *count;
}

Result<char> readDelimiter(std::string_view value) {
  if (value == "tab") return '\t';
  // One character means one byte here: a character that UTF-8 writes in two bytes is refused, and
  // "t" is the letter, not a tab.
  if (value.size() == 1) return value[0];
  log::error("main", "--delimiter must be a single character or 'tab'");
  return fail(Error::InvalidDelimiter);
}

std::unique_ptr<ProgressMeter> meterFor(const CommandContext& context, std::string_view scope) {
  if (!context.terminal) return nullptr;
  return std::make_unique<ProgressMeter>(std::string(scope));
}

const std::string& chosenDatabase(const CommandContext& context, const std::string& named) {
  return named.empty() ? context.database : named;
}

Result<bool> readFileLoadFlag(const CommandContext& context, const cli::ParsedArgs& args,
                              const cli::FlagValue& given, FileLoadOptions& options) {
  const std::string_view name = flagName(args, given);
  const std::string_view value = given.value ? std::string_view(*given.value) : "";
  if (name == "file") {
    options.file = value;
  } else if (name == "db") {
    options.database = value;
  } else if (name == "layout") {
    auto layout = context.parseLayout(value);
    if (!layout) return fail(layout.error());
    options.layout = *layout;
  } else if (name == "batch-size") {
    auto count = readBatchSize(value);
    if (!count) return fail(count.error());
    options.batchSize = *count;
  } else if (name == "no-wal") {
    options.noWal = true;
  } else {
    return false;
  }
  return true;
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
  // The loader holds bare pointers to the database and the meter, both owned by this call, so
  // `load` must not keep them after it returns.
  auto result = load(loader);
  if (!result) return fail(result.error());
  printImportSummary(kind, database, options.file, *result);
  return failOnSkipped(*result);
}

}  // namespace korvane::import
