#pragma once
// The line editor under the console's loop: reads one line with a prompt and keeps a
// history that lives in a file across runs. The loop depends only on this interface,
// so tests drive it with scripted lines.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::console {

class LineEditor {
 public:
  virtual ~LineEditor() = default;
  // Loads the history from `path` (a missing file is an empty history) and saves it
  // there after every new entry, keeping at most `maxEntries`.
  virtual void setHistoryFile(const std::string& path, int maxEntries) = 0;
  // One line without its line feed, or nothing at end of input.
  virtual std::optional<std::string> readLine(const std::string& prompt) = 0;
  // Adds an entry; an entry equal to the one before it is not added again.
  virtual void addHistory(std::string_view entry) = 0;
};

// The editor over the process's terminal (libedit). Reads standard input, draws on
// standard output; also works when standard input is a pipe or a file.
std::unique_ptr<LineEditor> makeTerminalLineEditor();

}  // namespace korvane::console
