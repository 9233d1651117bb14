#pragma once
// The secrets a serving process hands to whoever may use what it serves: files only
// their owner can read, beside the data. korvanedb-mcp's HTTP transport makes a fresh
// bearer token for each run (POST /admin/shutdown); the native port of a database
// without accounts (`korvanedb-mcp --serve-port`, `korvanedb_serve`) keeps one access
// token per data folder, so clients that read it once stay valid across restarts.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane {

// The access token's file in a data folder.
inline constexpr std::string_view kServeTokenFile = "mcp_serve.token";

// 32 bytes of OpenSSL's random generator in lower-case hex. Errors: Unexpected (the
// generator failed).
Result<std::string> newBearerToken();

// Whether `text` has the form newBearerToken gives.
bool isBearerToken(std::string_view text);

// "<folder>/mcp_http_<port>.token": the token file of the transport listening on
// `port`. One per port, so transports of one data folder on different ports each
// keep their own.
std::string tokenFilePath(std::string_view folder, std::uint16_t port);

// "<folder>/mcp_serve.token".
std::string serveTokenPath(std::string_view folder);

// Writes `token` and a line end to a new file at `path`, mode 0600 whatever the
// umask: a file an earlier run left there is replaced, and a link there is never
// followed. The folder is made (0700) when it is missing; its parent must exist.
// Errors: those of errorFromFileErrno.
Result<void> writeTokenFile(const std::string& path, std::string_view token);

// The token in the file at `path`, without its line end. The file must be a regular
// file (a link is not followed) of this user that no one else may read or write
// (TokenFileNotPrivate, after a log line saying how to fix it), of at most 4 KiB
// (TokenFileMalformed). Errors: those of errorFromFileErrno (FileNotFound ...).
Result<std::string> readTokenFile(const std::string& path);

// The token of the file at `path`: the one there when it is well formed, otherwise a
// new one written there. A file others may read is refused (TokenFileNotPrivate):
// the token it held is no secret any more, and nothing is replaced behind the
// owner's back.
Result<std::string> loadOrMakeTokenFile(const std::string& path);

}  // namespace korvane
