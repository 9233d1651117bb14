#pragma once
// The server's JSON services run for an embedding host on its own environment,
// without a connection: administration commands and document requests. The same
// handlers run as on the server; what a connection would supply (the reply frames,
// the current database) is supplied here. Log lines use the scope "ffi".

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::access {

// Runs one administration command ({"<command>":{arguments}}) and gives the text of
// the last reply it produced (an import's progress replies come before its summary
// and are not part of it). A command the handler rejects gives its error reply
// ({"status":"error","message":"Invalid admin command JSON"}). Nothing when the
// command produced no reply. Errors: the handler's own failure (logged), OutOfMemory.
Result<std::optional<std::string>> runAdminCommand(storage::Registry& registry,
                                                   std::string_view command);

// The reply to a request that asks for something the host decides itself: a switch
// of database or a CQL query.
inline constexpr std::string_view kDocumentRefusal =
    "{\"status\":\"error\",\"message\":\"OpNotAllowed\"}\n";

// Runs one document-service request on `database` and gives the reply line(s), each
// ending with a line feed. A request that does not parse, or that fails, gives the
// service's error line for its error; one that names a database or runs a CQL query
// gives kDocumentRefusal. Errors: the database cannot be opened (logged, the switch's
// error; BadPathName for a name that cannot be a folder), OutOfMemory.
Result<std::string> runDocumentRequestOn(storage::Registry& registry, std::string_view database,
                                         std::string_view request);

}  // namespace korvane::access
