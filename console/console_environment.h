#pragma once
// What the console takes from the process around it, gathered in one record so that
// tests can give it a home folder of their own and a scripted line editor.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/line_editor.h"

namespace korvane::console {

struct ConsoleEnvironment {
  // The value of an environment variable, or nothing when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> getEnv;
  // The line editor of the loop.
  std::function<std::unique_ptr<LineEditor>()> makeLineEditor;
  // Shows `prompt` and reads one line typed at the terminal without showing it;
  // nothing at end of input. Asked only when standard input is a terminal.
  std::function<std::optional<std::string>(std::string_view prompt)> readSecret;
};

// The real environment and the terminal's line editor.
ConsoleEnvironment processEnvironment();

}  // namespace korvane::console
