/*
 * Binds the console's three hooks to the real process: its environment variables, its line editor
 * and its password prompt.
 */
#include "console/console_environment.h"

#include <cstdlib>

#include "console/password_prompt.h"

namespace korvane::console {

ConsoleEnvironment processEnvironment() {
  ConsoleEnvironment env;
  env.getEnv = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not guarantee.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // A variable set to nothing gives an empty string, not nullopt.
    return std::string(value);
  };
  env.makeLineEditor = [] { return makeTerminalLineEditor(); };
  env.readSecret = [](std::string_view prompt) { return readSecretFromTerminal(prompt); };
  return env;
}

}  // namespace korvane::console
