#pragma once
// The command line of korvanedb-mcp: its flags, help text and version.

#include <string_view>

#include "cli/command.h"

namespace korvane::mcp {

inline constexpr std::string_view kProgramName = "korvanedb-mcp";
inline constexpr std::string_view kVersionText = "korvanedb-mcp 3.0.2";

// The program's one command: no command word, the flags of its help, no positional
// arguments, the old names --db-path and --db-name refused with their new names.
const cli::CommandShape& mcpCommand();

}  // namespace korvane::mcp
