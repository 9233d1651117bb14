/*
 * Turns a message into one line and hands it to the sink or to standard error. write() filters by
 * level, lets appendLine() build the text, then picks the destination: gHasSink is a first look
 * without the lock, and gSink, read under its mutex, decides. Style and level are atomics, so they
 * can change while other threads log. The per-thread counter at the end plays no part in this
 * path; it only answers writingLine().
 */
#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/text_escape.h"

namespace korvane::log {
namespace {

std::atomic<Style> gStyle{Style::kPlain};
std::atomic<Level> gLevel{Level::kInfo};
// Checked before the sink's lock, so lines bound for standard error take no lock.
std::atomic<bool> gHasSink{false};
std::mutex gSinkMutex;
Sink gSink;

std::string_view levelWord(Level level, Style style) {
  switch (level) {
    case Level::kError: return style == Style::kBracket ? "err" : "error";
    case Level::kWarning: return style == Style::kBracket ? "warn" : "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
  }
  return "info";
}

void appendLine(std::string& line, Level level, std::string_view scope, std::string_view message) {
  // Read once, so a concurrent setStyle() cannot mix two styles in one line.
  Style s = gStyle.load();
  // The longest frame, "[debug] (default): ", takes 19 bytes, so 24 also leaves room for the
  // newline.
  line.reserve(message.size() + scope.size() + 24);
  if (s == Style::kBracket) {
    line += '[';
    line += levelWord(level, s);
    line += "] (";
    line += scope.empty() ? std::string_view("default") : scope;
    line += "): ";
  } else {
    line += levelWord(level, s);
    if (!scope.empty()) {
      line += '(';
      line += scope;
      line += ')';
    }
    line += ": ";
  }
  appendEscapedText(line, message, EscapeMode::kOneLine);
}

void writeToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Nowhere to report a log that cannot be written.
    if (n <= 0) return;
    // A write may take only part of the bytes; the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void setStyle(Style style) { gStyle.store(style); }
Style style() { return gStyle.load(); }
void setLevel(Level level) { gLevel.store(level); }
Level level() { return gLevel.load(); }
bool enabled(Level level) { return level == Level::kError || level <= gLevel.load(); }

void write(Level level, std::string_view scope, std::string_view message) {
  if (!enabled(level)) return;
  std::string line;
  appendLine(line, level, scope, message);
  if (gHasSink.load(std::memory_order_acquire)) {
    std::lock_guard lock(gSinkMutex);
    // Checked again, since the sink may have been removed before the lock was taken.
    if (gSink) {
      // Runs with the mutex held, so a sink must not log or call setSink() itself.
      gSink(line);
      return;
    }
  }
  line += '\n';
  writeToStandardError(line);
}

std::string clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return strCat(utf8Prefix(text, limit), "... (", text.size(), " bytes)");
}

void dropLine() noexcept { writeToStandardError("log line dropped: out of memory\n"); }

namespace {
// A count rather than a flag, so the end of a nested line leaves the outer one marked.
thread_local int linesInProgress = 0;
}  // namespace

LineInProgress::LineInProgress() noexcept { ++linesInProgress; }
LineInProgress::~LineInProgress() { --linesInProgress; }
bool writingLine() noexcept { return linesInProgress > 0; }

void setSink(Sink sink) {
  std::lock_guard lock(gSinkMutex);
  gSink = std::move(sink);
  gHasSink.store(static_cast<bool>(gSink), std::memory_order_release);
}

}  // namespace korvane::log
