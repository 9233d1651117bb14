#pragma once
// Collects the log lines written while it lives, formatted in the current style.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "support/eventually.h"

namespace korvane::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Style style = log::Style::kBracket,
                      log::Level level = log::Level::kDebug);
  ~LogCapture();

  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;
  // Whether a line holding `fragment` is written within `within`: for lines another
  // thread writes after the test has seen the effect they report. The default only
  // keeps a broken build from hanging.
  bool waitFor(std::string_view fragment, std::chrono::milliseconds within = kHangGuard) const;
  std::size_t count(std::string_view fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  log::Style oldStyle_;
  log::Level oldLevel_;
};

}  // namespace korvane::testing
