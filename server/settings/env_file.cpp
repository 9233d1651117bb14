/*
 * Builds a map of names and values from the process environment and fills its gaps from a text
 * file. For the process to win, its entries must be in the map first, because fillFromEnvText does
 * not replace a name. fillFromEnvFile only reads the file and passes the text on.
 */
#include "server/settings/env_file.h"

#include <unistd.h>

#include "base/file_read.h"

extern char** environ;

namespace korvane::server::settings {
namespace {

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Split at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

void fillFromEnvText(std::string_view text, Environment& environment) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    // With no newline left, substr takes the whole rest, so a last line without a line end still
    // counts.
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

    line = trim(line, " \r\t\n");
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, equals), " \r\t");
    const std::string_view value = trim(line.substr(equals + 1), " \r\t");
    // Such a name could never reach a real environment; ignoring it keeps one bad
    // line from stopping the program.
    if (name.empty() || name.find('\0') != std::string_view::npos) continue;
    // A name with an empty value is present too: "A=" in the process keeps out "A=1" from the
    // file.
    if (environment.find(name) != environment.end()) continue;
    environment.emplace(std::string(name), std::string(value));
  }
}

Result<void> fillFromEnvFile(const std::filesystem::path& path, Environment& environment) {
  auto contents = readFileCapped(path.native(), kEnvFileMaxBytes);
  if (!contents) {
    // Having no file is normal, so the map stays as it is and the call succeeds.
    if (contents.error().whileOpening) return {};
    return fail(contents.error().error);
  }
  fillFromEnvText(contents->text, environment);
  return {};
}

}  // namespace korvane::server::settings
