#include "mcp/memory/logic_prove.h"

#include "base/solver_process.h"
#include "mcp/memory/replies.h"

namespace korvane::mcp::memory {

Result<std::string> runZ3(const Z3Options& options, std::string_view script) {
  SolverRunOptions run;
  run.commandLine = options.arguments;
  // Whole milliseconds, rounded up, so the deadline is never shorter than asked.
  run.timeoutMs = (options.timeLimitNanos + 999'999) / 1'000'000;
  run.outputLimit = options.outputLimit;
  run.scriptLimit = options.scriptLimit;
  return runSolver(run, script);
}

ToolReply proveScript(const Z3Options& options, std::string_view script) {
  auto output = runZ3(options, script);
  if (!output) return {formatZ3Failed(errorName(output.error())), true};
  if (output->empty()) return errorReply("Z3 produced no output");
  return {std::move(*output), false};
}

}  // namespace korvane::mcp::memory
