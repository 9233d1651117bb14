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

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"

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

// One write transaction on a database that several texts run in, committed once:
// each text sees the writes of those before it, and nothing of them stays unless
// commit succeeds (dropping the object aborts). It holds the database's write lock
// while it lives, so the holder's thread sends every text of the database through
// it, never beside it.
class EmbeddedWrite {
 public:
  // Opens the database as runEmbeddedQuery does and begins the transaction, waiting
  // for the writer ahead up to the runs' time limit. Errors: those of the switch,
  // NoDatabaseSelected, TraversalTimeout, EnvClosed, the store's, OutOfMemory.
  static Result<std::unique_ptr<EmbeddedWrite>> begin(storage::Registry& registry,
                                                      std::string_view database);

  // runEmbeddedQuery inside the transaction (a read-write run).
  Result<std::string> query(std::string_view text);
  // runEmbeddedScript inside the transaction.
  void execute(std::string_view text);
  // The one durable commit; the transaction is over either way. Errors: the store's.
  Result<void> commit();

 private:
  EmbeddedWrite() = default;

  storage::Registry* registry_ = nullptr;
  storage::SessionDatabase session_;
  std::optional<storage::TransactionAccess> access_;
};

}  // namespace korvane::access
