/*
 * Keeps a table from program names to paths, filled from the command line and read by the tests.
 * main lets GoogleTest take its own flags first, then registers each --name=path argument and runs
 * the tests, so a lookup made before main, as in a static initializer, throws.
 */
#include "e2e/program_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

namespace korvane::e2e {
namespace {

std::map<std::string, std::filesystem::path>& programs() {
  static std::map<std::string, std::filesystem::path> paths;
  return paths;
}

}  // namespace

const std::filesystem::path& programPath(const std::string& name) {
  auto found = programs().find(name);
  if (found == programs().end()) throw std::runtime_error("no path given for " + name);
  // The reference stays valid while other programs are registered, since map entries do not move.
  return found->second;
}

std::optional<std::filesystem::path> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry gives just the bare name, which is looked up in the current directory.
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

void registerProgramPath(const std::string& name, const std::filesystem::path& path) {
  programs()[name] = path;
}

}  // namespace korvane::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      // For --tesk=/b/tesk the '=' is at index 6, so the name is the 4 characters from index 2;
      // later '=' signs stay in the path.
      korvane::e2e::registerProgramPath(arg.substr(2, eq - 2), arg.substr(eq + 1));
    }
  }
  return RUN_ALL_TESTS();
}
