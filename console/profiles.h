#pragma once
// Named connections kept in "console.yaml" in the folder ".korvane" of the home
// folder, a small line-based subset of YAML:
//
//   profiles:
//     local:
//       socket: /tmp/korvanedb.sock
//       server_uid: 998
//     prod:
//       remote: "tcp://127.0.0.1:8080"
//       db: graph
//       user: ann
//
// Indentation counts blanks only. Blank lines and lines whose first non-blank is "#"
// are comments anywhere. At indentation 0, "profiles:" opens the section and any
// other line closes it; at 2 a header names a profile (a repeated name continues the
// same entry); at 4 or more "key: value" sets a key of the current profile, a later
// line winning. A value between double quotes loses them; nothing else is unescaped.
// Lines may end in CR LF as well as LF. The file is read anew on every call and
// never written.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/io.h"
#include "console/connect_options.h"
#include "console/console_environment.h"

namespace korvane::console {

struct ConsoleProfile {
  std::optional<std::string> remote;
  std::optional<std::string> socket;
  std::optional<std::string> db;
  std::optional<std::string> tlsCa;
  std::optional<std::string> tlsCert;
  std::optional<std::string> tlsKey;
  std::optional<std::string> user;
  std::optional<std::string> serverUid;
};

// Profile name to profile, from the text of a profiles file.
std::map<std::string, ConsoleProfile, std::less<>> parseProfiles(std::string_view text);

// HOME joined with ".korvane/console.yaml".
std::string profilesPath(std::string_view home);

// The connection options of profile `name` (matched byte for byte): the target is
// `remote` when present, else `socket`; TLS material is loaded only when all three
// TLS keys are present (one or two are ignored). Errors, with what is written on
// standard error first:
//   NoHomeDir                 HOME is not set; nothing
//   ProfilesFileNotFound      the file cannot be opened; "no profiles file at <path>"
//   IsDir, InputOutput, ...   the file cannot be read; nothing
//   ProfileNotFound           "no profile named '<name>' in <path>"
//   ProfileMissingTarget      neither remote nor socket; nothing
//   InvalidServerUid          server_uid is not a user id; "invalid server_uid ..."
//   a TLS material error      nothing
Result<ConnectOptions> loadProfile(cli::Io& io, const ConsoleEnvironment& env,
                                   std::string_view name);

}  // namespace korvane::console
