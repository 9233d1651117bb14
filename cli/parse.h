#pragma once
// The command-line parser every program shares.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/io.h"

namespace korvane::cli {

// The parsed command line, or the exit status the program must end with after the
// parser printed help or the version (0, standard output) or a usage error (2,
// standard error).
using ParseResult = std::expected<ParsedArgs, int>;

// Parses `args` (the words after the command word; for a program's own command, all
// words after the program path) against `shape`. `program` is the name help and
// errors print; `version` is what --version prints when the command has one.
//
// Order of checks: "--help"/"-h" anywhere before "--" wins over everything; then,
// word by word, unknown flags, missing or refused values and version requests; then
// required flags in table order; then the count of positional arguments.
ParseResult parseFlags(Io& io, std::string_view program, std::optional<std::string_view> version,
                       const CommandShape& shape, std::span<const std::string> args);

}  // namespace korvane::cli
