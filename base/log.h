#pragma once
// Log lines on standard error: one line per message, with a level and a scope.
//
// Two line styles exist. The server writes "[info] (registry): text" and uses the
// scope word "default" for unscoped lines; the other programs write
// "info(mcp): text" and only "info: text" for unscoped lines. A program picks its
// style once at start-up. An empty scope means an unscoped line.

#include <cstddef>
#include <functional>
#include <new>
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

// A line that finds no memory is dropped, never the caller's work: logging happens in
// destructors and on error paths, where an exception would end the program. The drop
// writes one fixed line to standard error.
void dropLine() noexcept;

// Marks this thread as writing a log line while it lives. A line that finds no memory
// is dropped and changes nothing else the program does, so the tests that make
// allocations fail on purpose leave the allocations of a line alone.
class LineInProgress {
 public:
  LineInProgress() noexcept;
  ~LineInProgress();
  LineInProgress(const LineInProgress&) = delete;
  LineInProgress& operator=(const LineInProgress&) = delete;
};
bool writingLine() noexcept;

template <class... Args>
void emit(Level level, std::string_view scope, const Args&... args) noexcept {
  const LineInProgress inProgress;
  try {
    write(level, scope, strCat(args...));
  } catch (const std::bad_alloc&) {
    dropLine();
  }
}

template <class... Args>
void error(std::string_view scope, const Args&... args) noexcept {
  emit(Level::kError, scope, args...);
}
template <class... Args>
void warn(std::string_view scope, const Args&... args) noexcept {
  if (enabled(Level::kWarning)) emit(Level::kWarning, scope, args...);
}
template <class... Args>
void info(std::string_view scope, const Args&... args) noexcept {
  if (enabled(Level::kInfo)) emit(Level::kInfo, scope, args...);
}
template <class... Args>
void debug(std::string_view scope, const Args&... args) noexcept {
  if (enabled(Level::kDebug)) emit(Level::kDebug, scope, args...);
}

}  // namespace korvane::log
