#pragma once
// Tables that describe one command of a program, and the parsed command line.
//
// A program describes each of its commands with one constant `CommandShape`; the
// parser (cli/parse.h) reads the words after the command word against it, and the
// printers (cli/help.h) build the command's help from it. The tables are constants
// that live for the whole process, so texts in them are string views.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

struct FlagShape {
  std::string_view name{};  // without the leading dashes: "data-dir"
  // Present: the flag takes a value shown as <value_name>. An empty but present
  // name still marks a value flag.
  std::optional<std::string_view> value_name{};
  std::string_view help{};
  std::optional<char> short_letter{};  // typed as "-" + letter
  bool required = false;
};

struct ArgumentShape {
  std::string_view name{};
  std::string_view help{};
  bool required = false;
};

struct EnvironmentLine {
  std::string_view name{};
  std::string_view description{};
};

// A flag name that users may still type; answered with "<old> was renamed to <new>".
struct RetiredFlag {
  std::string_view old_name{};  // with its dashes, as typed: "--db-path", "-c"
  std::string_view new_name{};  // with its dashes
};

struct CommandShape {
  std::string_view name{};  // empty for the program's own command
  std::string_view description{};
  std::vector<FlagShape> flags{};          // help order; also breaks suggestion ties
  std::vector<ArgumentShape> arguments{};  // required ones first
  std::vector<std::string_view> examples{};
  std::vector<EnvironmentLine> environment{};
  std::vector<RetiredFlag> retired_flags{};
  std::string_view footer{};
  bool accepts_extra_arguments = false;
  bool has_version = false;
};

struct FlagValue {
  std::uint32_t flag = 0;              // index into shape->flags
  std::optional<std::string> value{};  // absent for a boolean flag
};

struct ParsedArgs {
  const CommandShape* shape = nullptr;
  std::vector<FlagValue> values{};         // one per occurrence, in command-line order
  std::vector<std::string> positionals{};  // in order, including everything after "--"
};

// Whether the flag (named without dashes) occurs at least once. Naming a flag the
// command lacks is a programming error and stops the process.
bool hasFlag(const ParsedArgs& args, std::string_view name);

// The value of the flag's last occurrence, or nothing when it does not occur. A
// boolean flag has no value: ask `hasFlag`. Unknown names stop the process.
std::optional<std::string_view> flagValue(const ParsedArgs& args, std::string_view name);

// Every value of a repeatable flag, in command-line order. Unknown names stop the process.
std::vector<std::string_view> flagValues(const ParsedArgs& args, std::string_view name);

}  // namespace korvane::cli
