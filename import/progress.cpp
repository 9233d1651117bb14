/*
 * Times a load and logs its progress at a limited rate. begin sets the clock and the size that
 * later updates are measured against, so it has to come before the first update of each input.
 * Estimates assume that the rest of the input runs at the average speed so far.
 */
#include "import/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "import/summary.h"

namespace korvane::import {

ProgressMeter::ProgressMeter(std::string scope, std::int64_t intervalNs)
    : scope_(std::move(scope)), intervalNs_(intervalNs) {}

void ProgressMeter::begin(std::string_view name, std::uint64_t totalBytes) {
  name_ = name;
  totalBytes_ = totalBytes;
  // Starting both at now holds the first line back for a full interval.
  startNs_ = lastNs_ = monotonicNanos();
  calls_ = 0;
}

// With a positive interval only each 1024th call reads the clock; with 0 every call prints.
void ProgressMeter::update(std::uint64_t records, std::uint64_t bytesDone) {
  // Reading the clock for every record would cost more than the record itself.
  if (intervalNs_ > 0 && (++calls_ & 1023) != 0) return;
  const std::int64_t now = monotonicNanos();
  if (now - lastNs_ < intervalNs_) return;
  lastNs_ = now;
  const double seconds = static_cast<double>(now - startNs_) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(records) / seconds : 0;
  std::string line = strCat("  ", name_, ": ");
  if (totalBytes_ > 0) {
    // The cap keeps the time left from going negative when more bytes are reported than the total.
    const double share = std::min(1.0, static_cast<double>(bytesDone) / totalBytes_);
    line += strCat(formatFixed(share * 100, 1), "%, ");
    line += strCat(records, " records, ", formatFixed(rate, 0), " rec/s");
    if (share > 0 && seconds > 0) {
      // 30 seconds for a share of 0.25 gives 30 / 0.25 - 30, so "1m30s" left.
      line += strCat(", about ", formatDuration(seconds / share - seconds), " left");
    }
  } else {
    line += strCat(records, " records, ", formatFixed(rate, 0), " rec/s");
  }
  ++linesPrinted_;
  log::info(scope_, line);
}

std::string formatDuration(double seconds) {
  // The negated comparison catches NaN as well as negative values.
  if (!(seconds >= 0) || std::isinf(seconds)) return "?";
  // Rounding comes before the unit is chosen, so 59.6 prints as "1m00s" and not "60s".
  const auto total = static_cast<std::uint64_t>(std::llround(seconds));
  char buffer[32];
  if (total < 60) {
    std::snprintf(buffer, sizeof buffer, "%llus", static_cast<unsigned long long>(total));
  } else if (total < 3600) {
    std::snprintf(buffer, sizeof buffer, "%llum%02llus",
                  static_cast<unsigned long long>(total / 60),
                  static_cast<unsigned long long>(total % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lluh%02llum",
                  static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60));
  }
  return buffer;
}

}  // namespace korvane::import
