#pragma once
// Reading a password typed at the terminal without showing it.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::console {

// Writes `prompt` on standard error, switches the terminal on standard input to not
// echo, reads one line (at most 4,096 bytes are kept), puts the terminal back as it
// was and ends the prompt's line. Nothing at end of input. A signal that ends the
// program while it waits restores the terminal first.
std::optional<std::string> readSecretFromTerminal(std::string_view prompt);

}  // namespace korvane::console
