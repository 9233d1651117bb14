#pragma once
// The console's read-eval-print loop: reads lines with the line editor, joins them
// into Gremlin statements, sends each complete statement and prints its results, and
// answers the backslash commands \q, \quit, \?, \help, \use <db> and
// \connect <profile>.
//
// A statement is complete when, outside any quotes, its brackets have closed (depth
// below 1) and it is not blank; until then further lines join it (the prompt shows
// "..."). Each statement and command goes to the history (trimmed, at most 4,095
// bytes), kept in "<HOME or USERPROFILE>/.korvane/console_history", 1000 entries.
//
// A statement the server rejects, or whose result was paged, is reported
// ("statement failed: error.<Name>") and the loop goes on. A connection that breaks
// ends the loop ("connection error: error.<Name>").

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/io.h"
#include "console/connect_options.h"
#include "console/connection.h"
#include "console/console_environment.h"
#include "console/login.h"

namespace korvane::console {

inline constexpr int kHistoryEntries = 1000;
inline constexpr std::size_t kMaxHistoryEntryBytes = 4095;
inline constexpr std::size_t kMaxHistoryPathBytes = 511;

// Whether the pending text (lines joined with their line feeds) is a whole statement.
bool statementComplete(std::string_view pending);

// "<name>> ", or "<name>...> " while a statement is pending; "korvanedb> " when that
// would take more than 96 bytes.
std::string composePrompt(std::string_view name, bool pending);

// The history file's path, or empty when neither HOME nor USERPROFILE is set or the
// path would pass 511 bytes.
std::string historyPath(const ConsoleEnvironment& env);

// Runs the loop on an open connection until end of input, \q or \quit, or a broken
// connection. Owns the connection and the options from the start and closes the
// connection on every way out. `credentials` are those the connection logged in with;
// \connect logs in again on the new connection, as the profile's user or else as the
// same user (the password is asked again only for another user). Returns the exit
// status: 0 when the loop ended normally, 1 after a broken connection or when memory
// ran out ("error: OutOfMemory").
int runRepl(cli::Io& io, const ConsoleEnvironment& env,
            std::unique_ptr<ConsoleConnection> connection, ConnectOptions options,
            std::optional<Credentials> credentials = std::nullopt);

}  // namespace korvane::console
