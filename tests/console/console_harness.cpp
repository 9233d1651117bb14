/*
 * Runs consoleMain inside the test process, filling a ConsoleEnvironment with callbacks over the
 * harness's own state: a map of variables, a shared EditorRecord and a queue of secrets. A test
 * sets these up, then calls run, which returns the status and both output texts. That state
 * outlives a run, so unread lines, unused secrets and recorded prompts carry over into the next
 * one.
 */
#include "tests/console/console_harness.h"

#include <fstream>

#include "console/console_main.h"

namespace korvane::console::testing {
namespace {

class ScriptedEditor final : public LineEditor {
 public:
  explicit ScriptedEditor(std::shared_ptr<EditorRecord> record) : record_(std::move(record)) {}

  void setHistoryFile(const std::string& path, int maxEntries) override {
    record_->historyFile = path;
    record_->historyMax = maxEntries;
  }
  std::optional<std::string> readLine(const std::string& prompt) override {
    // Recorded even when no line is left, so there can be one more prompt than lines read.
    record_->prompts.push_back(prompt);
    if (record_->lines.empty()) return std::nullopt;
    std::string line = record_->lines.front();
    record_->lines.pop_front();
    return line;
  }
  void addHistory(std::string_view entry) override { record_->history.emplace_back(entry); }

 private:
  std::shared_ptr<EditorRecord> record_;
};

}  // namespace

ConsoleHarness::ConsoleHarness() { env_["HOME"] = home_.str(); }

void ConsoleHarness::setEnv(const std::string& name, std::optional<std::string> value) {
  // A nullopt is stored as an entry, which the lookup in run returns just as it does for an
  // unknown name.
  env_[name] = std::move(value);
}

void ConsoleHarness::writeProfiles(const std::string& text) {
  std::filesystem::create_directories(home_.path() / ".korvane");
  std::ofstream(home_.path() / ".korvane" / "console.yaml", std::ios::binary) << text;
}

ConsoleRun ConsoleHarness::run(const std::vector<std::string>& args) {
  ConsoleEnvironment env;
  env.getEnv = [this](std::string_view name) -> std::optional<std::string> {
    auto found = env_.find(std::string(name));
    if (found == env_.end()) return std::nullopt;
    return found->second;
  };
  auto record = editor_;
  env.makeLineEditor = [record] { return std::make_unique<ScriptedEditor>(record); };
  env.readSecret = [this](std::string_view prompt) -> std::optional<std::string> {
    secretPrompts_.emplace_back(prompt);
    if (secrets_.empty()) return std::nullopt;
    std::string secret = std::move(secrets_.front());
    secrets_.pop_front();
    return secret;
  };
  cli::StringIo io;
  io.terminal = terminal_;
  ConsoleRun run;
  run.status = consoleMain(io, args, env);
  run.out = io.out;
  run.err = io.err;
  return run;
}

}  // namespace korvane::console::testing
