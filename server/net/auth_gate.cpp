/*
 * Decides what a connection may do from its capability mask, its login state and the database its
 * login holds on. initialAuth and loginAuth make the record, authOn narrows it to the database a
 * request names, and the resulting mask goes into the request, text and step rules. The step rules
 * recurse: listAllowed checks a step's name, then its arguments and attached lists, and
 * argumentAllowed leads back to it through authorizeTraversalSteps. Compiled traversals have their
 * own walk with the same stepAllowed test. Nothing here keeps state between calls.
 */
#include "server/net/auth_gate.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/posix.h"
#include "engine/gremlin/parser.h"
#include "engine/gremlin/step_registry.h"
#include "engine/storage/registry.h"
#include "engine/values/gremlin_value.h"

namespace korvane::server::net {

namespace {

using values::GremlinValue;
using values::Step;
using values::StepList;
using values::ValueKind;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Whether a step of this name may run with `mask`: a dropping step needs the drop
// bit, any other writing step WRITE.
bool stepAllowed(const gremlin::StepInfo* info, CapabilityMask mask) {
  // Null means there is no step info for the name; such a step passes, so only steps with recorded
  // facts can be refused.
  if (info == nullptr) return true;
  // Tested before writes, so a step with both facts is judged by the drop bit alone: mask 3 (READ
  // and WRITE) gives 3 & 4 = 0 and is refused.
  if (info->facts.drops) return hasCapability(mask, kCapabilityDrop);
  if (info->facts.writes) return hasCapability(mask, storage::kCapabilityWrite);
  return true;
}

bool stepAllowed(std::string_view name, CapabilityMask mask) {
  return stepAllowed(gremlin::findStep(name), mask);
}

// Walks depth first and stops at the first refused step. A null traversal passes, so callers can
// hand over optional children without testing them.
bool compiledAllowed(const gremlin::CompiledTraversal* traversal, CapabilityMask mask) {
  if (traversal == nullptr) return true;
  for (const gremlin::CompiledStep& step : traversal->compiled) {
    if (!stepAllowed(step.info, mask)) return false;
    for (const auto& child : step.argumentTraversals) {
      if (!compiledAllowed(child.get(), mask)) return false;
    }
    for (const auto* attached : {step.body.get(), step.until.get(), step.aux.get()}) {
      if (!compiledAllowed(attached, mask)) return false;
    }
  }
  return true;
}

bool listAllowed(const StepList& steps, CapabilityMask mask);

// Arguments that can stand for a traversal: a bytecode value (its steps and
// sources) and a step call written without __. (its own arguments may hold more).
bool argumentAllowed(const GremlinValue& value, CapabilityMask mask) {
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    return *bytecode == nullptr || authorizeTraversalSteps(mask, **bytecode);
  }
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) {
    // A name without step info passes, yet its arguments are still walked, since a writing call
    // may sit deeper.
    if (!stepAllowed(call->name, mask)) return false;
    for (const GremlinValue& arg : call->args) {
      if (!argumentAllowed(arg, mask)) return false;
    }
  }
  return true;
}

bool listAllowed(const StepList& steps, CapabilityMask mask) {
  for (const Step& step : steps) {
    if (!stepAllowed(step.name, mask)) return false;
    for (const GremlinValue& arg : step.args) {
      if (!argumentAllowed(arg, mask)) return false;
    }
    for (const values::StepListRef& attached : {step.childSteps, step.untilSteps, step.auxSteps}) {
      if (attached && !listAllowed(*attached, mask)) return false;
    }
  }
  return true;
}

}  // namespace

ConnectionAuth initialAuth(bool authRequired) {
  if (authRequired) return ConnectionAuth{0, AuthState::kUnauthenticated, {}};
  return ConnectionAuth{storage::kCapabilityAdmin, AuthState::kAuthenticated, {}};
}

ConnectionAuth loginAuth(CapabilityMask mask, std::string_view database,
                         std::string_view defaultDatabase) {
  ConnectionAuth auth{mask, AuthState::kAuthenticated, {}};
  // Left empty for the default database, which authOn and mayControlServer read as no limit.
  if (database != defaultDatabase) auth.database = std::string(database);
  return auth;
}

ConnectionAuth authOn(const ConnectionAuth& auth, std::string_view database) {
  if (auth.database.empty() || auth.database == database) return auth;
  return ConnectionAuth{0, auth.state, auth.database};
}

bool passesGate(const ConnectionAuth& auth) {
  return auth.state == AuthState::kAuthenticated && auth.mask != 0;
}

// Needs all the bits, not just one: mask 3 against ADMIN gives 3, not 0x7FFFFFFF, so it fails.
bool hasCapability(CapabilityMask mask, CapabilityMask needed) { return (mask & needed) == needed; }

bool mayControlServer(const ConnectionAuth& auth) {
  return passesGate(auth) && auth.database.empty() &&
         hasCapability(auth.mask, storage::kCapabilityAdmin);
}

bool authorizeGremlinRequest(CapabilityMask mask, AuthState state, std::string_view op,
                             std::optional<std::string_view> script) {
  // Comes before the state check, or an unauthenticated connection could not log in.
  if (op == "authentication") return true;
  if (state != AuthState::kAuthenticated || mask == 0) return false;
  if (op != "eval" && op != "bytecode") return true;
  if (!hasCapability(mask, storage::kCapabilityRead)) return false;
  if (!script) return true;
  // A plain text search, so ".addV" inside a quoted string needs WRITE too; writing steps such as
  // property are left to the step rules.
  if (contains(*script, ".addV") || contains(*script, ".addE")) {
    if (!hasCapability(mask, storage::kCapabilityWrite)) return false;
  }
  if (contains(*script, ".drop(")) return hasCapability(mask, kCapabilityDrop);
  return true;
}

bool authorizeTraversalSteps(CapabilityMask mask, const values::Bytecode& bytecode) {
  return listAllowed(bytecode.steps, mask) && listAllowed(bytecode.sources, mask);
}

Result<bool> databaseExists(storage::Registry& registry, std::string_view name) {
  auto open = registry.lookup(name);
  if (!open) return fail(open.error());
  if (*open) return true;
  const std::string dataFile = registry.folderFor(name) + "/data.mdb";
  if (::access(dataFile.c_str(), F_OK) == 0) return true;
  // Only these two mean there is no such file; EACCES, for example, goes out as an error.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(errorFromFileErrno(errno));
}

Result<void> mayOpenDatabase(storage::Registry& registry, const ConnectionAuth& onDatabase,
                             std::string_view name) {
  // With WRITE nothing is opened here; creating the database is left to the run that follows.
  if (hasCapability(onDatabase.mask, storage::kCapabilityWrite)) return {};
  // Opened here, if it exists, so the run that follows finds it open and creates
  // nothing.
  auto opened = registry.openExistingDatabase(name);
  if (!opened) return fail(opened.error());
  return {};
}

bool authorizeGremlinText(const ConnectionAuth& auth, std::string_view script) {
  return authorizeGremlinRequest(auth.mask, auth.state, "eval", script);
}

bool authorizeCompiledTraversal(CapabilityMask mask, const gremlin::CompiledTraversal& traversal) {
  // The facts say whether anything in it writes at all; only then is it walked.
  if (!traversal.facts.writes) return true;
  return compiledAllowed(&traversal, mask);
}

bool authorizeGremlinScript(const ConnectionAuth& auth, std::string_view script) {
  // The text rules also check the login state, so a connection refused there costs no parsing.
  if (!authorizeGremlinText(auth, script)) return false;
  auto parsed = gremlin::parseGremlin(script);
  if (!parsed) return true;
  return authorizeTraversalSteps(auth.mask, *parsed);
}

}  // namespace korvane::server::net
