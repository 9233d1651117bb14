#pragma once
// Running the import and export commands in-process against the fixture's data
// folder, their words read as the program reads them: by the command-line parser,
// against the command's table of flags. A command opens the database itself, so the
// fixture's own handle is closed around each run (one environment is never open
// twice in a process).

#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/parse.h"
#include "import/commands.h"
#include "import_fixture.h"
#include "server/commands.h"

namespace korvane::import::testing {

class CommandFixture : public ImportFixture {
 protected:
  CommandContext context() {
    CommandContext c;
    c.dataDir = dataFolder();
    c.database = database;
    c.mapSize = 256ull << 20;
    c.printHelp = [this] { ++helpPrinted; };
    c.parseLayout = [](std::string_view text) -> Result<storage::StorageLayout> {
      if (text == "modern" || text == "layout_b") return storage::StorageLayout::kLayoutB;
      if (text == "legacy") return storage::StorageLayout::kLayoutA;
      return fail(Error::UnknownLayoutFormat);
    };
    c.parseSize = [](std::string_view text) -> Result<std::uint64_t> {
      if (text == "64MB") return std::uint64_t{64} << 20;
      return fail(Error::InvalidSuffix);
    };
    return c;
  }

  using Runner = Result<void> (*)(const CommandContext&, const cli::ParsedArgs&);

  static const cli::CommandShape& shapeOf(Runner runner) {
    if (runner == runCsvImport) return server::csvImportCommand();
    if (runner == runDatasetImport) return server::datasetImportCommand();
    if (runner == runGraphsonImport) return server::graphsonImportCommand();
    if (runner == runApocImport) return server::apocImportCommand();
    return server::graphsonExportCommand();
  }

  // The command run with `args`, which must pass the parser.
  Result<void> run(Runner runner, const std::vector<std::string>& args) {
    cli::StringIo io;
    auto parsed =
        cli::parseFlags(io, server::kProgramName, server::kProgramVersion, shapeOf(runner), args);
    EXPECT_TRUE(parsed) << "the parser refused the words: " << io.err;
    if (!parsed) return fail(Error::Unexpected);
    closeDatabase();
    Result<void> result = runner(context(), *parsed);
    openDatabase();
    return result;
  }

  // What the parser writes when it refuses `args` (a usage error, status 2); empty
  // when it reads them.
  static std::string usageError(Runner runner, const std::vector<std::string>& args) {
    cli::StringIo io;
    auto parsed =
        cli::parseFlags(io, server::kProgramName, server::kProgramVersion, shapeOf(runner), args);
    if (parsed) return "";
    EXPECT_EQ(parsed.error(), 2);
    return io.err;
  }

  int helpPrinted = 0;
};

}  // namespace korvane::import::testing
