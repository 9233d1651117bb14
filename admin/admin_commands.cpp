/*
 * Holds the command table and works out which argument is the command. Shared flag constants are
 * combined into one shape per command, and the parser, the help text and the option reading all
 * work from those shapes. The command word has to be found before a shape is known, so
 * findCommandWord relies on a separate list of value-taking flag names to step over flag values. A
 * new value flag therefore goes both into a command's shape and into that list.
 */
#include "admin/admin_commands.h"

#include <array>
#include <vector>

#include "base/str_cat.h"

namespace korvane::admin {
namespace {

using cli::ArgumentShape;
using cli::CommandShape;
using cli::FlagShape;

const FlagShape kDataDir{.name = "data-dir",
                         .value_name = "dir",
                         .help = "Database data directory (default: ./data/korvanedb)"};
// The short letter of a value flag has to be listed in takesNextAsValue as well, as -d, -f and -o
// are; otherwise the flag's value could be taken for the command word.
const FlagShape kDb{
    .name = "db", .value_name = "name", .help = "Database namespace", .short_letter = 'd'};
const FlagShape kFile{.name = "file",
                      .value_name = "path",
                      .help = "Input file or backup directory",
                      .short_letter = 'f'};
const FlagShape kOutput{.name = "output",
                        .value_name = "path",
                        .help = "Output file or backup directory",
                        .short_letter = 'o'};
const FlagShape kUser{.name = "user", .value_name = "name", .help = "User account"};
const FlagShape kIndex{.name = "index", .value_name = "key", .help = "Property index"};
const FlagShape kKey{
    .name = "key", .value_name = "name", .help = "Property key to create an index for"};
const FlagShape kKeysFile{
    .name = "keys-file", .value_name = "path", .help = "File of property keys, one per line"};
const FlagShape kElement{
    .name = "element", .value_name = "kind", .help = "Index entity kind: vertex or edge"};
const FlagShape kLabel{
    .name = "label", .value_name = "name", .help = "Index label (default: all labels)"};
const FlagShape kCapabilities{
    .name = "capabilities", .value_name = "rights", .help = "User rights: READ|WRITE|ADMIN"};
const FlagShape kPasswordStdin{.name = "password-stdin",
                               .help = "Read a password from standard input"};
const FlagShape kMapSize{.name = "map-size", .value_name = "bytes", .help = "LMDB map size"};
const FlagShape kPort{
    .name = "port", .value_name = "n", .help = "Port for shutdown-mcp or shutdown-qel"};
const FlagShape kTokenFile{.name = "token-file",
                           .value_name = "path",
                           .help =
                               "File holding the MCP listener's bearer token "
                               "(<its data folder>/mcp_http_<port>.token)"};
const FlagShape kLayout{
    .name = "layout", .value_name = "mode", .help = "New database layout: modern or legacy"};
const FlagShape kYes{
    .name = "yes", .help = "Confirm a destructive or outward operation", .short_letter = 'y'};
// Beyond the original sixteen: writing while a server has the database open, and
// the server's local socket.
const FlagShape kForce{.name = "force",
                       .help = "Write even though a running server has the database open"};
const FlagShape kSocket{.name = "socket",
                        .value_name = "path",
                        .help = "Local socket of the server (default: /tmp/korvanedb.sock)"};
const FlagShape kServerUid{.name = "server-uid",
                           .value_name = "uid",
                           .help =
                               "Also trust a local socket whose server runs as this user id "
                               "(default: only your own user and root)"};

const ArgumentShape kTarget{.name = "target", .help = "Resource type or policy", .required = true};

// Gives each shape the same version switch and the same pairs of retired spelling and replacement,
// even a command such as shutdown-mcp that has no --data-dir of its own.
CommandShape command(std::string_view name, std::string_view description,
                     std::vector<FlagShape> flags, bool takesTarget = false) {
  CommandShape shape{.name = name, .description = description, .flags = std::move(flags)};
  // list and policy ask for a target; the other commands have no positional argument in their
  // shape.
  if (takesTarget) shape.arguments = {kTarget};
  shape.retired_flags = {{"-path", "--data-dir"},
                         {"--db-path", "--data-dir"},
                         {"--db-name", "--db"},
                         {"-p", "--password-stdin"}};
  shape.has_version = true;
  return shape;
}

// A command's flag list decides what can reach it, since optionsFrom leaves an option empty when
// the shape does not name its flag. The order of the entries is the order in which topLevelHelp
// prints them.
std::vector<CommandShape> buildTable() {
  std::vector<CommandShape> t;
  t.push_back(command("add", "Create a user, database, or index",
                      {kDataDir, kDb, kMapSize, kUser, kCapabilities, kPasswordStdin, kIndex,
                       kLayout, kForce, kSocket, kServerUid}));
  t.push_back(command("update", "Update a user",
                      {kDataDir, kDb, kMapSize, kUser, kCapabilities, kPasswordStdin, kForce}));
  // kYes is listed for exactly those commands that asksConfirmation in admin_main.cpp accepts. The
  // two have to agree: where the shape lacks the flag, optionsFrom reports it as false, and the
  // question could not be answered from the command line.
  t.push_back(
      command("delete", "Delete a user or database",
              {kDataDir, kDb, kMapSize, kUser, kCapabilities, kPasswordStdin, kYes, kForce}));
  t.push_back(
      command("list", "List users, databases, or indexes", {kDataDir, kDb, kMapSize}, true));
  t.push_back(command("shutdown", "Stop the local database daemon",
                      {kYes, kUser, kPasswordStdin, kSocket, kServerUid}));
  t.push_back(command("shutdown-mcp", "Stop an MCP listener", {kPort, kTokenFile, kYes}));
  t.push_back(command("shutdown-qel", "Stop an QEL listener", {kPort, kYes}));
  t.push_back(command("seed", "Create the initial administrator",
                      {kDataDir, kDb, kMapSize, kUser, kCapabilities, kPasswordStdin, kForce,
                       kSocket, kServerUid}));
  t.push_back(command("check", "Verify graph integrity", {kDataDir, kDb, kMapSize}));
  t.push_back(command("stat", "Show database statistics", {kDataDir, kDb, kMapSize}));
  t.push_back(
      command("export", "Export a database to NDJSON", {kDataDir, kDb, kMapSize, kOutput, kYes}));
  t.push_back(command("import", "Import an NDJSON export",
                      {kDataDir, kDb, kMapSize, kFile, kLayout, kYes, kForce}));
  t.push_back(command("create-index", "Build Layout B property indexes offline",
                      {kDataDir, kDb, kMapSize, kKey, kKeysFile, kElement, kLabel, kForce}));
  t.push_back(
      command("reindex", "Rebuild one property index", {kDataDir, kDb, kMapSize, kIndex, kForce}));
  t.push_back(
      command("reindex-all", "Rebuild all registered indexes", {kDataDir, kDb, kMapSize, kForce}));
  // compact, backup and copy list the same flags because dispatch sends all three to runBackup,
  // after checking that --db and --output are there.
  t.push_back(command("compact", "Create a compacted database copy",
                      {kDataDir, kDb, kMapSize, kOutput, kYes}));
  t.push_back(command("policy", "Set database access policy",
                      {kDataDir, kDb, kMapSize, kYes, kForce}, true));
  t.push_back(command("backup", "Back up a database", {kDataDir, kDb, kMapSize, kOutput, kYes}));
  t.push_back(
      command("restore", "Restore a database backup", {kDataDir, kDb, kMapSize, kFile, kYes}));
  t.push_back(command("copy", "Copy a database", {kDataDir, kDb, kMapSize, kOutput, kYes}));
  return t;
}

// Every flag of the program that takes a value, for telling values from command words.
bool isValueFlagName(std::string_view name) {
  // Must match the flag shapes that have a value_name. Switches stay out, because the word after a
  // switch may be the command, as in `--yes delete`. If `user` were missing here, `--user list
  // add` would run list instead of add.
  static constexpr std::array<std::string_view, 17> kValueFlags = {
      "data-dir", "db",        "file",    "output",       "user",      "index",
      "key",      "keys-file", "element", "capabilities", "map-size",  "port",
      "layout",   "socket",    "label",   "token-file",   "server-uid"};
  for (auto flag : kValueFlags) {
    if (flag == name) return true;
  }
  return false;
}

// Tells whether the word after `arg` belongs to it. The --name=value form already carries its
// value, so in `--db=x list` the command is list, while in `--db list stat` the word list is the
// database name and stat the command.
bool takesNextAsValue(std::string_view arg) {
  if (arg == "-d" || arg == "-f" || arg == "-o") return true;
  if (!arg.starts_with("--") || arg.find('=') != std::string_view::npos) return false;
  return isValueFlagName(arg.substr(2));
}

}  // namespace

std::span<const cli::CommandShape> adminCommands() {
  // Built on the first call, once even if threads race for it, and not changed afterwards, so the
  // pointers findCommand returns stay valid.
  static const std::vector<CommandShape> table = buildTable();
  return table;
}

const cli::CommandShape* findCommand(std::string_view name) {
  for (const auto& shape : adminCommands()) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

std::optional<std::size_t> findCommandWord(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone `-` is too short to count as a flag here and goes on to the name lookup, where no
    // command matches it.
    if (arg.size() >= 2 && arg[0] == '-') continue;
    // Tested before the lookup, so that a value spelled like a command is not taken for one: `-d
    // backup check` gives index 2.
    if (i > 0 && takesNextAsValue(args[i - 1])) continue;
    // An unknown word is passed over, not reported: `foo list` gives index 1, and foo stays among
    // the words that run hands to the flag parser.
    if (findCommand(arg) != nullptr) return i;
  }
  return std::nullopt;
}

std::string topLevelHelp() {
  std::string out = strCat("KorvaneDB database administration\n\nUsage: ", kProgramName,
                           " <command> [flags]\n\nCommands:\n");
  for (const auto& shape : adminCommands()) {
    std::string name(shape.name);
    // Pads names to 12 columns, the length of create-index; add gets nine spaces. The maximum
    // keeps resize from cutting a longer name.
    name.resize(std::max<std::size_t>(name.size(), 12), ' ');
    out += strCat("  ", name, "  ", shape.description, "\n");
  }
  return out;
}

}  // namespace korvane::admin
