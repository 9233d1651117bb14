#include "support/log_capture.h"

#include <thread>

namespace korvane::testing {

LogCapture::LogCapture(log::Style style, log::Level level)
    : oldStyle_(log::style()), oldLevel_(log::level()) {
  log::setStyle(style);
  log::setLevel(level);
  log::setSink([this](std::string_view line) {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  log::setSink({});
  log::setStyle(oldStyle_);
  log::setLevel(oldLevel_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

bool LogCapture::waitFor(std::string_view fragment, std::chrono::milliseconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!contains(fragment)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t LogCapture::count(std::string_view fragment) const {
  std::lock_guard guard(mutex_);
  std::size_t n = 0;
  for (const auto& line : lines_) {
    if (line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard guard(mutex_);
  lines_.clear();
}

}  // namespace korvane::testing
