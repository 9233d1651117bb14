#pragma once
// The command tables of the `korvanedb` program and its help printers.

#include <optional>
#include <span>
#include <string_view>

#include "cli/command.h"
#include "cli/io.h"

namespace korvane::server {

inline constexpr std::string_view kProgramName = "korvanedb";
inline constexpr std::string_view kProgramVersion = "3.0.2";

// The program's own command: the server, run without a command word.
const cli::CommandShape& serverCommand();

const cli::CommandShape& csvImportCommand();
const cli::CommandShape& datasetImportCommand();
const cli::CommandShape& graphsonImportCommand();
const cli::CommandShape& graphsonExportCommand();
const cli::CommandShape& apocImportCommand();
const cli::CommandShape& serviceCommand();

// The six commands in the order of the program help and of suggestions: csv-import,
// dataset-import, graphson-import, graphson-export, apoc-import, service.
std::span<const cli::CommandShape* const> commandTables();
std::span<const std::string_view> commandNames();

// The command with that word, if any (the word "help" has no table).
const cli::CommandShape* findCommand(std::string_view name);

// The top-level help on standard output.
void printProgramHelp(cli::Io& io);

// One command's help on standard output, for the import and export runners that show
// it themselves.
void printCsvImportHelp(cli::Io& io);
void printDatasetImportHelp(cli::Io& io);
void printGraphsonImportHelp(cli::Io& io);
void printGraphsonExportHelp(cli::Io& io);
void printApocImportHelp(cli::Io& io);

}  // namespace korvane::server
