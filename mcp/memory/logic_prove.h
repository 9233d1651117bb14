#pragma once
// logic_prove: an SMT-LIB v2 script run through the external solver z3, its output
// handed back unchanged. The solver runs through the one runner of the process
// (base/solver_process.h), which bounds its time, output, script and place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

struct Z3Options {
  std::int64_t timeLimitNanos = 15'000'000'000;
  std::size_t outputLimit = 4'194'304;
  std::size_t scriptLimit = 1'048'576;
  std::vector<std::string> arguments = {"z3", "-in"};
};

// The solver's standard output for `script` (possibly empty). Errors: Z3ScriptEmpty,
// Z3ScriptTooLarge, Z3ScriptContainsNulByte, FileNotFound, Z3Timeout,
// Z3OutputTooLarge, TooManySolverRuns, and the runner's start and pipe errors.
Result<std::string> runZ3(const Z3Options& options, std::string_view script);

// The tool's reply for a script: the output as it is, or {"error": ...}.
ToolReply proveScript(const Z3Options& options, std::string_view script);

}  // namespace korvane::mcp::memory
