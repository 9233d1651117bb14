#pragma once
// Set-up helpers the benchmark programs share. A benchmark cannot go on after a
// failed set-up step, so failures end the program.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvane::bench {

// Ends the program with "<who>: <what> failed" unless `ok`.
inline void checkOrExit(const std::string& who, bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", who.c_str(), what);
    std::exit(1);
  }
}

// A folder "korvane_bench_<name>_XXXXXX" under the temporary directory, removed
// with its contents when destroyed.
class Scratch {
 public:
  explicit Scratch(const std::string& name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("korvane_bench_" + name + "_XXXXXX")).string();
    checkOrExit(name + " bench", mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::bench
