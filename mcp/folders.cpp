/*
 * Resolves typed paths, taking the home folder from the environment object passed in and checking
 * document folders against the file system.
 */
#include "mcp/folders.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>

#include "base/log.h"
#include "base/posix.h"

namespace korvane::mcp {

std::optional<std::string_view> homeFolder(const Environment& env) {
  if (auto home = env.get("HOME")) return home;
  return env.get("USERPROFILE");
}

std::string expandHome(std::string_view path, const Environment& env) {
  if (path.size() < 2 || path[0] != '~' || (path[1] != '/' && path[1] != '\\')) {
    return std::string(path);
  }
  auto home = homeFolder(env);
  if (!home) return std::string(path);
  std::string out(*home);
  // HOME "/home/u" and "/home/u/" both turn "~/docs" into "/home/u/docs".
  if (!out.empty() && out.back() != '/') out += '/';
  out += path.substr(2);
  return out;
}

Result<std::string> canonicalFolder(std::string_view path, bool light) {
  const std::string typed(path);
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(typed.c_str(), nullptr), &::free);
  if (!resolved) {
    log::error("mcp", "--rag-folder ", path, ": error.", errorName(errorFromFileErrno(errno)));
    return fail(Error::InvalidArgs);
  }
  // Opening is only a test that this is a folder the process can read; the handle is closed at
  // once.
  DIR* folder = ::opendir(resolved.get());
  if (folder == nullptr) {
    log::error("mcp", "--rag-folder ", path, ": not a folder");
    return fail(Error::InvalidArgs);
  }
  ::closedir(folder);
  std::string out = light ? "light\t" : "";
  out += resolved.get();
  return out;
}

}  // namespace korvane::mcp
