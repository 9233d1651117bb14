/*
 * Connects five command runners to the import library. Each runner has contextFor turn its run's
 * settings into a CommandContext and passes that on with the parsed command line; they differ in
 * the library call and the help printer. The context's callbacks write through the run's Io, so
 * that object must outlive the context.
 */
#include "server/import_runners.h"

#include <unistd.h>

#include "cli/byte_size.h"
#include "import/commands.h"
#include "server/commands.h"

namespace korvane::server {

namespace {

import::CommandContext contextFor(CommandRun& run, void (*printHelp)(cli::Io&)) {
  const settings::ServerSettings& settings = run.settings.settings;
  import::CommandContext context;
  context.dataDir = settings.dataDir;
  context.dataPath = settings.resolvedDataDir;
  context.database = settings.database;
  context.mapSize = settings.mapSize;
  if (settings.pageSize) context.pageSize = static_cast<std::int32_t>(*settings.pageSize);
  // The callbacks copy this pointer, because a reference to a local variable would dangle once
  // contextFor has returned.
  cli::Io* io = &run.io;
  context.printHelp = [io, printHelp] { printHelp(*io); };
  context.parseLayout = [io](std::string_view text) -> Result<storage::StorageLayout> {
    auto layout = cli::parseLayoutFormat(text, [io](std::string_view line) { io->writeErr(line); });
    if (!layout) return fail(layout.error());
    // The cast carries the numeric value over, so the enumerators of the two layout types must
    // agree.
    return static_cast<storage::StorageLayout>(*layout);
  };
  context.parseSize = [](std::string_view text) { return cli::parseByteSize(text); };
  context.terminal = ::isatty(STDERR_FILENO) == 1;
  return context;
}  // namespace

}  // namespace

// Contexts are built when a command runs, not here, so each run works with its own settings.
void setImportRunners(CommandRunners& runners) {
  runners.csvImport = [](CommandRun& run) {
    return import::runCsvImport(contextFor(run, printCsvImportHelp), run.parsed);
  };
  runners.datasetImport = [](CommandRun& run) {
    return import::runDatasetImport(contextFor(run, printDatasetImportHelp), run.parsed);
  };
  runners.graphsonImport = [](CommandRun& run) {
    return import::runGraphsonImport(contextFor(run, printGraphsonImportHelp), run.parsed);
  };
  runners.graphsonExport = [](CommandRun& run) {
    return import::runGraphsonExport(contextFor(run, printGraphsonExportHelp), run.parsed);
  };
  runners.apocImport = [](CommandRun& run) {
    return import::runApocImport(contextFor(run, printApocImportHelp), run.parsed);
  };
}

}  // namespace korvane::server
