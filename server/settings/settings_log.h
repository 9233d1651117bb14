#pragma once
// The server's verbosity setting and the switch of the process-wide log level.

#include <cstdint>
#include <string_view>

namespace korvane::server::settings {

// The verbosity asked for. INFO prints errors, warnings and info lines; DEBUG and
// TRACE add debug lines. Nothing lowers the level below info.
enum class LogMode : std::uint8_t { kInfo = 0, kDebug = 1, kTrace = 2 };

// "trace" or "debug" in any case (exactly five characters) give TRACE or DEBUG;
// every other text gives INFO.
LogMode parseLogMode(std::string_view text);

// "INFO", "DEBUG" or "TRACE".
std::string_view logModeName(LogMode mode);

// Logs "log level: .<MODE>", sets the process-wide level (info, or debug for DEBUG
// and TRACE) and logs "set log level: .<level>" and, under debug, "Debug is set.",
// all in scope "main".
void applyLogMode(LogMode mode);

}  // namespace korvane::server::settings
