#pragma once
// Who may do what on a connection. A connection passes the gate when it is
// authenticated with a non-zero capability mask. Gremlin requests then pass the
// capability rules: READ to run, WRITE for a traversal with a writing step, the drop
// bit for one with a `drop` step. Server control (shutdown, flush_privileges,
// administration commands) needs ADMIN on every database, which every connection
// holds while the server does not require authentication.
//
// Authority per database: a login grants its capabilities on the database whose
// user table checked it, and nowhere else — except that accounts of the server's
// default database hold theirs on every database. A request for another database
// runs with no capabilities at all, so the gate refuses it.
//
// The text rules look for ".addV", ".addE" and ".drop(" anywhere in a script; the
// step rules walk the parsed traversal the way the engine's write detection does
// (bytecode arguments, step calls written as arguments, repeat bodies and until
// conditions), so a write hidden in `repeat(drop())` is found. The engine refuses
// writes of a session without WRITE on its own as well.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/storage/storage_types.h"
#include "engine/values/step.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::server::net {

using storage::CapabilityMask;

// Besides READ (1), WRITE (2) and ADMIN (0x7FFFFFFF, every bit below the top one):
// traversals that drop need this bit; ADMIN has it, READ and WRITE do not.
inline constexpr CapabilityMask kCapabilityDrop = 0x4;

enum class AuthState : std::uint8_t { kUnauthenticated = 0, kChallenged = 1, kAuthenticated = 2 };

struct ConnectionAuth {
  CapabilityMask mask = 0;
  AuthState state = AuthState::kUnauthenticated;
  // Where `mask` holds: the database whose user table checked the login; empty for
  // every database (an account of the server's default database, or the full
  // rights of an open server).
  std::string database{};
};

// What a new connection starts with.
ConnectionAuth initialAuth(bool authRequired);

// The record of a login checked against `database`'s user table.
ConnectionAuth loginAuth(CapabilityMask mask, std::string_view database,
                         std::string_view defaultDatabase);

// What `auth` allows on `database`: itself where its login reaches, otherwise the
// same state with no capabilities (which the gate refuses).
ConnectionAuth authOn(const ConnectionAuth& auth, std::string_view database);

bool passesGate(const ConnectionAuth& auth);
bool hasCapability(CapabilityMask mask, CapabilityMask needed);
// Passes the gate and holds every ADMIN bit on every database.
bool mayControlServer(const ConnectionAuth& auth);

// The request-level rules, in order: op "authentication" is allowed; an
// unauthenticated state or mask 0 is refused; ops other than "eval" and "bytecode"
// are allowed; a mask without READ is refused; without a script (bytecode) allowed;
// ".addV" or ".addE" need WRITE; ".drop(" needs the drop bit.
bool authorizeGremlinRequest(CapabilityMask mask, AuthState state, std::string_view op,
                             std::optional<std::string_view> script);

// The step-level rules over steps, sources and every traversal an argument holds:
// "drop" needs the drop bit; addV, addE, property, increment, relabel, mergeV, mergeE
// and explodeSymbolic need WRITE.
bool authorizeTraversalSteps(CapabilityMask mask, const values::Bytecode& bytecode);

// Whether database `name` exists: open in the Registry, or with its data file on
// disk. A failure to look is an error, never "no".
Result<bool> databaseExists(storage::Registry& registry, std::string_view name);

// Naming a database that does not exist creates it, which needs WRITE there (on an
// open server, the local peers' full rights). With less, an existing database is
// opened and one that does not exist is refused with DatabaseNotFound, so no peer
// makes the server create a database for every name it tries. `onDatabase` is
// authOn(connection, name). Errors: the Registry's (openExistingDatabase).
Result<void> mayOpenDatabase(storage::Registry& registry, const ConnectionAuth& onDatabase,
                             std::string_view name);

// The text rules for a script (authorizeGremlinRequest with op "eval").
bool authorizeGremlinText(const ConnectionAuth& auth, std::string_view script);

// The step rules over a compiled traversal, every nested traversal included.
bool authorizeCompiledTraversal(CapabilityMask mask, const gremlin::CompiledTraversal& traversal);

// Both rules for a script: the text rules, then the step rules on the parsed script.
// A script that does not parse passes the step rules (running it reports the parse
// error without touching the graph). For callers that do not run the script; the
// query road checks the traversal it compiled and then runs.
bool authorizeGremlinScript(const ConnectionAuth& auth, std::string_view script);

}  // namespace korvane::server::net
