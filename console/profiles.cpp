/*
 * Turns one named entry of the profiles file into the options for a connection. loadProfile finds
 * the file under HOME, reads it whole with a size cap, and hands the text to parseProfiles, which
 * makes one pass over the lines and files each key under the profile header last seen. The parser
 * reports no syntax errors: lines it cannot place are skipped. Missing targets and bad user ids
 * are found later, and only for the profile asked for.
 */
#include "console/profiles.h"

#include <filesystem>
#include <new>

#include "base/file_read.h"
#include "base/str_cat.h"
#include "console/console_log.h"
#include "wire/socket_stream.h"

namespace korvane::console {
namespace {

// A profiles file is a few lines per server; a larger one is no profiles file.
constexpr std::size_t kMaxProfilesFile = 1 << 20;

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A tab is not a blank here, so a line starting with a tab has indentation 0 and closes the
// section.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Unknown keys are ignored. A key with an empty value still counts as present, so an empty
// "remote:" is chosen over a filled "socket:".
void setKey(ConsoleProfile& profile, std::string_view key, std::string value) {
  if (key == "remote") {
    profile.remote = std::move(value);
  } else if (key == "socket") {
    profile.socket = std::move(value);
  } else if (key == "db") {
    profile.db = std::move(value);
  } else if (key == "tls_ca") {
    profile.tlsCa = std::move(value);
  } else if (key == "tls_cert") {
    profile.tlsCert = std::move(value);
  } else if (key == "tls_key") {
    profile.tlsKey = std::move(value);
  } else if (key == "user") {
    profile.user = std::move(value);
  } else if (key == "server_uid") {
    profile.serverUid = std::move(value);
  }
}

}  // namespace

std::map<std::string, ConsoleProfile, std::less<>> parseProfiles(std::string_view text) {
  std::map<std::string, ConsoleProfile, std::less<>> profiles;
  bool inSection = false;
  // Points into the map; std::map keeps its elements in place when others are added, so the
  // pointer stays good while parsing goes on.
  ConsoleProfile* current = nullptr;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed; then the rest of the text is taken, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A file saved with CR LF line ends reads like one with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t indent = indentation(line);
    if (indent == line.size() || line[indent] == '#') continue;
    if (indent == 0) {
      inSection = line.starts_with("profiles:");
      // Without this reset, indented lines under another top-level heading would still set keys of
      // the last profile.
      current = nullptr;
      continue;
    }
    std::size_t colon = line.find(':');
    if (indent == 2 && inSection) {
      if (colon == std::string_view::npos) continue;
      std::string name(trimBlanks(line.substr(0, colon)));
      current = &profiles[name];
      continue;
    }
    if (indent >= 4 && current != nullptr) {
      if (colon == std::string_view::npos) continue;
      std::string_view key = trimBlanks(line.substr(0, colon));
      std::string_view value = trimBlanks(line.substr(colon + 1));
      // The length check keeps a lone quote mark from counting as both the opening and the closing
      // one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      setKey(*current, key, std::string(value));
    }
  }
  return profiles;
}

std::string profilesPath(std::string_view home) {
  return (std::filesystem::path(home) / ".korvane" / "console.yaml").string();
}

Result<ConnectOptions> loadProfile(cli::Io& io, const ConsoleEnvironment& env,
                                   std::string_view name) {
  std::optional<std::string> home = env.getEnv("HOME");
  if (!home) return fail(Error::NoHomeDir);
  std::string path = profilesPath(*home);
  auto file = readFileCapped(path, kMaxProfilesFile);
  // Only a failure to open means there is no file; a failure while reading keeps its own error.
  if (!file && file.error().whileOpening) {
    logError(io, strCat("no profiles file at ", path));
    return fail(Error::ProfilesFileNotFound);
  }
  if (!file) return fail(file.error().error);

  std::map<std::string, ConsoleProfile, std::less<>> profiles;
  try {
    profiles = parseProfiles(file->text);
  } catch (const std::bad_alloc&) {
    // Caught here, not further up, so that the message can name the file.
    logError(io, strCat("failed to parse ", path, ": error.OutOfMemory"));
    return fail(Error::OutOfMemory);
  }
  auto found = profiles.find(name);
  if (found == profiles.end()) {
    logError(io, strCat("no profile named '", name, "' in ", path));
    return fail(Error::ProfileNotFound);
  }
  const ConsoleProfile& profile = found->second;

  ConnectOptions options;
  if (profile.remote) {
    options.target = *profile.remote;
  } else if (profile.socket) {
    options.target = *profile.socket;
  } else {
    return fail(Error::ProfileMissingTarget);
  }
  if (profile.tlsCa && profile.tlsCert && profile.tlsKey) {
    auto material = loadMtlsMaterial(io, *profile.tlsCa, *profile.tlsCert, *profile.tlsKey);
    if (!material) return fail(material.error());
    options.mtls = std::move(*material);
  }
  if (profile.serverUid) {
    auto uid = wire::parseServerUid(*profile.serverUid);
    if (!uid) {
      logError(io, strCat("invalid server_uid '", *profile.serverUid, "' in profile '", name,
                          "': a user id is decimal digits"));
      return fail(uid.error());
    }
    options.serverUid = *uid;
  }
  // An empty string stands for "not set": no db means the server's default, and no user means the
  // profile asks for no login.
  options.db = profile.db.value_or("");
  options.user = profile.user.value_or("");
  options.label = std::string(name);
  return options;
}

}  // namespace korvane::console
