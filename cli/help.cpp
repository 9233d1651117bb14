/*
 * Builds the help texts, usage errors and version line of a command-line program, and finds the
 * nearest known name for a mistyped one. The help printers append to a string the caller owns, and
 * both command and program help take their flag table from printFlags. Command help goes to
 * standard output and usage errors to standard error. Suggestions rank candidates by edit distance
 * and drop a best match that is still too far away.
 */
#include "cli/help.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/str_cat.h"

namespace korvane::cli {
namespace {

constexpr std::size_t kUsageErrorBufferSize = 1024;
constexpr std::size_t kVersionBufferSize = 128;
constexpr std::size_t kMaxSuggestionLength = 64;
constexpr std::uint64_t kTooLongScore = 99;
constexpr std::size_t kCommandColumn = 17;

// Width of a flag's left part, exactly as printFlags writes it; the two must change together or
// the help column goes crooked. A flag "port" with letter p and value name "n" gives 2 + 4 + 4 + 3
// + 1 = 14, the length of "-p, --port <n>".
std::size_t leftWidth(const FlagShape& flag) {
  std::size_t width = 2 + flag.name.size();
  if (flag.short_letter) width += 4;
  if (flag.value_name) width += 3 + flag.value_name->size();
  return width;
}

void appendSpaces(std::string& out, std::size_t n) { out.append(n, ' '); }

// Levenshtein distance: the fewest single-byte insertions, deletions and replacements that turn
// one name into the other, so "stat" and "start" are 1 apart. Case counts as a difference.
std::uint64_t editDistance(std::string_view candidate, std::string_view typed) {
  // One row of typed.size() + 1 cells, updated once per byte of the candidate.
  std::vector<std::uint64_t> row(typed.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 0; i < candidate.size(); ++i) {
    // The cell up and to the left is about to be overwritten in the single row, so its old value
    // is carried along in `diagonal`.
    std::uint64_t diagonal = row[0];
    row[0] = i + 1;
    for (std::size_t j = 1; j < row.size(); ++j) {
      std::uint64_t above = row[j];
      std::uint64_t cost = candidate[i] == typed[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row.back();
}

}  // namespace

void printFlags(std::string& out, const CommandShape& shape) {
  std::size_t column = 10;             // "-h, --help"
  if (shape.has_version) column = 13;  // "-v, --version"
  // The column is at least as wide as every left part, which keeps the unsigned subtractions below
  // from wrapping around.
  for (const auto& flag : shape.flags) column = std::max(column, leftWidth(flag));

  out += "Flags:\n";
  for (const auto& flag : shape.flags) {
    out += "  ";
    if (flag.short_letter) {
      out += '-';
      out += *flag.short_letter;
      out += ", ";
    }
    out += "--";
    out += flag.name;
    if (flag.value_name) out += strCat(" <", *flag.value_name, ">");
    appendSpaces(out, column - leftWidth(flag) + 2);
    out += flag.help;
    if (flag.required) out += " (required)";
    out += '\n';
  }
  if (shape.has_version) {
    out += "  -v, --version";
    appendSpaces(out, column - 13 + 2);
    out += "Print the version\n";
  }
  out += "  -h, --help";
  // "-h, --help" is 10 wide, so this is column - 10 + 2, the same two-space gap as the other rows.
  appendSpaces(out, column - 8);
  out += "Show this help\n";
}

void printUsage(std::string& out, std::string_view program, const CommandShape& shape) {
  out += shape.description;
  out += "\n\n";
  out += "Usage: ";
  out += program;
  if (!shape.name.empty()) out += strCat(" ", shape.name);
  if (!shape.flags.empty()) out += " [flags]";
  for (const auto& arg : shape.arguments) {
    // Angle brackets mark a required argument and square brackets an optional one.
    out += arg.required ? strCat(" <", arg.name, ">") : strCat(" [", arg.name, "]");
  }
  if (shape.accepts_extra_arguments) out += " ...";
  out += '\n';
  if (!shape.arguments.empty()) {
    out += "\nArguments:\n";
    for (const auto& arg : shape.arguments) out += strCat("  <", arg.name, ">  ", arg.help, "\n");
  }
  out += '\n';
  printFlags(out, shape);
  if (!shape.examples.empty()) {
    out += "\nExamples:\n";
    for (auto example : shape.examples) out += strCat("  ", example, "\n");
  }
  if (!shape.environment.empty()) {
    out += "\nEnvironment:\n";
    for (const auto& env : shape.environment) {
      out += strCat("  ", env.name, "  ", env.description, "\n");
    }
  }
  if (!shape.footer.empty()) out += strCat("\n", shape.footer, "\n");
}

void printCommandHelp(Io& io, std::string_view program, const CommandShape& shape) {
  std::string text;
  try {
    printUsage(text, program, shape);
  } catch (const std::bad_alloc&) {
    return;  // nothing is printed; the caller still exits 0
  }
  io.writeOut(text);
}

void printProgramHelp(std::string& out, const ProgramHelp& help) {
  // `own_command` must point to a shape, since it is dereferenced without a test.
  const CommandShape& own = *help.own_command;
  out += strCat(help.title, "\n\n");
  out += strCat("Usage: ", help.program, " [flags]            ", own.description, "\n");
  out += strCat("       ", help.program, " <command> [flags]  Run a command (`", help.program,
                " help <command>` for its flags)\n");
  out += "\nCommands:\n";
  for (const auto& command : help.commands) {
    out += strCat("  ", command.name);
    // Descriptions start 17 bytes after the name's first byte: "serve" gets 12 spaces. Names of 15
    // bytes or more get two spaces and push their description to the right.
    appendSpaces(
        out, command.name.size() < kCommandColumn - 2 ? kCommandColumn - command.name.size() : 2);
    out += strCat(command.description, "\n");
  }
  out += '\n';
  printFlags(out, own);
}

void printUsageError(Io& io, std::string_view program, std::string_view command,
                     std::string_view message) {
  std::string text = strCat("error: ", message, "\nRun '", program);
  if (!command.empty()) text += strCat(" ", command);
  text += " --help' for usage.\n";
  // A message that makes the text longer than the limit is dropped whole instead of being cut.
  if (text.size() > kUsageErrorBufferSize) return;
  io.writeErr(text);
}

std::string formatVersionLine(std::optional<std::string_view> version) {
  std::string line = strCat(version.value_or("unknown"), "\n");
  // The newline counts towards the limit, so a version of up to 127 bytes is printed as given.
  if (line.size() > kVersionBufferSize) return "unknown\n";
  return line;
}

// The result is a view of the chosen candidate, so it lasts only as long as the text behind
// `candidates`.
std::optional<std::string_view> suggestClosestName(std::span<const std::string_view> candidates,
                                                   std::string_view typed) {
  if (candidates.empty()) return std::nullopt;
  std::size_t bestIndex = 0;
  std::uint64_t bestScore = kTooLongScore;
  if (typed.size() < kMaxSuggestionLength) {
    bestScore = UINT64_MAX;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // With `typed` under 64 bytes the threshold below is at most 63 / 3 = 21, so a candidate
      // scored 99 here cannot be suggested.
      std::uint64_t score = candidates[i].size() >= kMaxSuggestionLength
                                ? kTooLongScore
                                : editDistance(candidates[i], typed);
      // The strict comparison keeps the earliest candidate on a tie, which makes the order of the
      // list matter.
      if (score < bestScore) {
        bestScore = score;
        bestIndex = i;
      }
    }
  }
  // Longer words may contain more mistakes: up to 8 bytes allow a distance of 2, 9 bytes allow 3
  // and 12 bytes allow 4.
  std::uint64_t threshold = typed.size() / 3 >= 3 ? typed.size() / 3 : 2;
  if (bestScore > threshold) return std::nullopt;
  return candidates[bestIndex];
}

std::string reportUnknownCommand(std::span<const std::string_view> commands,
                                 std::string_view word) {
  if (auto suggestion = suggestClosestName(commands, word)) {
    return strCat("unknown command '", word, "' (did you mean '", *suggestion, "'?)");
  }
  return strCat("unknown command '", word, "'");
}

}  // namespace korvane::cli
