/*
 * Copies the process's variables into a map once, so that later lookups read the copy and do not
 * see changes made to the environment afterwards.
 */
#include "mcp/environment.h"

#include <new>

extern char** environ;

namespace korvane::mcp {

Result<Environment> Environment::ofProcess() {
  try {
    std::map<std::string, std::string, std::less<>> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // Only the first "=" separates, so "A=b=c" gives A the value "b=c".
      const std::size_t equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      // The first definition of a name is the one getenv finds.
      variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return Environment(std::move(variables));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// The view points into this snapshot and must not outlive it; a variable set to nothing gives an
// empty view, not none.
std::optional<std::string_view> Environment::get(std::string_view name) const {
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace korvane::mcp
