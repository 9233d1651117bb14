#pragma once
// The JSON settings file of korvanedb-mcp (--config): one object of at most
// 1,048,576 bytes whose keys, taken in the order written, set fields of McpSettings.

#include <string_view>

#include "base/error.h"
#include "mcp/environment.h"
#include "mcp/settings.h"

namespace korvane::mcp {

inline constexpr std::size_t kSettingsFileLimit = 1'048'576;

// Reads the file at `path` ("~/" expanded) into `settings` and canonicalises its
// folders. Each failure logs its lines and ends in InvalidArgs:
// "error(mcp): --config <path>: <Name>" for a file that cannot be read
// (CannotReadConfigFile), is no JSON (ConfigIsNotValidJson, a key given twice
// included), is no object (ConfigMustBeAJsonObject) or has a bad or unknown key;
// folders log their own lines. On success logs "info(mcp): settings from <path>".
Result<void> readSettingsFile(std::string_view path, const Environment& env, McpSettings& settings,
                              bool& portSet);

}  // namespace korvane::mcp
