/*
 * Turns the text of an administration command into an AdminCommand, driven by one table that gives
 * each command's name, kind and accepted arguments. parseAdminCommand wraps parse, which pulls
 * tokens from a JsonScanner in reading order, finds the rule for the command name and passes each
 * argument's value to readArgument to be stored. Numbers, whether written as JSON numbers, as
 * strings or as the bytes of a text, go through parseUnsignedArgument, which works on decimal
 * digits instead of floating point, so 64-bit values stay exact. No command is returned until its
 * required arguments are present and the text has ended.
 */
#include "server/admin/admin_command.h"

#include <openssl/crypto.h>

#include <array>
#include <limits>
#include <new>
#include <vector>

#include "base/ascii_digit.h"
#include "base/json_scanner.h"

namespace korvane::server::admin {

namespace {

// Selects both the AdminCommand member an argument fills and the form its value must have;
// readArgument switches on it.
enum class Field : std::uint8_t {
  kDbName,
  kUsername,
  kPassword,
  kCapabilities,
  kElementType,
  kLabel,
  kPropertyKey,
  kAllowBackfill,
  kMapSize,
  kFile,
  kImportType,
  kEntityType,
  kDelimiter,
  kBatchSize,
};

// Decides what leaving an argument out, or giving it as null, means. A null map_size leaves
// mapSize empty, while a null allow_backfill is refused with UnexpectedToken.
enum class Presence : std::uint8_t {
  kRequired,
  kOptional,   // null or missing: absent
  kDefaulted,  // missing: its default; null is not a value of it
};

struct Argument {
  std::string_view name;
  Field field;
  Presence presence = Presence::kRequired;
};

// An argument's position in the list is also its slot in the seen array of parse.
struct CommandRule {
  std::string_view name;
  AdminCommandKind kind;
  std::vector<Argument> arguments;
};

constexpr Argument kDbName{"db_name", Field::kDbName};

// The rows must stay in the order of AdminCommandKind's values, because adminCommandName uses the
// kind as an index. The table is built on the first call and lives until the program ends, so
// references and names taken from it stay valid.
const std::array<CommandRule, 14>& commandRules() {
  static const std::array<CommandRule, 14> rules = {{
      {"add_database",
       AdminCommandKind::kAddDatabase,
       {kDbName, {"map_size", Field::kMapSize, Presence::kOptional}}},
      {"delete_database", AdminCommandKind::kDeleteDatabase, {kDbName}},
      {"add_user",
       AdminCommandKind::kAddUser,
       {kDbName,
        {"username", Field::kUsername},
        {"password", Field::kPassword},
        {"capabilities", Field::kCapabilities}}},
      {"delete_user", AdminCommandKind::kDeleteUser, {kDbName, {"username", Field::kUsername}}},
      {"add_index",
       AdminCommandKind::kAddIndex,
       {kDbName,
        {"label", Field::kLabel},
        {"element_type", Field::kElementType},
        {"property_key", Field::kPropertyKey},
        {"allow_backfill", Field::kAllowBackfill, Presence::kDefaulted}}},
      {"delete_index",
       AdminCommandKind::kDeleteIndex,
       {kDbName,
        {"label", Field::kLabel},
        {"element_type", Field::kElementType},
        {"property_key", Field::kPropertyKey}}},
      {"list_databases", AdminCommandKind::kListDatabases, {}},
      {"list_users", AdminCommandKind::kListUsers, {kDbName}},
      {"list_labels", AdminCommandKind::kListLabels, {kDbName}},
      {"list_vertex_labels", AdminCommandKind::kListVertexLabels, {kDbName}},
      {"list_indexes", AdminCommandKind::kListIndexes, {kDbName}},
      {"export_file", AdminCommandKind::kExportFile, {kDbName, {"file", Field::kFile}}},
      {"import_ndjson", AdminCommandKind::kImportNdjson, {kDbName, {"file", Field::kFile}}},
      {"import_file",
       AdminCommandKind::kImportFile,
       {kDbName,
        {"import_type", Field::kImportType},
        {"file", Field::kFile},
        {"label", Field::kLabel, Presence::kOptional},
        {"entity_type", Field::kEntityType, Presence::kOptional},
        {"delimiter", Field::kDelimiter, Presence::kOptional},
        {"batch_size", Field::kBatchSize, Presence::kOptional}}},
  }};
  return rules;
}

// A number in JSON syntax, cut into its parts.
struct DecimalParts {
  bool negative = false;
  // Both parts are views into the text given to splitDecimal and must not outlive it.
  std::string_view integer;
  std::string_view fraction;
  std::int64_t exponent = 0;  // clamped far beyond any value that can matter
};

// Checks the whole text against JSON's number syntax and returns nullopt on any departure from it,
// so an empty text, "+1", ".5", "1." and " 1" are all refused. "-12.50e3" gives negative, integer
// "12", fraction "50" and exponent 3.
std::optional<DecimalParts> splitDecimal(std::string_view text) {
  DecimalParts parts;
  std::size_t i = 0;
  auto digitsFrom = [&](std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && isAsciiDigit(text[end])) ++end;
    return end;
  };
  if (i < text.size() && text[i] == '-') {
    parts.negative = true;
    ++i;
  }
  std::size_t end = digitsFrom(i);
  // The first test also covers the end of the text, so text[i] is read only when a digit is there.
  // A leading zero may only stand alone: "0" and "0.5" pass, "007" does not.
  if (end == i || (text[i] == '0' && end - i > 1)) return std::nullopt;
  parts.integer = text.substr(i, end - i);
  i = end;
  if (i < text.size() && text[i] == '.') {
    end = digitsFrom(++i);
    if (end == i) return std::nullopt;
    parts.fraction = text.substr(i, end - i);
    i = end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    end = digitsFrom(i);
    if (end == i) return std::nullopt;
    for (; i < end; ++i) {
      // Digits past the clamp are still consumed but no longer counted, so the exponent stays
      // below 10^10 however long it is written and cannot overflow.
      if (parts.exponent < 1'000'000'000) parts.exponent = parts.exponent * 10 + (text[i] - '0');
    }
    if (negativeExponent) parts.exponent = -parts.exponent;
  }
  // Anything left over, such as the "x" in "12x", makes the text no number.
  if (i != text.size()) return std::nullopt;
  return parts;
}

// Reads the next value of `scanner` in the form of a text argument.
Result<std::string> readText(JsonScanner& scanner, JsonToken token) {
  // `token` is the value's first token, already taken from the scanner; only the array form reads
  // further.
  if (token.kind == JsonTokenKind::kString) return std::move(token.text);
  if (token.kind != JsonTokenKind::kArrayBegin) return fail(Error::UnexpectedToken);
  std::string bytes;
  for (;;) {
    auto item = scanner.next();
    if (!item) return fail(item.error());
    if (item->kind == JsonTokenKind::kArrayEnd) return bytes;
    if (item->kind != JsonTokenKind::kNumber && item->kind != JsonTokenKind::kString) {
      return fail(Error::UnexpectedToken);
    }
    // An item may also be a string holding a number, so [104,"105"] reads as "hi". 256 fails with
    // Overflow and 1.5 with InvalidNumber.
    auto byte = parseUnsignedArgument(item->text, 255);
    if (!byte) return fail(byte.error());
    bytes.push_back(static_cast<char>(*byte));
  }
}

Result<std::uint64_t> readUnsigned(const JsonToken& token, std::uint64_t max) {
  if (token.kind != JsonTokenKind::kNumber && token.kind != JsonTokenKind::kString) {
    return fail(Error::UnexpectedToken);
  }
  return parseUnsignedArgument(token.text, max);
}

// Reads one argument's value, whose name parse has just consumed, and stores it in `command`. An
// error may leave the scanner in the middle of the value, which is harmless because parse then
// gives up.
Result<void> readArgument(JsonScanner& scanner, const Argument& argument, AdminCommand& command) {
  auto token = scanner.next();
  if (!token) return fail(token.error());
  // Only an optional argument may be null; for the others the null goes on to the switch, where no
  // form accepts it. The argument still counts as given, so repeating it is a duplicate.
  if (token->kind == JsonTokenKind::kNull && argument.presence == Presence::kOptional) return {};

  // Moves the token's text out, so it may run once per call; the switch takes a single case, which
  // ensures that.
  auto text = [&](std::string& into) -> Result<void> {
    auto value = readText(scanner, std::move(*token));
    if (!value) return fail(value.error());
    into = std::move(*value);
    return {};
  };
  auto optionalText = [&](std::optional<std::string>& into) -> Result<void> {
    auto value = readText(scanner, std::move(*token));
    if (!value) return fail(value.error());
    into = std::move(*value);
    return {};
  };
  auto unsignedValue = [&](std::optional<std::uint64_t>& into, std::uint64_t max) -> Result<void> {
    auto value = readUnsigned(*token, max);
    if (!value) return fail(value.error());
    into = *value;
    return {};
  };

  switch (argument.field) {
    case Field::kDbName: return text(command.dbName);
    case Field::kUsername: return text(command.username);
    case Field::kPassword: return text(command.password);
    case Field::kElementType: return text(command.elementType);
    case Field::kPropertyKey: return text(command.propertyKey);
    case Field::kFile: return text(command.file);
    case Field::kImportType: return text(command.importType);
    case Field::kLabel: return optionalText(command.label);
    case Field::kEntityType: return optionalText(command.entityType);
    case Field::kDelimiter: return optionalText(command.delimiter);
    case Field::kMapSize:
      return unsignedValue(command.mapSize, std::numeric_limits<std::uint64_t>::max());
    case Field::kBatchSize:
      return unsignedValue(command.batchSize, std::numeric_limits<std::uint64_t>::max());
    case Field::kCapabilities: {
      // The limit passed here is what makes the narrowing cast below lossless: 4294967295 is
      // accepted, 4294967296 is Overflow.
      auto value = readUnsigned(*token, std::numeric_limits<std::uint32_t>::max());
      if (!value) return fail(value.error());
      command.capabilities = static_cast<std::uint32_t>(*value);
      return {};
    }
    case Field::kAllowBackfill:
      if (token->kind == JsonTokenKind::kTrue) {
        command.allowBackfill = true;
      } else if (token->kind == JsonTokenKind::kFalse) {
        command.allowBackfill = false;
      } else {
        return fail(Error::UnexpectedToken);
      }
      return {};
  }
  // Reached only with a value outside the enumerators, as the switch returns for each of them.
  return fail(Error::Unexpected);
}

// Checks while it reads, so the error returned is that of the first fault in the text; only
// missing arguments have to wait for the closing brace.
Result<AdminCommand> parse(std::string_view text) {
  // The command, its arguments and a text written as bytes are three levels; a fourth
  // is read as a token so that it is refused as one (UnexpectedToken).
  JsonScanner scanner(text, 4);
  auto expect = [&](JsonTokenKind kind) -> Result<JsonToken> {
    auto token = scanner.next();
    if (!token) return fail(token.error());
    if (token->kind != kind) return fail(Error::UnexpectedToken);
    return token;
  };

  KORVANE_TRY_VOID(expect(JsonTokenKind::kObjectBegin));
  auto name = expect(JsonTokenKind::kKey);
  if (!name) return fail(name.error());
  const CommandRule* rule = nullptr;
  for (const CommandRule& candidate : commandRules()) {
    if (candidate.name == name->text) rule = &candidate;
  }
  if (rule == nullptr) return fail(Error::UnknownField);
  KORVANE_TRY_VOID(expect(JsonTokenKind::kObjectBegin));

  AdminCommand command;
  command.kind = rule->kind;
  // One flag per position in rule->arguments. The longest list, import_file's, has seven entries;
  // a rule with more than eight needs a larger array.
  std::array<bool, 8> seen{};
  for (;;) {
    auto token = scanner.next();
    if (!token) return fail(token.error());
    if (token->kind == JsonTokenKind::kObjectEnd) break;
    // Inside an object the scanner yields only member names and the closing brace.
    std::size_t index = 0;
    const Argument* argument = nullptr;
    for (const Argument& candidate : rule->arguments) {
      if (candidate.name == token->text) {
        argument = &candidate;
        break;
      }
      ++index;
    }
    // Only this command's own arguments count: map_size is known to add_database but is an
    // UnknownField in delete_database.
    if (argument == nullptr) return fail(Error::UnknownField);
    if (seen[index]) return fail(Error::DuplicateField);
    seen[index] = true;
    KORVANE_TRY_VOID(readArgument(scanner, *argument, command));
  }
  std::size_t index = 0;
  for (const Argument& argument : rule->arguments) {
    // Optional and defaulted arguments may be missing; their members then keep the values
    // AdminCommand starts with.
    if (argument.presence == Presence::kRequired && !seen[index]) {
      return fail(Error::MissingField);
    }
    ++index;
  }

  // The argument object is closed by now, so a second command member shows up here as a key and is
  // refused.
  KORVANE_TRY_VOID(expect(JsonTokenKind::kObjectEnd));
  KORVANE_TRY_VOID(expect(JsonTokenKind::kEnd));
  return command;
}

}  // namespace

std::string_view adminCommandName(AdminCommandKind kind) {
  // `kind` must be one of the enumerators, as the index is not checked.
  return commandRules()[static_cast<std::size_t>(kind)].name;
}

AdminCommand::~AdminCommand() {
  // A plain memset on a string about to be destroyed may be optimized away; OPENSSL_cleanse is
  // not.
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

// Rewrites the number as an integer without trailing zeros times a power of ten, then builds the
// value from that. "2.50e1" gives digits "250" and scale 1 - 2 = -1; dropping the zero leaves "25"
// and scale 0, so 25.
Result<std::uint64_t> parseUnsignedArgument(std::string_view text, std::uint64_t max) {
  auto parts = splitDecimal(text);
  if (!parts) return fail(Error::InvalidCharacter);

  // The significant digits and the power of ten they are scaled by.
  std::string digits;
  digits.reserve(parts->integer.size() + parts->fraction.size());
  digits.append(parts->integer);
  digits.append(parts->fraction);
  std::int64_t scale = parts->exponent - static_cast<std::int64_t>(parts->fraction.size());
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return std::uint64_t{0};  // zero, whatever its sign
  digits.erase(0, first);
  // Stops at the latest on the first digit, which is not zero once the leading zeros are gone.
  while (digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  // A negative scale now means a real fraction: "1.5" is "15" with scale -1. Because this comes
  // before the sign test, "-1.5" is InvalidNumber and "-2" is Overflow.
  if (scale < 0) return fail(Error::InvalidNumber);
  if (parts->negative) return fail(Error::Overflow);
  // 2^64 has 20 digits: anything longer cannot fit.
  if (static_cast<std::int64_t>(digits.size()) + scale > 20) return fail(Error::Overflow);

  std::uint64_t value = 0;
  auto accumulate = [&](unsigned digit) -> bool {
    // Tests before multiplying, since unsigned arithmetic would wrap silently. The length check
    // alone lets 20-digit numbers above 2^64 - 1 through to here.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    return true;
  };
  for (char c : digits) {
    if (!accumulate(static_cast<unsigned>(c - '0'))) return fail(Error::Overflow);
  }
  // Appends the zeros of the scale, so "1e3" becomes 1000. The length check above keeps this loop
  // under 20 rounds even for a huge exponent.
  for (std::int64_t i = 0; i < scale; ++i) {
    if (!accumulate(0)) return fail(Error::Overflow);
  }
  if (value > max) return fail(Error::Overflow);
  return value;
}

Result<AdminCommand> parseAdminCommand(std::string_view text) {
  // Strings, and the command table on its first use, are allocated while parsing; running out of
  // memory becomes an ordinary error here instead of an exception for the caller.
  try {
    return parse(text);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::server::admin
