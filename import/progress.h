#pragma once
// Progress of a long load on a terminal: at most one line a second with the records
// so far, the rate and, where the size of the input is known, the share done and the
// time left. The import commands make one when standard error is a terminal; the
// readers' own progress and batch lines are printed either way.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::import {

class ProgressMeter {
 public:
  // Lines go out as info lines of `scope`; `intervalNs` is the least time between two.
  explicit ProgressMeter(std::string scope, std::int64_t intervalNs = 1'000'000'000);

  // Starts measuring an input of `totalBytes` (0: unknown) named `name`.
  void begin(std::string_view name, std::uint64_t totalBytes);
  // Reports where the load stands; prints when the interval has passed.
  void update(std::uint64_t records, std::uint64_t bytesDone);

  std::uint64_t linesPrinted() const { return linesPrinted_; }

 private:
  std::string scope_;
  std::string name_;
  std::int64_t intervalNs_;
  std::int64_t startNs_ = 0;
  std::int64_t lastNs_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t calls_ = 0;
  std::uint64_t linesPrinted_ = 0;
};

// Seconds as a short text: "42s", "3m07s", "2h05m".
std::string formatDuration(double seconds);

}  // namespace korvane::import
