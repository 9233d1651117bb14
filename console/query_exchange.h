#pragma once
// The console's one conversation with a server: one Gremlin script sent as a TESK
// `query` frame, then the reply frames read until the response ends, each result
// printed as it arrives ("[<n>] <value>").

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "console/connection.h"
#include "console/console_output.h"

namespace korvane::console {

// Sends `script` for database `db` (empty: the server's default) and prints the
// reply on `out`: numbered results and "ERROR: <text>" for error frames. A response
// that pauses after a page is resumed by sending the same query again (the server
// keeps its place on the connection), page after page, so the whole result shows.
// Never closes the connection.
//
// Errors, and the state the stream is left in:
//   RemoteQueryFailed     the server answered with an error; the whole response was
//                         read, the stream can carry the next query;
//   ResultPageNotResumed  the server paused a page that brought no result (asking
//                         again would not move on); the response ended with the
//                         pause, the stream can carry the next query;
//   NameTooLong, ScriptTooLarge  refused before sending (they do not fit their
//                         length fields); nothing was sent;
//   anything else         (BadMagic, UnsupportedFrameVersion, MessageTooLarge for a
//                         reply over 64 MiB, a decoding error of a result, a
//                         transport error) the stream is out of step and must be
//                         closed.
Result<void> runQuery(ConsoleConnection& connection, std::string_view db, std::string_view script,
                      ErrWriter& out);

// Whether the stream can still carry another query after `runQuery` failed with
// `error`.
bool connectionUsableAfter(Error error);

}  // namespace korvane::console
