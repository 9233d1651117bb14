#pragma once
// The process environment as a map, and the ".env" file that fills in names the
// process lacks.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::server::settings {

// Environment variables by name. Names compare exactly, as the environment does here.
using Environment = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kEnvFileMaxBytes = 65536;

// A copy of this process's environment.
Environment processEnvironment();

// Adds the KEY=VALUE lines of `text` to `environment`, keeping every name that is
// already there (so the process, or an earlier line, wins). Blank lines, lines
// starting with '#', lines without '=' and lines whose name is empty or holds a NUL
// are skipped. Name and value are trimmed of blanks; quotes and a trailing '#' stay
// part of the value.
void fillFromEnvText(std::string_view text, Environment& environment);

// The same for a file. A file that cannot be opened is skipped; one larger than
// kEnvFileMaxBytes is FileTooBig, and a failed read fails with its error.
Result<void> fillFromEnvFile(const std::filesystem::path& path, Environment& environment);

}  // namespace korvane::server::settings
