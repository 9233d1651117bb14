#pragma once
// Backend: how the MCP tools reach a graph. Every read and write of a tool is one
// Gremlin text handed to a Backend together with the name of the database it
// addresses; there is no transaction over several texts.
//
// The result of a query is the JSON text of the engine's result value (see
// query_result.h): as a rule an array with one element per result, "[]" when there
// are none. An engine failure is not an error of the call: it comes back as the
// failure row ["ERROR:<Name>"] (failure_row.h), which callers recognise with
// isFailureRow. A Backend may be called from several threads at once.

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::access {

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs `gremlin` on `database` and gives the result as JSON text, or a failure row.
  // Errors: only what keeps any answer from being made (OutOfMemory).
  virtual Result<std::string> query(std::string_view database, std::string_view gremlin) = 0;

  // Runs `gremlin` on `database` for its effect; no rows come back, and a failure of
  // the traversal itself is logged, not returned. Callers that must know whether a
  // write took effect send it through `query` and look for a failure row.
  virtual Result<void> execute(std::string_view database, std::string_view gremlin) = 0;
};

}  // namespace korvane::access
