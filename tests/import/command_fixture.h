#pragma once
// Running the import and export commands in-process against the fixture's data
// folder. A command opens the database itself, so the fixture's own handle is closed
// around each run (one environment is never open twice in a process).

#include <string>
#include <vector>

#include "import/commands.h"
#include "import_fixture.h"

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

  using Runner = Result<void> (*)(const CommandContext&, std::span<const std::string>);
  Result<void> run(Runner runner, std::vector<std::string> args) {
    closeDatabase();
    Result<void> result = runner(context(), args);
    openDatabase();
    return result;
  }

  int helpPrinted = 0;
};

}  // namespace korvane::import::testing
