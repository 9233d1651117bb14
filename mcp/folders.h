#pragma once
// Paths from the settings file and the command line: the home folder shorthand and
// the folders the document tools may read.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/environment.h"

namespace korvane::mcp {

// The home folder: HOME, else USERPROFILE; none when neither is set.
std::optional<std::string_view> homeFolder(const Environment& env);

// "~/" (or "~\") and the rest becomes the home folder joined with the rest; anything
// else, a lone "~" included, or no home folder, leaves the path as it is.
std::string expandHome(std::string_view path, const Environment& env);

// The canonical absolute form of a folder, or for a light folder "light\t" and that
// form. Logs "error(mcp): --rag-folder <path>: error.<Name>" when the path does not
// resolve and "error(mcp): --rag-folder <path>: not a folder" when it is no folder
// that can be opened, and fails with InvalidArgs either way.
Result<std::string> canonicalFolder(std::string_view path, bool light);

}  // namespace korvane::mcp
