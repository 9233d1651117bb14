#pragma once
// Everything the command-line framework shows a user: command help, the flags
// section, a program's top-level help, usage errors with their hint line, the version
// line and the closest-name suggestion. The printers only write; the caller decides
// the exit status (0 after help or version, 2 after a usage error).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/io.h"

namespace korvane::cli {

// Exit statuses of the command-line programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Appends the command's whole help text to `out`.
void printUsage(std::string& out, std::string_view program, const CommandShape& shape);

// Appends the "Flags:" section, its columns computed from the table.
void printFlags(std::string& out, const CommandShape& shape);

// The command's help on standard output.
void printCommandHelp(Io& io, std::string_view program, const CommandShape& shape);

// One entry of a program's command list.
struct CommandEntry {
  std::string_view name;
  std::string_view description;
};

// A program's top-level help: the title, the two usage lines (the program's own
// command and "<command> [flags]"), the command list and the own command's flags.
struct ProgramHelp {
  std::string_view title;
  std::string_view program;
  const CommandShape* own_command = nullptr;
  std::span<const CommandEntry> commands;
};
void printProgramHelp(std::string& out, const ProgramHelp& help);

// "error: <message>" and the hint "Run '<program>[ <command>] --help' for usage." on
// standard error. A text longer than 1,024 bytes is not written at all.
void printUsageError(Io& io, std::string_view program, std::string_view command,
                     std::string_view message);

// The version line as printed ("unknown" without a version; "unknown" too when the
// line would not fit in 128 bytes).
std::string formatVersionLine(std::optional<std::string_view> version);

// The candidate nearest to `typed` by edit distance, if it is near enough: at most
// typed length / 3 when that is 3 or more, else 2. Ties go to the earlier candidate.
std::optional<std::string_view> suggestClosestName(std::span<const std::string_view> candidates,
                                                   std::string_view typed);

// "unknown command '<word>'" with " (did you mean '<name>'?)" when a command is near.
std::string reportUnknownCommand(std::span<const std::string_view> commands, std::string_view word);

}  // namespace korvane::cli
