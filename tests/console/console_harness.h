#pragma once
// Runs the console in-process as a user would, with a home folder of the test's own,
// scripted input lines in place of the terminal, and the output collected.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/io.h"
#include "console/console_environment.h"
#include "support/temp_dir.h"

namespace korvane::console::testing {

// What the scripted line editor saw and did, shared with the test.
struct EditorRecord {
  std::deque<std::string> lines;  // given out in order; then end of input
  std::vector<std::string> prompts;
  std::vector<std::string> history;
  std::string historyFile;
  int historyMax = 0;
};

struct ConsoleRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ConsoleHarness {
 public:
  ConsoleHarness();

  // Sets or removes an environment variable the console sees. HOME starts as the
  // test's own folder; nothing else is set.
  void setEnv(const std::string& name, std::optional<std::string> value);
  // Writes the profiles file under the test's home folder.
  void writeProfiles(const std::string& text);
  std::filesystem::path home() const { return home_.path(); }

  // Lines the loop will read, in order.
  std::shared_ptr<EditorRecord> editor() { return editor_; }

  // Standard input becomes a terminal at which each password prompt is answered with
  // the next of `secrets` (end of input once they are used up).
  void typeSecrets(std::vector<std::string> secrets) {
    terminal_ = true;
    secrets_ = std::deque<std::string>(secrets.begin(), secrets.end());
  }
  // The password prompts shown, in order.
  const std::vector<std::string>& secretPrompts() const { return secretPrompts_; }

  ConsoleRun run(const std::vector<std::string>& args);

 private:
  korvane::testing::TempDir home_;
  std::map<std::string, std::optional<std::string>> env_;
  std::shared_ptr<EditorRecord> editor_ = std::make_shared<EditorRecord>();
  bool terminal_ = false;
  std::deque<std::string> secrets_;
  std::vector<std::string> secretPrompts_;
};

}  // namespace korvane::console::testing
