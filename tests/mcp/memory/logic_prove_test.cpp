// logic_prove's replies for what a solver does: prints a verdict, prints nothing,
// exits with an error, runs past its time, floods its output; scripts that would make
// the solver read or write files, refused before it starts; and the real z3 when it is
// installed.

#include "mcp/memory/logic_prove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/eventually.h"
#include "support/marked_processes.h"
#include "support/temp_dir.h"

namespace korvane::mcp::memory {
namespace {

using namespace std::chrono_literals;
using korvane::testing::exportMark;
using korvane::testing::markedProcessesGone;

class LogicProveTest : public ::testing::Test {
 protected:
  // Options that run a fake solver: a shell script at an absolute path.
  Z3Options fake(const std::string& body, std::chrono::milliseconds limit = 10s) {
    const std::string path = dir_.str() + "/solver" + std::to_string(++count_);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    Z3Options options;
    options.arguments = {path};
    options.timeLimitNanos = std::chrono::nanoseconds(limit).count();
    return options;
  }

  korvane::testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(LogicProveTest, RepliesForWhatTheSolverDoes) {
  const struct {
    const char* solver;
    const char* reply;
    bool isError;
  } cases[] = {
      {"cat >/dev/null; printf 'unsat\\n'", "unsat\n", false},
      {"cat >/dev/null; printf '(error \"line 1\")\\n'; exit 1", "(error \"line 1\")\n", false},
      {"cat >/dev/null", R"({"error": "Z3 produced no output"})", true},
      {"head -c 4194305 /dev/zero", R"({"error": "Z3 invocation failed: Z3OutputTooLarge"})", true},
  };
  for (const auto& c : cases) {
    const ToolReply reply = proveScript(fake(c.solver), "(check-sat)");
    EXPECT_EQ(reply.text, c.reply) << c.solver;
    EXPECT_EQ(reply.isError, c.isError) << c.solver;
  }
  // Exactly the output limit is passed through.
  EXPECT_EQ(proveScript(fake("head -c 4194304 /dev/zero"), "(check-sat)").text.size(), 4194304u);
}

TEST_F(LogicProveTest, ScriptLimits) {
  const Z3Options echo = fake("cat >/dev/null; echo ok");
  EXPECT_EQ(proveScript(echo, std::string(1048576, ' ')).text, "ok\n");
  EXPECT_EQ(proveScript(echo, std::string(1048577, ' ')).text,
            R"({"error": "Z3 invocation failed: Z3ScriptTooLarge"})");
  EXPECT_EQ(proveScript(echo, std::string("a\0b", 3)).text,
            R"({"error": "Z3 invocation failed: Z3ScriptContainsNulByte"})");
  Z3Options missing;
  missing.arguments = {dir_.str() + "/no-such-solver"};
  EXPECT_EQ(proveScript(missing, "(check-sat)").text,
            R"({"error": "Z3 invocation failed: FileNotFound"})");
}

// The solver would sleep on long after its deadline: the call returns before that,
// and the solver is gone well before it would have ended by itself (the wait for it is
// a guard against a hung test).
TEST_F(LogicProveTest, ASolverPastItsTimeIsKilled) {
  const auto started = std::chrono::steady_clock::now();
  const ToolReply reply =
      proveScript(fake(exportMark(dir_.str()) + "; exec sleep 600", 500ms), "(check-sat)");
  EXPECT_EQ(reply.text, R"({"error": "Z3 invocation failed: Z3Timeout"})");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 600s);
  EXPECT_TRUE(markedProcessesGone(dir_.str(), korvane::testing::kHangGuard));
}

// Scripts that would have the solver write or read a file are refused, naming what
// was refused and where, and no solver starts: a stand-in that would answer
// "started" never does, and the real one (when installed) writes nothing.
TEST_F(LogicProveTest, ScriptsThatReachForFilesAreRefusedBeforeTheSolverStarts) {
  const std::string written = dir_.str() + "/written";
  const std::string secret = dir_.str() + "/secret";
  std::ofstream(secret) << "secret-text\n";
  const struct {
    std::string script;
    std::string reply;
  } cases[] = {
      {"(set-option :regular-output-channel \"" + written + "\")(echo \"text\")(check-sat)",
       "Z3OptionNotAllowed (line 1: set-option :regular-output-channel)"},
      {"(set-option :diagnostic-output-channel \"" + written + "\")(check-sat)",
       "Z3OptionNotAllowed (line 1: set-option :diagnostic-output-channel)"},
      {"(set-option :Regular-Output-Channel \"" + written + "\")(echo \"text\")",
       "Z3OptionNotAllowed (line 1: set-option :regular-output-channel)"},
      {"(|set-option| :REGULAR_OUTPUT_CHANNEL \"" + written + "\")(echo \"text\")",
       "Z3OptionNotAllowed (line 1: set-option :regular-output-channel)"},
      {"(set-option :trace_file_name \"" + written + "\")(set-option :trace true)(check-sat)",
       "Z3OptionNotAllowed (line 1: set-option :trace-file-name)"},
      {"(declare-const x Int)\n(set-option :dot_proof_file \"" + written + "\")",
       "Z3OptionNotAllowed (line 2: set-option :dot-proof-file)"},
      {"(include \"" + secret + "\")", "Z3CommandNotAllowed (line 1: include)"},
      {"; (check-sat) (\n(|include| \"" + secret + "\")", "Z3CommandNotAllowed (line 2: include)"},
      {"(echo \"(include \"\"" + secret + "\"\")\")(Include \"" + secret + "\")",
       "Z3CommandNotAllowed (line 1: include)"},
      // Read one way by solvers that take \" as a quote, another by the rest.
      {"(echo \"a\\\")(set-option :regular-output-channel \"" + written + "\")(echo \"\")",
       "Z3ScriptMalformed (line 1: a backslash before a quote in a string)"},
      {"(set-option :regular-output-channel \"" + written + "\")(check-sat",
       "Z3OptionNotAllowed (line 1: set-option :regular-output-channel)"},
      {"(check-sat", "Z3ScriptMalformed (line 1: (check-sat is not closed)"},
      {"(check-sat))", "Z3ScriptMalformed (line 1: a ')' that closes nothing)"},
  };
  const bool haveReal = std::filesystem::exists("/usr/bin/z3");
  const Z3Options standIn = fake("cat >/dev/null; echo started");
  for (const auto& c : cases) {
    const ToolReply reply = proveScript(haveReal ? Z3Options{} : standIn, c.script);
    EXPECT_EQ(reply.text, R"({"error": "Z3 invocation failed: )" + c.reply + "\"}") << c.script;
    EXPECT_TRUE(reply.isError) << c.script;
    EXPECT_FALSE(std::filesystem::exists(written)) << c.script;
    auto direct = runZ3(standIn, c.script);
    EXPECT_FALSE(direct) << c.script;
  }
}

TEST_F(LogicProveTest, TheRealSolver) {
  if (!std::filesystem::exists("/usr/bin/z3")) GTEST_SKIP() << "z3 is not installed";
  const ToolReply sat =
      proveScript(Z3Options{}, "(declare-const x Int)(assert (> x 2))(check-sat)");
  EXPECT_EQ(sat.text, "sat\n");
  EXPECT_FALSE(sat.isError);
  EXPECT_EQ(
      proveScript(Z3Options{}, "(declare-const x Int)(assert (and (> x 2) (< x 1)))(check-sat)")
          .text,
      "unsat\n");
  // The options, commands and text a proof uses all pass: quoted symbols holding
  // blanks and parentheses, comments holding them, strings with doubled quotes.
  const ToolReply full = proveScript(
      Z3Options{},
      "(set-option :produce-models true)(set-logic QF_LIA)(set-info :source |a (b)\n c|)\n"
      "(declare-const |a (b) c| Int) ; (include \"x\") )\n"
      "(push 1)(assert (and (> |a (b) c| 2) (< |a (b) c| 1)))(check-sat)(pop 1)\n"
      "(assert (= |a (b) c| 5))(check-sat)(get-value (|a (b) c|))(echo \"a \"\"b\"\" (c\")");
  EXPECT_EQ(full.text, "unsat\nsat\n((|a (b) c| 5))\na \"b\" (c\n");
  EXPECT_FALSE(full.isError);
}

}  // namespace
}  // namespace korvane::mcp::memory
