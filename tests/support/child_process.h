#pragma once
// A program running beside a test as a child process, what it writes collected as it
// comes, so a test can wait for a line. The child never outlives the test: the
// destructor kills one that is still running.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/program_runner.h"

namespace korvane::testing {

class ChildProcess {
 public:
  enum class Collect {
    kErrorOnly,       // standard error; standard output goes to /dev/null
    kOutputAndError,  // both, together
  };

  // Starts `program` with `args`. With `withInput` its standard input is a pipe the
  // test writes to; otherwise /dev/null.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const ProgramOptions& options, Collect collect, bool withInput);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes to the child's standard input (nothing without an input pipe).
  void write(std::string_view text);
  void closeInput();

  // Waits until `done(output so far)` holds or the child closed its output; the last
  // answer of `done`. `done` runs under the output's lock.
  bool waitUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout);
  // Waits until the output holds `fragment`; false when the time ran out first or
  // the child ended without writing it.
  bool waitForOutput(std::string_view fragment, std::chrono::milliseconds timeout = kHangGuard);
  std::string output() const;

  // The exit status once the child has ended, -1 when a signal ended it; nothing
  // while it still runs after `timeout`. Once it has ended, the last of its output
  // is taken in first (for up to 30 seconds).
  std::optional<int> waitExit(std::chrono::milliseconds timeout = kHangGuard);
  // Sends `number` to a child that has not ended.
  void signal(int number);
  // Ends the child at once (SIGKILL) and waits for it.
  void kill();
  pid_t pid() const { return pid_; }

 private:
  void collect(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
  bool outputClosed_ = false;
  std::thread reader_;
};

}  // namespace korvane::testing
