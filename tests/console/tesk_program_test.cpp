// The built tesk program, run as a user runs it: a script from the command line, a
// loop fed from a pipe, and a loop typed into a terminal (a pseudo-terminal), with
// the history kept from one run to the next.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "tests/console/fake_peer.h"

namespace korvane::console::testing {
namespace {

using query::GremlinValue;

using korvane::testing::ProgramRun;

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

// Runs tesk with `args`, `input` on standard input, and HOME set to `home`.
ProgramRun runTesk(const std::vector<std::string>& args, const std::string& input,
                   const std::string& home) {
  return korvane::testing::runProgram(KORVANE_TESK_PATH, args,
                                      {.input = input, .environment = {"HOME=" + home}});
}

FakeTeskServer::Reply echoReply() {
  return [](const QueryFrame& frame) -> std::string {
    if (frame.script.starts_with("fail")) return errorFrame("UnexpectedToken") + endFrame();
    return resultFrame(GremlinValue::ofString(frame.script)) + endFrame();
  };
}

TEST(TeskProgramTest, ScriptFromTheCommandLine) {
  korvane::testing::TempDir home;
  FakeTeskServer server(echoReply());
  ProgramRun ok = runTesk({"--remote", server.target(), "g.V().count()"}, "", home.str());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "[0] \"g.V().count()\"\n");

  ProgramRun bad = runTesk({"--remote", server.target(), "fail"}, "", home.str());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "ERROR: UnexpectedToken\nerror(console): script execution failed: RemoteQueryFailed\n");

  ProgramRun usage = runTesk({"a", "b"}, "", home.str());
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "error: unexpected argument 'b'\nRun 'tesk --help' for usage.\n");
}

TEST(TeskProgramTest, LoopFedFromAPipe) {
  korvane::testing::TempDir home;
  FakeTeskServer server(echoReply());
  ProgramRun run = runTesk({"--remote", server.target()},
                           "g.V(\n).count()\n\\use mydb\nfail\n\\zz\ng.E()\n\\q\n", home.str());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tesk 3.0.2 \u2014 connected to " + server.target() +
                         " (db: the server's default)\n"
                         "Type Gremlin, or \\? for help.\n"
                         "[0] \"g.V(\n).count()\n\"\n"
                         "-- using db 'mydb'\n"
                         "ERROR: UnexpectedToken\n"
                         "statement failed: error.RemoteQueryFailed\n"
                         "-- unrecognized command '\\zz', try \\?\n"
                         "[0] \"g.E()\n\"\n");
  auto queries = server.queries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[2].db, "mydb");
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".korvane" / "console_history"));
}

// A tesk running in a pseudo-terminal: what it draws, and keys typed into it.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::string& home) {
    std::vector<std::string> words = {KORVANE_TESK_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "TERM=xterm",
                                    "LANG=C.UTF-8"};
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
  ~Terminal() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      waitStatus(pid_);
    }
    ::close(slave_);
    ::close(master_);
  }

  // Reads what the program draws until `text` has appeared since the last call.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
  // Types once the line editor reads keys one by one: typed while the terminal is
  // still in line mode (between two prompts), an end-of-input key would be taken by
  // the terminal itself, as it would be from a person typing that fast.
  void type(const std::string& keys) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    termios mode{};
    while (::tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Types once the terminal no longer echoes (a password prompt is waiting).
  void typeUnseen(const std::string& keys) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    termios mode{};
    while (::tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(mode.c_lflag & ECHO, 0u) << "the terminal still echoes";
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool echoes() const {
    termios mode{};
    return ::tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  // Collects the output until the program has gone (20 s at most) and its exit
  // status; -1 when it had to be killed.
  int exitStatus() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int status_ = -1;
  std::string seen_;
  std::size_t from_ = 0;
};

TEST(TeskProgramTest, TypedInATerminalWithHistoryAcrossRuns) {
  korvane::testing::TempDir home;
  FakeTeskServer server(echoReply());
  const std::string prompt = server.target() + "> ";
  const std::string up = "\x1b[A";
  {
    Terminal terminal({"--remote", server.target()}, home.str());
    ASSERT_TRUE(terminal.waitFor("Type Gremlin, or \\? for help.")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("g.V().count()\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V().count()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("g.E()\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.E()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    // Up twice recalls the first query.
    terminal.type(up + up + "\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V().count()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("\\q\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
  }
  auto queries = server.queries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[2].script, "g.V().count()\n");

  // A new run starts with the history of the last: up once is \q, twice g.V().count().
  {
    Terminal terminal({"--remote", server.target()}, home.str());
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type(up + up + "\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V().count()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("\x04");  // end of input
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
  }
  ASSERT_EQ(server.queries().size(), 4u);
  EXPECT_EQ(server.queries()[3].script, "g.V().count()\n");
  auto mode = std::filesystem::status(home.path() / ".korvane").permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(TeskProgramTest, PasswordTypedAtTheTerminalIsNeitherShownNorKept) {
  korvane::testing::TempDir home;
  FakeTeskServer server([](const QueryFrame& frame) -> std::string {
    if (frame.header[5] == 10) {
      if (frame.script == std::string("\0ann\0s3cret", 11)) return teskFrame(5, "") + endFrame();
      return errorFrame("Unauthorized");
    }
    return resultFrame(GremlinValue::ofString(frame.script)) + endFrame();
  });
  const std::string prompt = server.target() + "> ";
  {
    Terminal terminal({"--remote", server.target(), "--user", "ann"}, home.str());
    ASSERT_TRUE(terminal.waitFor("Password for ann: ")) << terminal.seen();
    terminal.typeUnseen("s3cret\r");
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("g.V()\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("\\q\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
    EXPECT_EQ(terminal.seen().find("s3cret"), std::string::npos) << terminal.seen();
  }
  auto frames = server.queries();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].script, std::string("\0ann\0s3cret", 11));
  std::ifstream history(home.path() / ".korvane" / "console_history");
  std::stringstream kept;
  kept << history.rdbuf();
  EXPECT_NE(kept.str().find("g.V()"), std::string::npos) << kept.str();
  EXPECT_EQ(kept.str().find("s3cret"), std::string::npos) << kept.str();

  // A wrong password is refused clearly and ends the program.
  Terminal terminal({"--remote", server.target(), "--user", "ann", "g.V()"}, home.str());
  ASSERT_TRUE(terminal.waitFor("Password for ann: ")) << terminal.seen();
  terminal.typeUnseen("guess\r");
  ASSERT_TRUE(terminal.waitFor("ERROR: Unauthorized")) << terminal.seen();
  EXPECT_EQ(terminal.exitStatus(), 1) << terminal.seen();
  EXPECT_EQ(terminal.seen().find("guess"), std::string::npos) << terminal.seen();
  // The terminal echoes again once the prompt is over.
  EXPECT_TRUE(terminal.echoes());
}

}  // namespace
}  // namespace korvane::console::testing
