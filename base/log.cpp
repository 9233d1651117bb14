#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace korvane::log {
namespace {

std::atomic<Style> gStyle{Style::kPlain};
std::atomic<Level> gLevel{Level::kInfo};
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

}  // namespace

void setStyle(Style style) { gStyle.store(style); }
Style style() { return gStyle.load(); }
void setLevel(Level level) { gLevel.store(level); }
Level level() { return gLevel.load(); }
bool enabled(Level level) { return level == Level::kError || level <= gLevel.load(); }

std::string formatLine(Level level, std::string_view scope, std::string_view message) {
  Style s = gStyle.load();
  std::string line;
  line.reserve(message.size() + scope.size() + 16);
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
  line += message;
  return line;
}

void write(Level level, std::string_view scope, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = formatLine(level, scope, message);
  std::lock_guard lock(gSinkMutex);
  if (gSink) {
    gSink(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void setSink(Sink sink) {
  std::lock_guard lock(gSinkMutex);
  gSink = std::move(sink);
}

}  // namespace korvane::log
