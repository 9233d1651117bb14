/*
 * Maps verbosity texts to a LogMode and a LogMode to the process-wide log level, with names for
 * both used in the log lines.
 */
#include "server/settings/settings_log.h"

#include "base/log.h"

namespace korvane::server::settings {
namespace {

// Only the first argument is folded to lower case, so the second must already be lower case. Equal
// lengths, checked first, keep the index inside both.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

std::string_view levelName(log::Level level) {
  switch (level) {
    case log::Level::kError: return "err";
    case log::Level::kWarning: return "warn";
    case log::Level::kInfo: return "info";
    case log::Level::kDebug: return "debug";
  }
  return "info";
}

}  // namespace

LogMode parseLogMode(std::string_view text) {
  if (equalsIgnoringAsciiCase(text, "trace")) return LogMode::kTrace;
  if (equalsIgnoringAsciiCase(text, "debug")) return LogMode::kDebug;
  return LogMode::kInfo;
}

std::string_view logModeName(LogMode mode) {
  switch (mode) {
    case LogMode::kInfo: return "INFO";
    case LogMode::kDebug: return "DEBUG";
    case LogMode::kTrace: return "TRACE";
  }
  return "INFO";
}

void applyLogMode(LogMode mode) {
  // Logged before the switch, so this line still falls under the previous level.
  log::info("main", "log level: .", logModeName(mode));
  // Debug and trace share one level; they differ only in the mode name logged above.
  const log::Level level = mode == LogMode::kInfo ? log::Level::kInfo : log::Level::kDebug;
  log::setLevel(level);
  log::info("main", "set log level: .", levelName(level));
  if (level == log::Level::kDebug) log::debug("main", "Debug is set.");
}

}  // namespace korvane::server::settings
