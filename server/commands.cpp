/*
 * Describes the program's commands as static tables and serves lookups and help from them. Each
 * table is built on the first call of its function and then lives until the program ends, so
 * references, pointers and views into it can be kept. The import and export tables are put
 * together from a shared list of flags followed by the command's own; the server and service
 * tables are written out in full. commandTables gathers the commands that have a word of their
 * own, and the names, the search and the program help are derived from it.
 */
#include "server/commands.h"

#include <array>
#include <string>
#include <vector>

#include "cli/help.h"

namespace korvane::server {
namespace {

using cli::CommandShape;
using cli::FlagShape;

// The two trailing parameters have defaults, so a required flag must also state its short letter,
// or std::nullopt for none. The callers pass literals, whose text outlives the static tables.
FlagShape valueFlag(std::string_view name, std::string_view valueName, std::string_view help,
                    std::optional<char> shortLetter = std::nullopt, bool required = false) {
  return FlagShape{.name = name,
                   .value_name = valueName,
                   .help = help,
                   .short_letter = shortLetter,
                   .required = required};
}

// Leaves value_name and required at their defaults; the missing value name is what sets such a
// flag apart from one made by valueFlag.
FlagShape boolFlag(std::string_view name, std::string_view help,
                   std::optional<char> shortLetter = std::nullopt) {
  return FlagShape{.name = name, .help = help, .short_letter = shortLetter};
}

// The flags every import and export command starts with. `through` is how many of
// them the command takes (the export stops before --layout and --no-wal).
std::vector<FlagShape> sharedImportFlags(std::size_t through = 9) {
  // The order matters, because resize below cuts from the end: 7 keeps "config" to "yes" and drops
  // "layout" and "no-wal". A flag inserted among the first seven shifts "yes" out of the export's
  // share unless that count is raised too, and a tenth flag stays invisible until the default of 9
  // is raised here and in withShared.
  std::vector<FlagShape> flags = {
      valueFlag("config", "file", "Fleet configuration file"),
      valueFlag("instance", "name", "Fleet instance"),
      valueFlag("data-dir", "dir", "Database data directory"),
      valueFlag("db", "name", "Database name", 'd'),
      valueFlag("map-size", "bytes", "LMDB map size"),
      valueFlag("page-size", "bytes", "Page size for new LMDB files"),
      boolFlag("yes", "Confirm an import or export without a terminal", 'y'),
      valueFlag("layout", "mode", "New database layout"),
      boolFlag("no-wal", "Disable WAL during import"),
  };
  // A count above the length of the list would not fail but append blank flags, so `through` must
  // stay within 0 to 9.
  flags.resize(through);
  return flags;
}

// Gives the import and export commands the same retired spellings, each paired with the flag that
// replaced it, and a version flag. A command with other needs has to build its shape itself, as
// serviceCommand does.
CommandShape importCommand(std::string_view name, std::string_view description,
                           std::vector<FlagShape> flags) {
  return CommandShape{
      .name = name,
      .description = description,
      .flags = std::move(flags),
      .retired_flags = {{"--db-path", "--data-dir"}, {"--db-name", "--db"}},
      .has_version = true,
  };
}

// Shared flags come first, the command's own after them in the given order. Nothing looks for
// duplicates: an own flag must not reuse a shared name, nor the short letters 'd' and 'y'.
std::vector<FlagShape> withShared(std::vector<FlagShape> own, std::size_t through = 9) {
  std::vector<FlagShape> flags = sharedImportFlags(through);
  flags.insert(flags.end(), own.begin(), own.end());
  return flags;
}

}  // namespace

// The empty name stands for a start without a command word. This table is not part of
// commandTables, so findCommand never returns it, not even for an empty word; the program help
// takes it in separately. Its retired spellings differ from those of the imports: "-c" and the two
// socket flags are known here, "--db-name" is not.
const CommandShape& serverCommand() {
  static const CommandShape shape{
      .name = "",
      .description = "Start the KorvaneDB server",
      .flags =
          {
              valueFlag("config", "file", "Fleet configuration file"),
              valueFlag("instance", "name", "Fleet instance (default: default)"),
              valueFlag("data-dir", "dir", "Database data directory"),
              valueFlag("port", "n", "TCP listener port (default: 8080)"),
              valueFlag("bind", "addr", "TCP bind address (default: 127.0.0.1)"),
              valueFlag("socket", "path", "Unix socket (default: /tmp/korvanedb.sock)"),
              boolFlag("no-socket", "Disable the Unix socket"),
              valueFlag("map-size", "bytes", "LMDB map size"),
              valueFlag("page-size", "bytes", "Page size for newly created LMDB files"),
              valueFlag("layout", "mode", "New database layout: modern or legacy"),
              boolFlag("no-wal", "Disable WAL durability and replication"),
              valueFlag("total-result-budget", "bytes",
                        "Memory all running queries may hold together (default: 1G, 0: none)"),
              valueFlag("tls-cert", "file", "Server TLS certificate"),
              valueFlag("tls-key", "file", "Server TLS private key"),
              valueFlag("tls-ca", "file",
                        "CA certificates that TLS clients must present a "
                        "certificate of"),
          },
      .examples = {"korvanedb --config /etc/korvanedb/fleet.yaml",
                   "korvanedb --data-dir ./data --port 8080 --socket /tmp/korvanedb.sock"},
      .retired_flags = {{"--uds-path", "--socket"},
                        {"--no-uds", "--no-socket"},
                        {"-c", "--config"},
                        {"--db-path", "--data-dir"}},
      .has_version = true,
  };
  return shape;
}

// Has 14 flags, the 9 shared ones and 5 of its own. None is marked required, so the table alone
// does not demand an input file.
const CommandShape& csvImportCommand() {
  static const CommandShape shape =
      importCommand("csv-import", "Import one CSV file",
                    withShared({valueFlag("file", "path", "Input CSV file", 'f'),
                                valueFlag("label", "name", "Element label"),
                                valueFlag("type", "kind", "vertex or edge"),
                                valueFlag("delimiter", "char", "CSV delimiter"),
                                valueFlag("batch-size", "n", "Import batch size")}));
  return shape;
}

// The flags with a file:schema value are described as repeatable in their help text only;
// FlagShape is given nothing that says so.
const CommandShape& datasetImportCommand() {
  static const CommandShape shape = importCommand(
      "dataset-import", "Import a CSV dataset",
      withShared({valueFlag("csv-dir", "dir", "Directory containing input CSV files"),
                  valueFlag("dataset", "name", "Dataset preset"),
                  boolFlag("ldbc-format", "Import LDBC flat CSV files"),
                  valueFlag("batch-size", "n", "Import batch size"),
                  valueFlag("buffer-size", "n", "Import buffer size"),
                  valueFlag("delimiter", "char", "CSV delimiter"),
                  boolFlag("no-header", "CSV input has no header row"),
                  boolFlag("silent", "Reduce output"),
                  valueFlag("vertex", "file:schema", "Vertex CSV/schema pair (repeatable)"),
                  valueFlag("edge", "file:schema", "Edge CSV/schema pair (repeatable)")}));
  return shape;
}

const CommandShape& graphsonImportCommand() {
  static const CommandShape shape =
      importCommand("graphson-import", "Import GraphSON",
                    withShared({valueFlag("file", "path", "Input GraphSON file", 'f'),
                                valueFlag("batch-size", "n", "Import batch size"),
                                valueFlag("buffer-size", "n", "Import buffer size"),
                                boolFlag("single-pass", "Read the file once"),
                                boolFlag("silent", "Reduce output")}));
  return shape;
}

// Takes 7 shared flags and adds 3, which makes 10. "output" is the one flag in these tables marked
// required, hence the short letter spelled out before `true`.
const CommandShape& graphsonExportCommand() {
  static const CommandShape shape =
      importCommand("graphson-export", "Export GraphSON",
                    withShared({valueFlag("output", "path", "Output GraphSON file", 'o', true),
                                valueFlag("query", "gremlin", "GraphSON export query"),
                                valueFlag("timeout", "ms", "Export timeout")},
                               7));
  return shape;
}

const CommandShape& apocImportCommand() {
  static const CommandShape shape =
      importCommand("apoc-import", "Import APOC JSON",
                    withShared({valueFlag("file", "path", "Input APOC file", 'f'),
                                valueFlag("batch-size", "n", "Import batch size"),
                                valueFlag("buffer-size", "n", "Import buffer size")}));
  return shape;
}

// Built without importCommand, so it has neither the shared database flags nor retired spellings,
// and has_version keeps its default. The action word is optional.
const CommandShape& serviceCommand() {
  static const CommandShape shape{
      .name = "service",
      .description = "Install or run a managed service",
      .flags = {valueFlag("config", "file", "Fleet configuration file"),
                valueFlag("instance", "name", "Fleet instance"),
                boolFlag("yes", "Confirm service installation", 'y')},
      .arguments = {{.name = "action", .help = "install", .required = false}},
  };
  return shape;
}

// The array is static because the returned span only points at it. Its size is written out: with
// fewer than 6 entries the rest would be null pointers, which findCommand and commandNames
// dereference, while a seventh does not compile until the size is raised.
std::span<const CommandShape* const> commandTables() {
  static const std::array<const CommandShape*, 6> tables = {
      &csvImportCommand(),      &datasetImportCommand(), &graphsonImportCommand(),
      &graphsonExportCommand(), &apocImportCommand(),    &serviceCommand()};
  return tables;
}

// Filled once from commandTables, so both lists share one order and index i means the same command
// in each. The size here has to follow the size there, or names are left out or read past the end.
std::span<const std::string_view> commandNames() {
  static const std::array<std::string_view, 6> names = [] {
    std::array<std::string_view, 6> result;
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = commandTables()[i]->name;
    return result;
  }();
  return names;
}

// Compares the whole word and its case: "csv-import" is found, "CSV-Import" and "csv" are not. A
// miss gives null, which the caller has to test.
const CommandShape* findCommand(std::string_view name) {
  for (const CommandShape* shape : commandTables()) {
    if (shape->name == name) return shape;
  }
  return nullptr;
}

// Lists the commands in table order. The text is composed in memory and written in one call at the
// end, so running out of memory while composing it leaves no half-printed help.
void printProgramHelp(cli::Io& io) {
  std::vector<cli::CommandEntry> entries;
  for (const CommandShape* shape : commandTables()) {
    entries.push_back({shape->name, shape->description});
  }
  std::string text;
  try {
    cli::printProgramHelp(text, {.title = "KorvaneDB server and import tools",
                                 .program = kProgramName,
                                 .own_command = &serverCommand(),
                                 .commands = entries});
  } catch (const std::bad_alloc&) {
    return;  // nothing is printed; the caller still exits 0
  }
  io.writeOut(text);
}

// This printer and the four below hold no text of their own: a flag changed in a table changes its
// help as well.
void printCsvImportHelp(cli::Io& io) {
  cli::printCommandHelp(io, kProgramName, csvImportCommand());
}
void printDatasetImportHelp(cli::Io& io) {
  cli::printCommandHelp(io, kProgramName, datasetImportCommand());
}
void printGraphsonImportHelp(cli::Io& io) {
  cli::printCommandHelp(io, kProgramName, graphsonImportCommand());
}
void printGraphsonExportHelp(cli::Io& io) {
  cli::printCommandHelp(io, kProgramName, graphsonExportCommand());
}
void printApocImportHelp(cli::Io& io) {
  cli::printCommandHelp(io, kProgramName, apocImportCommand());
}

}  // namespace korvane::server
