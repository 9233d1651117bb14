#pragma once
// The statement observer of an embedding host, and the name of the tool a thread is
// serving.
//
// The observer is one process-wide function pointer (empty at start), read without a
// lock. The current tool name is per thread: the MCP request handling sets it while a
// tools/call is served (its first 64 bytes) and empties it afterwards, so statements
// of start-up or of host calls reach the observer with an empty name.

#include <cstddef>
#include <string_view>

#include "access/korvanedb.h"

namespace korvane::access {

using StatementObserver = korvanedb_statement_observer;

// Installs the observer; nullptr removes it.
void setStatementObserver(StatementObserver observer);
StatementObserver statementObserver();

// Calls the observer, when one is installed, with the calling thread's tool name.
// The texts must be NUL-terminated.
void notifyStatement(const char* database, const char* statement, bool write);

inline constexpr std::size_t kToolNameCapacity = 64;

// The calling thread's current tool name: at most 64 bytes and a NUL, "" when none.
const char* currentToolName();
// Sets it to the first 64 bytes of `name`.
void setCurrentToolName(std::string_view name);
void clearCurrentToolName();

// Sets the current tool name for the life of one tool call and empties it on every
// way out.
class ToolNameScope {
 public:
  explicit ToolNameScope(std::string_view name) { setCurrentToolName(name); }
  ~ToolNameScope() { clearCurrentToolName(); }
  ToolNameScope(const ToolNameScope&) = delete;
  ToolNameScope& operator=(const ToolNameScope&) = delete;
};

}  // namespace korvane::access
