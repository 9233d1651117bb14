#include "mcp/memory/logic_prove.h"

#include "base/smt_script_check.h"
#include "base/solver_process.h"
#include "mcp/memory/replies.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::memory {

namespace {

// A script too large or holding a NUL byte is left to the runner, which refuses it
// with the reply it always had, and without reading a large one through.
std::optional<SmtScriptRefusal> refusal(const Z3Options& options, std::string_view script) {
  if (script.size() > options.scriptLimit || script.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return checkSmtScript(script);
}

Result<std::string> runChecked(const Z3Options& options, std::string_view script) {
  SolverRunOptions run;
  run.commandLine = options.arguments;
  // Whole milliseconds, rounded up, so the deadline is never shorter than asked.
  run.timeoutMs = (options.timeLimitNanos + 999'999) / 1'000'000;
  run.outputLimit = options.outputLimit;
  run.scriptLimit = options.scriptLimit;
  return runSolver(run, script);
}

}  // namespace

Result<std::string> runZ3(const Z3Options& options, std::string_view script) {
  if (auto refused = refusal(options, script)) return fail(refused->error);
  return runChecked(options, script);
}

ToolReply proveScript(const Z3Options& options, std::string_view script) {
  if (auto refused = refusal(options, script)) {
    return {formatZ3Refused(errorName(refused->error), refused->line, refused->what), true};
  }
  auto output = runChecked(options, script);
  if (!output) return {formatZ3Failed(errorName(output.error())), true};
  if (output->empty()) return errorReply("Z3 produced no output");
  return {std::move(*output), false};
}

Result<ToolReply> proveTool(const ToolContext& /*context*/, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"script"}, "'script' must be a string")) return *refused;
  return proveScript(Z3Options{}, *stringArgument(args, "script"));
}

}  // namespace korvane::mcp::memory
