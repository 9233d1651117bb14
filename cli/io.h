#pragma once
// The three standard streams as the command-line programs see them. Programs pass
// `processIo()`; tests pass a `StringIo` and read back what was written.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::cli {

class Io {
 public:
  virtual ~Io() = default;
  // Writes every byte or stops silently at the first write error.
  virtual void writeOut(std::string_view text) = 0;
  virtual void writeErr(std::string_view text) = 0;
  virtual bool inputIsTerminal() = 0;
  // One read of at most `max` bytes from standard input; 0 means end of input
  // (a read error counts as end of input).
  virtual std::size_t readInput(char* buffer, std::size_t max) = 0;
};

// The process's own file descriptors 0, 1 and 2.
Io& processIo();

// Writes `text` to the file descriptor, repeating partial writes until every byte is
// written; stops silently at the first write error.
void writeAllToFile(int fd, std::string_view text);

// Collects output in strings and serves input from a string, in reads of the size
// asked for. `terminal` says what `inputIsTerminal` answers.
class StringIo : public Io {
 public:
  std::string out;
  std::string err;
  std::string input;
  bool terminal = false;

  void writeOut(std::string_view text) override { out.append(text); }
  void writeErr(std::string_view text) override { err.append(text); }
  bool inputIsTerminal() override { return terminal; }
  std::size_t readInput(char* buffer, std::size_t max) override;

 private:
  std::size_t inputPos_ = 0;
};

}  // namespace korvane::cli
