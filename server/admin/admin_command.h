#pragma once
// The text of an administration command: a JSON object with exactly one member,
// named by the command, whose value is an object of the command's arguments:
//
//   {"add_user":{"db_name":"local","username":"ann","password":"...","capabilities":1}}
//   {"list_databases":{}}
//
// Argument forms:
//   text               a JSON string, or an array of numbers 0..255 taken as bytes
//   optional text      null (absent) or a text
//   unsigned integer   a number, or a string holding one; a whole value written with
//                      a fraction or exponent is accepted (2.0, 1e3)
//   optional unsigned  null (absent) or an unsigned integer
//   boolean            true or false only
//
// parseAdminCommand fails with the first fault it meets, in reading order:
//   UnexpectedToken       a well-formed token of the wrong kind ({} has no command,
//                         a second command member, null where an object belongs, ...)
//   UnknownField          a command or argument name that does not exist (names are
//                         case-sensitive)
//   DuplicateField        an argument given twice
//   MissingField          a required argument absent at the closing brace
//   InvalidNumber         an unsigned integer with a fractional part
//   Overflow              an unsigned integer below zero or above its maximum
//                         (capabilities 32 bits, map_size and batch_size 64, a text
//                         byte 255)
//   InvalidCharacter      a string that should hold a number and does not
//   SyntaxError           text that is not JSON, or anything after the object
//   UnexpectedEndOfInput  text that ends early
//   OutOfMemory

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::server::admin {

// In the order of the command tags.
enum class AdminCommandKind : std::uint8_t {
  kAddDatabase = 0,
  kDeleteDatabase = 1,
  kAddUser = 2,
  kDeleteUser = 3,
  kAddIndex = 4,
  kDeleteIndex = 5,
  kListDatabases = 6,
  kListUsers = 7,
  kListLabels = 8,
  kListVertexLabels = 9,
  kListIndexes = 10,
  kExportFile = 11,
  kImportNdjson = 12,
  kImportFile = 13,
};

// The command's name as written in the text ("add_user").
std::string_view adminCommandName(AdminCommandKind kind);

// One parsed command. Only the members the command takes are set; the others keep
// their defaults. The password is wiped from memory when the command goes.
struct AdminCommand {
  AdminCommand() = default;
  ~AdminCommand();
  AdminCommand(AdminCommand&&) = default;
  AdminCommand& operator=(AdminCommand&&) = default;

  AdminCommandKind kind = AdminCommandKind::kListDatabases;
  std::string dbName;
  std::string username;
  std::string password;
  std::uint32_t capabilities = 0;
  std::string elementType;
  // Required for the index commands, optional for import_file.
  std::optional<std::string> label;
  std::string propertyKey;
  bool allowBackfill = false;
  std::optional<std::uint64_t> mapSize;
  std::string file;
  std::string importType;
  std::optional<std::string> entityType;
  std::optional<std::string> delimiter;
  std::optional<std::uint64_t> batchSize;
};

Result<AdminCommand> parseAdminCommand(std::string_view text);

// The value of an unsigned integer argument written as `text` (JSON number syntax),
// at most `max`: InvalidNumber, Overflow, or InvalidCharacter when `text` is not a
// number. Whole values with a fraction or exponent are accepted.
Result<std::uint64_t> parseUnsignedArgument(std::string_view text, std::uint64_t max);

}  // namespace korvane::server::admin
