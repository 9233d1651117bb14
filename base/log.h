#pragma once
// Log lines on standard error: one line per message, with a level and a scope.
//
// Two line styles exist. The server writes "[info] (registry): text" and uses the
// scope word "default" for unscoped lines; the other programs write
// "info(mcp): text" and only "info: text" for unscoped lines. A program picks its
// style once at start-up. An empty scope means an unscoped line.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/str_cat.h"

namespace korvane::log {

enum class Level { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };
enum class Style { kBracket, kPlain };

void setStyle(Style style);
Style style();

// Lines above this level are dropped. Errors always print.
void setLevel(Level level);
Level level();
bool enabled(Level level);

// Formats one line without its newline, in the current style, the message escaped.
std::string formatLine(Level level, std::string_view scope, std::string_view message);

void write(Level level, std::string_view scope, std::string_view message);

// How much of a long text a line carries (a script, a request): its first 256 bytes
// (cut at a character boundary), "... (", its length and " bytes)". A text that fits
// is returned whole.
inline constexpr std::size_t kClipLength = 256;
std::string clip(std::string_view text, std::size_t limit = kClipLength);

// Replaces standard error as the destination (tests capture lines this way).
// An empty function restores standard error.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

template <class... Args>
void error(std::string_view scope, const Args&... args) {
  write(Level::kError, scope, strCat(args...));
}
template <class... Args>
void warn(std::string_view scope, const Args&... args) {
  if (enabled(Level::kWarning)) write(Level::kWarning, scope, strCat(args...));
}
template <class... Args>
void info(std::string_view scope, const Args&... args) {
  if (enabled(Level::kInfo)) write(Level::kInfo, scope, strCat(args...));
}
template <class... Args>
void debug(std::string_view scope, const Args&... args) {
  if (enabled(Level::kDebug)) write(Level::kDebug, scope, strCat(args...));
}

}  // namespace korvane::log
