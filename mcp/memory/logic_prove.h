#pragma once
// logic_prove: an SMT-LIB v2 script run through the external solver z3, its output
// handed back unchanged. The script comes from outside, so it is read first
// (base/smt_script_check.h) and goes to the solver only when it holds nothing but
// the commands and options a proof needs: nothing in it may name a file or an output
// channel. The solver runs through the one runner of the process
// (base/solver_process.h), which bounds its time, output, script and place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

struct Z3Options {
  std::int64_t timeLimitNanos = 15'000'000'000;
  std::size_t outputLimit = 4'194'304;
  std::size_t scriptLimit = 1'048'576;
  std::vector<std::string> arguments = {"z3", "-in"};
};

// The solver's standard output for `script` (possibly empty). Errors: the refusals of
// checkSmtScript (Z3CommandNotAllowed, Z3OptionNotAllowed, Z3ScriptMalformed,
// NestingTooDeep), Z3ScriptEmpty, Z3ScriptTooLarge, Z3ScriptContainsNulByte,
// FileNotFound, Z3Timeout, Z3OutputTooLarge, TooManySolverRuns, and the runner's start
// and pipe errors.
Result<std::string> runZ3(const Z3Options& options, std::string_view script);

// The tool's reply for a script: the output as it is, or {"error": ...}; a refused
// script's names the error, the line and the command or option refused.
ToolReply proveScript(const Z3Options& options, std::string_view script);

// The handler of logic_prove: its "script" argument through proveScript.
Result<ToolReply> proveTool(const ToolContext& context, const JsonValue& args);

}  // namespace korvane::mcp::memory
