#pragma once
// A program running in a pseudo-terminal, as a person at a terminal runs it: what it
// draws, and keys typed into it at the moment a person could type them. The child is
// killed if it is still running when the object goes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

class PseudoTerminal {
 public:
  // Starts `program` with `args`; the child's environment is PATH, TERM, LANG and
  // `environment` ("NAME=value" entries).
  PseudoTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Reads what the program draws until `text` has appeared since the last call
  // (at most the suite's hang guard).
  bool waitFor(const std::string& text);
  // Types once a line editor reads keys one by one: typed while the terminal is still
  // in line mode (between two prompts), an end-of-input key would be taken by the
  // terminal itself, as it would be from a person typing that fast.
  void type(const std::string& keys);
  // Types once the terminal no longer echoes (a password prompt is waiting).
  void typeUnseen(const std::string& keys);
  // Whether the terminal echoes what is typed.
  bool echoes() const;
  // Collects the output until the program has gone (the hang guard at most) and answers its exit
  // status; -1 when it had to be killed.
  int exitStatus();
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int status_ = -1;
  std::string seen_;
  std::size_t from_ = 0;
};

}  // namespace korvane::testing
