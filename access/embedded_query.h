#pragma once
// Running Gremlin on the engine the process embeds, as the C entries and the local
// backend do: each call parses its text afresh, opens a session on the database,
// runs the traversal in a transaction of its own and forgets everything afterwards.
//
// The runs have a 30 s time limit, at most 500,000 pending traverser states, no
// paging, and the MCP write origin (a write-exclusive database accepts their
// writes). They cannot reach outside the process: a step that would open a file or
// socket or start a program (smtProve's solver) fails with a named error. Database
// names are checked (storage/database_name.h) before any folder is made from them.
// Log lines use the scope "ffi".

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::access {

// The result of `query` on `database` as JSON text (query_result.h), or the failure
// row of the error that stopped it (parse, compile or run). Fails, after a log line,
// when nothing can be said: the database cannot be opened or its name is refused
// (the switch error), an empty name (NoDatabaseSelected), no memory (OutOfMemory).
Result<std::string> runEmbeddedQuery(storage::Registry& registry, std::string_view database,
                                     std::string_view query, bool readOnly);

// Runs `script` on `database` for its effect. Every failure is logged and swallowed;
// a null registry does nothing.
void runEmbeddedScript(storage::Registry* registry, std::string_view database,
                       std::string_view script);

}  // namespace korvane::access
