#pragma once
// The bridge to the external SMT solver: the SMT-LIB 2 script for "does this
// constraint hold for every value of its variables", the solver process and the
// reading of its verdict.
//
// The solver is a separate program, never a library. It is started without a shell,
// found on PATH (absolute entries only) and then at fixed places, never in the
// working directory. The script goes to its standard input from a thread of its own
// while this thread reads its output under a deadline; past the deadline the solver
// is killed. Its standard error is discarded. The verdict is the first non-empty
// output line compared exactly: "unsat" proves the constraint, "sat" refutes it,
// anything else (an error line, "unknown", nothing) leaves it undecided.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/values/symbolic_expr.h"

namespace korvane::exec {

enum class SmtOutcome : std::uint8_t { kRefuted = 0, kProved = 1, kUndecided = 2 };

struct SolverOptions {
  std::int64_t timeoutMs = 15'000;
  std::size_t outputLimit = 4'194'304;
  std::size_t scriptLimit = 1'048'576;
  // The program's name (looked up as above) or an absolute path, and its arguments.
  std::string program = "z3";
  std::vector<std::string> arguments = {"-in"};
};

// 1 to 256 bytes of ASCII letters, digits and ~!@$%^&*_-+=<>.?/ not starting with a
// digit.
bool isValidSmtSymbol(std::string_view text);

// The SMT-LIB term of an expression. Errors: UnsupportedLiteral, Z3InvalidSymbol.
Result<void> printSmtTerm(const query::SymbolicExpr& expr, std::string& out);

// The whole script: declarations, the negated constraint, check-sat, get-model.
// Errors: Z3InvalidSymbol, Z3InvalidSort, UnsupportedLiteral, Z3ScriptEmpty,
// Z3ScriptTooLarge, Z3ScriptContainsNulByte.
Result<std::string> buildSmtScript(
    const query::SymbolicExpr& constraint,
    const std::vector<std::pair<std::string, std::string>>& declarations, std::size_t scriptLimit);

// The verdict of a solver's output.
SmtOutcome classifySolverOutput(std::string_view output);

// The program to start: an absolute `program` as it is; otherwise the first
// executable file of that name in an absolute PATH entry, then in /usr/local/bin and
// /usr/bin. FileNotFound when there is none.
Result<std::string> locateSolver(std::string_view program);

// Runs the solver on the script. Errors: those of buildSmtScript, FileNotFound,
// Z3Timeout, Z3OutputTooLarge, InputOutput (a pipe or process failure).
Result<SmtOutcome> runSmtProve(
    const SolverOptions& options, const query::SymbolicExpr& constraint,
    const std::vector<std::pair<std::string, std::string>>& declarations);

}  // namespace korvane::exec
