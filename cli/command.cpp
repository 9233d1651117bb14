#include "cli/command.h"

#include <cstdlib>

#include "base/str_cat.h"
#include "cli/io.h"

namespace korvane::cli {
namespace {

// A lookup of a name the table lacks can only come from the program's own code,
// never from user input, so it stops the process at once.
std::uint32_t flagIndex(const ParsedArgs& args, std::string_view name) {
  const auto& flags = args.shape->flags;
  for (std::uint32_t i = 0; i < flags.size(); ++i) {
    if (flags[i].name == name) return i;
  }
  processIo().writeErr(strCat("cli: command '", args.shape->name, "' has no flag '", name, "'\n"));
  std::abort();
}

}  // namespace

bool hasFlag(const ParsedArgs& args, std::string_view name) {
  std::uint32_t index = flagIndex(args, name);
  for (const auto& v : args.values) {
    if (v.flag == index) return true;
  }
  return false;
}

std::optional<std::string_view> flagValue(const ParsedArgs& args, std::string_view name) {
  std::uint32_t index = flagIndex(args, name);
  std::optional<std::string_view> result;
  for (const auto& v : args.values) {
    if (v.flag == index && v.value) result = std::string_view(*v.value);
  }
  return result;
}

std::vector<std::string_view> flagValues(const ParsedArgs& args, std::string_view name) {
  std::uint32_t index = flagIndex(args, name);
  std::vector<std::string_view> result;
  for (const auto& v : args.values) {
    if (v.flag == index && v.value) result.emplace_back(*v.value);
  }
  return result;
}

}  // namespace korvane::cli
