#pragma once
// Backend: how the MCP tools reach a graph. Every read and write of a tool is one
// Gremlin text handed to a Backend together with the name of the database it
// addresses. Each text is a transaction of its own, unless it goes through a write
// transaction the backend begins (beginWriteTransaction), whose texts are committed
// together.
//
// The result of a query is the JSON text of the engine's result value (see
// query_result.h): as a rule an array with one element per result, "[]" when there
// are none. An engine failure is not an error of the call: it comes back as the
// failure row ["ERROR:<Name>"] (failure_row.h), which callers recognise with
// isFailureRow. A Backend may be called from several threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::access {

// Names one committed state of a database: two equal marks taken through the same
// process name the same data, so what was read under one mark may be used again
// under an equal one.
struct CommitMark {
  std::uint64_t opening = 0;
  std::uint64_t transaction = 0;
  bool operator==(const CommitMark&) const = default;
};

class WriteTransaction;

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

  // The committed state of `database` now. A query sent afterwards reads this state
  // or a later one, so a result kept under this mark is never newer than the mark
  // says. None when the backend cannot tell (the database is not open here, or lives
  // behind another process): what was read through it is then never used again.
  // Errors: OutOfMemory.
  virtual Result<std::optional<CommitMark>> commitMark(std::string_view /*database*/) {
    return std::optional<CommitMark>();
  }

  // A write transaction over `database` (see WriteTransaction), or none when this
  // backend cannot hold one: its texts then commit one by one. While it
  // lives, the calling thread sends its texts for `database` through it only: it
  // holds the database's writer. Errors: those of opening the database and of
  // waiting for the writer ahead (TraversalTimeout), OutOfMemory.
  virtual Result<std::unique_ptr<WriteTransaction>> beginWriteTransaction(
      std::string_view database);
};

// The texts of one call that are to be one durable commit: every query and execute
// runs in the same write transaction and sees the writes of those before it; commit
// makes them durable together, and a transaction dropped without commit leaves
// nothing. A text for another database answers the failure row of
// Unsupported.
class WriteTransaction : public Backend {
 public:
  // Errors: the store's (nothing was written then).
  virtual Result<void> commit() = 0;
};

inline Result<std::unique_ptr<WriteTransaction>> Backend::beginWriteTransaction(
    std::string_view /*database*/) {
  return std::unique_ptr<WriteTransaction>();
}

}  // namespace korvane::access
