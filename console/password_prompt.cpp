#include "console/password_prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/io.h"

namespace korvane::console {

namespace {

constexpr std::size_t kMaxSecretBytes = 4096;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal mode to put back when a signal arrives mid-prompt. Only the prompt's
// own thread writes it, before the handlers are installed.
termios savedMode;

extern "C" void restoreAndRaise(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Echo off for as long as it lives; the old mode and signal handlers come back after.
class QuietTerminal {
 public:
  QuietTerminal() {
    if (::tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
    struct sigaction action{};
    action.sa_handler = restoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &action, &previous_[i]);
    }
    termios quiet = savedMode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ICANON | ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~QuietTerminal() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  bool active_ = false;
  struct sigaction previous_[std::size(kSignals)]{};
};

}  // namespace

std::optional<std::string> readSecretFromTerminal(std::string_view prompt) {
  cli::writeAllToFile(STDERR_FILENO, prompt);
  std::string line;
  bool ended = false;
  {
    QuietTerminal quiet;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = line.empty();
        break;
      }
      if (c == '\n') break;
      if (line.size() < kMaxSecretBytes) line.push_back(c);
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (ended) {
    cli::writeAllToFile(STDERR_FILENO, "\n");
    return std::nullopt;
  }
  return line;
}

}  // namespace korvane::console
