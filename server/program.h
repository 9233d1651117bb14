#pragma once
// The entry of the `korvanedb` program: reading the command word, the front door
// every command passes (flag parsing, confirmation, required values, argument
// rewriting, settings), the `service` command and the exit statuses.
//
// Exit statuses: 0 when the run succeeds or help or the version was printed; 1 when
// the run fails with an error (after the two FATAL log lines) or a confirmation was
// refused (no log line); 2 after a usage error.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cli/io.h"
#include "server/settings/env_file.h"
#include "server/settings/settings.h"

namespace korvane::server {

// The outcome of reading the first word after the program path.
struct CommandChoice {
  enum class Kind { kRun, kProgramHelp, kCommandHelp, kReject };
  Kind kind = Kind::kRun;
  const cli::CommandShape* shape = nullptr;  // kRun and kCommandHelp
  std::span<const std::string> args;         // kRun: the words to parse against shape
  std::string message;                       // kReject: the usage error
};

// `args[0]` is the program path.
CommandChoice chooseCommand(std::span<const std::string> args);

// Rewrites the words after the command word for the settings reader: "--name=value" and "-xvalue"
// split into two words; --yes is dropped, and --data-dir, --config, --instance, --port and --bind
// with their values; --csv-dir becomes --data-dir, --socket --uds-path, --no-socket --no-uds,
// --output, -o and -f --file, -d --db. Only flag words are rewritten: a flag's value
// and the words after "--" pass unchanged. `words` must have parsed against `shape`.
std::vector<std::string> rewriteArguments(const cli::CommandShape& shape,
                                          std::span<const std::string> words);

// What a command's work gets once the front door is passed.
struct CommandRun {
  cli::Io& io;
  const cli::ParsedArgs& parsed;
  // The rewritten words after the command word (for the server: after the program path).
  std::span<const std::string> arguments;
  settings::ResolvedSettings& settings;
  settings::Environment& environment;
};

using CommandRunner = std::function<Result<void>(CommandRun&)>;

// The work behind each command word; an empty runner answers NotImplemented.
struct CommandRunners {
  CommandRunner server;  // no command word
  CommandRunner csvImport;
  CommandRunner datasetImport;
  CommandRunner graphsonImport;
  CommandRunner graphsonExport;
  CommandRunner apocImport;
};

struct ProgramContext {
  cli::Io& io;
  settings::Environment environment{};  // the process environment, as a map
  // Where ".env", a relative --config and a relative data folder are found; empty
  // means the process's working directory.
  std::filesystem::path workingDirectory{};
  CommandRunners runners{};
};

// The program's main body. Returns the exit status for the paths that end the run
// without an error (help, version, usage errors, a refused confirmation, success),
// or the error the run failed with.
Result<int> runServer(std::span<const std::string> args, ProgramContext& context);

// `runServer` and its failure lines: "[err] (main): FATAL: main exited with error:
// <Name>" and "[err] (default): <Name>", then status 1.
int runProgram(std::span<const std::string> args, ProgramContext& context);

// The process entry: the real standard streams and environment.
int startProgram(int argc, char** argv);

}  // namespace korvane::server
