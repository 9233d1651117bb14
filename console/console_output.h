#pragma once
// How the console writes what it shows: one buffered writer in front of standard
// error (results can be large, and standard error is unbuffered), and the filter that
// every text received from a server goes through before it reaches the terminal.

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/io.h"

namespace korvane::console {

// Collects text and hands it to the Io's standard error in large pieces. The owner
// calls `flush` at the points where the user must see what was written (the end of
// each result line, before reading input); destruction flushes too.
class ErrWriter {
 public:
  explicit ErrWriter(cli::Io& io) : io_(io) {}
  ~ErrWriter() { flush(); }
  ErrWriter(const ErrWriter&) = delete;
  ErrWriter& operator=(const ErrWriter&) = delete;

  void write(std::string_view text);
  void put(char c);
  void spaces(std::size_t n);
  // Writes text that came from a server: control characters other than line feed
  // and tab, C1 controls and bytes that are not UTF-8 are written as escapes, so a
  // server cannot drive the user's terminal.
  void writeRemote(std::string_view text);
  void flush();

 private:
  void maybeFlush();

  cli::Io& io_;
  std::string buffer_;
};

// The filter of `writeRemote` as a function: the terminal escapes of
// base/text_escape.h (line feed and tab pass through).
void appendEscapedRemoteText(std::string& out, std::string_view text);

}  // namespace korvane::console
