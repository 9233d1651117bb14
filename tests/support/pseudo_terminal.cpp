#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/eventually.h"

namespace korvane::testing {

namespace {

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (the hang guard at most) until the terminal's local modes have none of `bits` set.
termios waitUntilCleared(int fd, tcflag_t bits) {
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  termios mode{};
  while (::tcgetattr(fd, &mode) == 0 && (mode.c_lflag & bits) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return mode;
}

}  // namespace

PseudoTerminal::PseudoTerminal(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& environment) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C.UTF-8"};
  env.insert(env.end(), environment.begin(), environment.end());
  auto argv = pointers(words);
  auto envp = pointers(env);
  winsize size{24, 200, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The terminal side, opened here only to look at its mode.
  slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
}

PseudoTerminal::~PseudoTerminal() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    waitStatus(pid_);
  }
  ::close(slave_);
  ::close(master_);
}

bool PseudoTerminal::waitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (seen_.find(text, from_) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(n));
  }
  from_ = seen_.find(text, from_) + text.size();
  return true;
}

void PseudoTerminal::type(const std::string& keys) {
  waitUntilCleared(slave_, ICANON);
  EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void PseudoTerminal::typeUnseen(const std::string& keys) {
  termios mode = waitUntilCleared(slave_, ECHO);
  EXPECT_EQ(mode.c_lflag & ECHO, 0u) << "the terminal still echoes";
  EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

bool PseudoTerminal::echoes() const {
  termios mode{};
  return ::tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

int PseudoTerminal::exitStatus() {
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    int status = 0;
    bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    pollfd fd{master_, POLLIN, 0};
    while (::poll(&fd, 1, ended ? 0 : 50) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    if (ended) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitStatus(pid_);
      status_ = -1;
      return status_;
    }
  }
}

}  // namespace korvane::testing
