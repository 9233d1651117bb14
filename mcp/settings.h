#pragma once
// The settings of one run of korvanedb-mcp, resolved from the defaults, a JSON
// settings file (--config), the command line (which wins) and two environment
// variables.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "cli/io.h"
#include "mcp/environment.h"
#include "mcp/reply_limits.h"

namespace korvane::mcp {

// How long one request to the --remote engine may take by default: well under the 60 s
// after which the official MCP clients give up on a call, so that they hear why.
inline constexpr std::chrono::seconds kDefaultRemoteTimeout{20};
inline constexpr std::chrono::seconds kMaxRemoteTimeout{600};

struct McpSettings {
  std::string dataFolder = "mcp_memory";
  std::string database = "default";
  std::optional<std::string> remote;
  // The file holding the access token --remote logs in with (never the token itself).
  std::optional<std::string> remoteTokenFile;
  std::optional<std::string> central;
  bool publicMode = false;
  // The folder of the mTLS assets; none without --cert-dir, cert_dir and a home folder.
  std::optional<std::string> certFolder;
  std::optional<std::uint16_t> httpPort;
  // Origins (canonical, http::canonicalOrigin) whose pages the HTTP transport trusts
  // besides its own.
  std::vector<std::string> httpOrigins;
  std::optional<std::uint16_t> servePort;
  // Canonical folders the document tools may read; a light one is "light\t" + path.
  std::vector<std::string> folders;
  std::vector<std::string> memoryWords;
  std::optional<std::string> workspace;
  log::Level logLevel = log::Level::kInfo;
  // The size of the memory tools' replies and of the body previews in them.
  ReplyLimits replies;
  // How long one request to the --remote engine may take.
  std::chrono::seconds remoteTimeout = kDefaultRemoteTimeout;
};

// How the program ends when the settings do not come to a run: with `status`, after
// printing "error: <name>" for an error.
struct ProgramEnd {
  int status = 0;
  std::optional<Error> error;
};

// Resolves the settings from the arguments after the program path. Help and the
// version are printed on standard output (status 0); command-line errors through the
// framework's error printer (status 2); failures of the settings file and of folders
// log their lines and end with InvalidArgs (status 1). The settings file's own info
// line follows the log level in force before the call; the returned level is read
// from KORVANEDB_LOG_LEVEL.
std::expected<McpSettings, ProgramEnd> resolveSettings(cli::Io& io,
                                                       std::span<const std::string> args,
                                                       const Environment& env);

// The level KORVANEDB_LOG_LEVEL names, in any letter case: "err" and "error" errors
// only, "warn" warnings too, "debug" and "trace" everything, anything else info.
log::Level logLevelFromText(std::optional<std::string_view> text);

// The checks of the numeric settings, shared by the command line and the settings
// file: none when `value` is in its range, else what the range is.
std::optional<std::string> replyBudgetRefusal(std::uint64_t value);
std::optional<std::string> bodyPreviewRefusal(std::uint64_t value);
std::optional<std::string> remoteTimeoutRefusal(std::uint64_t seconds);

// Splits at every comma and every space; runs of them give no empty words.
std::vector<std::string> splitMemoryWords(std::string_view text);

}  // namespace korvane::mcp
