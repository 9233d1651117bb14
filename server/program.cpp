/*
 * Takes the server program from its argument words to an exit status. runServer picks a command,
 * parses its flags, asks for confirmation where needed, checks required values, resolves the
 * settings and hands the result to the command's runner. Alongside the parsed flags it builds a
 * second, normalised word list with rewriteArguments, which goes both to the settings and to the
 * runner. Usage errors come back as ordinary exit statuses, while other failures travel as errors
 * up to runProgram, which logs them and returns the failure status.
 */
#include "server/program.h"

#include <charconv>
#include <new>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "base/posix.h"
#include "base/str_cat.h"
#include "cli/confirm.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "server/commands.h"
#include "server/import_runners.h"
#include "server/server_start.h"

namespace korvane::server {
namespace {

constexpr std::string_view kImportConfirmText = "Confirm this import or export.";
constexpr std::string_view kServiceConfirmText = "Install the KorvaneDB system service.";

// A lone "-" counts as a positional. The length check also lets callers read word[1] without
// looking again.
bool startsWithDash(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

bool tableHasFlag(const cli::CommandShape& shape, std::string_view name) {
  for (const auto& flag : shape.flags) {
    if (flag.name == name) return true;
  }
  return false;
}

std::optional<std::string> optionalFlagValue(const cli::ParsedArgs& parsed, std::string_view name) {
  // Commands have different flag tables, so a flag this command does not declare reads as not
  // given, and settingsFlagsFor can ask for the same names whatever the command.
  if (!tableHasFlag(*parsed.shape, name)) return std::nullopt;
  auto value = cli::flagValue(parsed, name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

const cli::FlagShape* findFlagForWord(const cli::CommandShape& shape, std::string_view name,
                                      bool longForm) {
  for (const auto& flag : shape.flags) {
    // The name still carries its dashes: "--file" is compared from its third character, "-f" by
    // its second. Callers must pass at least two characters.
    if (longForm ? flag.name == name.substr(2) : flag.short_letter == name[1]) return &flag;
  }
  return nullptr;
}

bool isDroppedName(std::string_view name) {
  // Tested against the name as typed, before mappedName. That order matters: "--data-dir" is
  // dropped here, while "--csv-dir" passes and only then becomes "--data-dir".
  return name == "--yes" || name == "-y" || name == "--data-dir" || name == "--config" ||
         name == "--instance" || name == "--port" || name == "--bind";
}

std::string_view mappedName(std::string_view name) {
  if (name == "--csv-dir") return "--data-dir";
  if (name == "--socket") return "--uds-path";
  if (name == "--no-socket") return "--no-uds";
  if (name == "--output" || name == "-o" || name == "-f") return "--file";
  if (name == "-d") return "--db";
  return name;
}

// Values that parse as an unsigned decimal number and are zero. Values that do not
// parse are left to the option readers, which ignore them.
bool isZeroCount(std::string_view text) {
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "0" and "00" are zero, while an empty text, "-0" and "0x" are
  // not, nor is a number too large for the type.
  return ec == std::errc() && end == text.data() + text.size() && value == 0;
}

int usageError(cli::Io& io, std::string_view command, std::string_view message) {
  cli::printUsageError(io, kProgramName, command, message);
  return cli::kExitUsage;
}

// Checks the tables cannot express; a usage error returns its exit status.
std::optional<int> checkRequiredValues(cli::Io& io, const cli::ParsedArgs& parsed) {
  const cli::CommandShape& shape = *parsed.shape;
  // Commands are told apart by the address of their table, here and in runServer, so a shape must
  // be the very object its accessor returns; a copy would match no command.
  if (&shape == &graphsonExportCommand() && !cli::hasFlag(parsed, "output")) {
    return usageError(io, shape.name, "--output is required");
  }
  if ((&shape == &csvImportCommand() || &shape == &graphsonImportCommand() ||
       &shape == &apocImportCommand()) &&
      !cli::hasFlag(parsed, "file")) {
    return usageError(io, shape.name, "--file is required");
  }
  // A batch of no records would never make progress.
  if (tableHasFlag(shape, "batch-size")) {
    // A flag may be given more than once, and a zero in any place is refused, not just in the one
    // that would take effect.
    for (auto value : cli::flagValues(parsed, "batch-size")) {
      if (isZeroCount(value)) {
        return usageError(io, shape.name, "--batch-size must be at least 1");
      }
    }
  }
  return std::nullopt;
}

settings::SettingsFlags settingsFlagsFor(const cli::ParsedArgs& parsed,
                                         std::vector<std::string> rewritten) {
  settings::SettingsFlags flags;
  const cli::CommandShape* shape = parsed.shape;
  flags.command = shape == &serverCommand()    ? settings::SettingsCommand::kServer
                  : shape == &serviceCommand() ? settings::SettingsCommand::kService
                                               : settings::SettingsCommand::kOther;
  flags.config = optionalFlagValue(parsed, "config");
  flags.instance = optionalFlagValue(parsed, "instance");
  flags.dataDir = optionalFlagValue(parsed, "data-dir");
  // Only the server command passes these on; for other commands the fields keep their defaults
  // even if their table has a flag of the same name.
  if (flags.command == settings::SettingsCommand::kServer) {
    flags.port = optionalFlagValue(parsed, "port");
    flags.bind = optionalFlagValue(parsed, "bind");
    flags.layout = optionalFlagValue(parsed, "layout");
    flags.noWal = cli::hasFlag(parsed, "no-wal");
    flags.totalResultBudget = optionalFlagValue(parsed, "total-result-budget");
  }
  flags.rewrittenArgs = std::move(rewritten);
  return flags;
}

Result<int> runService(CommandRun& run) {
  const auto& positionals = run.parsed.positionals;
  if (positionals.empty() || positionals[0] != "install") {
    log::info("", "Starting Linux native service dispatcher...");
    return cli::kExitOk;
  }
  if (!cli::confirmOperation(run.io, kServiceConfirmText, cli::hasFlag(run.parsed, "yes"))) {
    return cli::kExitFailure;
  }
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(errorFromFileErrno(ec.value()));
  log::info("", "Linux native service installation is not yet implemented.");
  return fail(Error::NotImplemented);
}

Result<int> runWith(const CommandRunner& runner, CommandRun& run) {
  // An unset runner is an error rather than a crash. A runner yields no status of its own, so its
  // success becomes kExitOk here.
  if (!runner) return fail(Error::NotImplemented);
  KORVANE_TRY_VOID(runner(run));
  return cli::kExitOk;
}

}  // namespace

CommandChoice chooseCommand(std::span<const std::string> args) {
  CommandChoice choice;
  // Also covers an empty list, which has not even the program name.
  if (args.size() < 2) {
    choice.shape = &serverCommand();
    return choice;
  }
  const std::string& first = args[1];
  if (!first.empty() && first[0] == '-') {
    // Without a command word, a help flag wins wherever it stands, so "--port 8080 --help" prints
    // the program help and starts nothing.
    for (const auto& word : args.subspan(1)) {
      if (word == "--help" || word == "-h") {
        choice.kind = CommandChoice::Kind::kProgramHelp;
        return choice;
      }
    }
    choice.shape = &serverCommand();
    // No command word to skip here, so the flags begin right after the program name; a named
    // command skips two words instead.
    choice.args = args.subspan(1);
    return choice;
  }
  if (first == "help") {
    if (args.size() == 2) {
      choice.kind = CommandChoice::Kind::kProgramHelp;
    } else if (const cli::CommandShape* shape = findCommand(args[2])) {
      choice.kind = CommandChoice::Kind::kCommandHelp;
      choice.shape = shape;
    } else {
      choice.kind = CommandChoice::Kind::kReject;
      choice.message = strCat("unknown command '", args[2], "'");
    }
    return choice;
  }
  if (const cli::CommandShape* shape = findCommand(first)) {
    choice.shape = shape;
    choice.args = args.subspan(2);
    return choice;
  }
  choice.kind = CommandChoice::Kind::kReject;
  choice.message = cli::reportUnknownCommand(commandNames(), first);
  return choice;
}

// Normalises spelling so that a value always stands as its own word after a long flag name. For
// example "-fout.json --yes --db=g" becomes "--file out.json --db g": the attached values are
// split off, "-f" is mapped, and "--yes" is dropped. Positionals keep their order, and everything
// after "--" is copied untouched.
std::vector<std::string> rewriteArguments(const cli::CommandShape& shape,
                                          std::span<const std::string> words) {
  std::vector<std::string> out;
  bool positionalOnly = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (positionalOnly || !startsWithDash(word)) {
      out.push_back(word);
      continue;
    }
    if (word == "--") {
      positionalOnly = true;
      out.push_back(word);
      continue;
    }
    bool longForm = word[1] == '-';
    std::string_view name;
    std::optional<std::string> value;
    if (longForm) {
      // Splits at the first "=", so "--db=a=b" has the value "a=b". "--db=" has an empty value,
      // which still counts as given: the next word is not taken for it.
      std::size_t eq = word.find('=');
      name = std::string_view(word).substr(0, eq);
      if (eq != std::string::npos) value = word.substr(eq + 1);
    } else {
      name = std::string_view(word).substr(0, 2);
      if (word.size() > 2) value = word.substr(2);
    }
    // The word after a value flag is its value, whatever it looks like.
    const cli::FlagShape* flag = findFlagForWord(shape, name, longForm);
    if (flag != nullptr && flag->value_name && !value && i + 1 < words.size()) {
      // Moves the loop past the value, while word and name still refer to the flag itself.
      value = words[++i];
    }
    // Comes after the value has been taken, so "--port 8080" disappears as a pair; dropping the
    // name sooner would leave "8080" behind as a positional.
    if (isDroppedName(name)) continue;
    out.emplace_back(mappedName(name));
    if (value) out.push_back(std::move(*value));
  }
  return out;
}

Result<int> runServer(std::span<const std::string> args, ProgramContext& context) {
  cli::Io& io = context.io;
  CommandChoice choice = chooseCommand(args);
  switch (choice.kind) {
    case CommandChoice::Kind::kProgramHelp: printProgramHelp(io); return cli::kExitOk;
    case CommandChoice::Kind::kCommandHelp:
      cli::printCommandHelp(io, kProgramName, *choice.shape);
      return cli::kExitOk;
    case CommandChoice::Kind::kReject: return usageError(io, "", choice.message);
    case CommandChoice::Kind::kRun: break;
  }

  const cli::CommandShape& shape = *choice.shape;
  auto parsed = cli::parseFlags(io, kProgramName, kProgramVersion, shape, choice.args);
  // The parser's error is already an exit status, so it is returned as a plain value and
  // runProgram logs nothing more.
  if (!parsed) return parsed.error();

  // The service command is left out because runService asks with its own text, and only for
  // "install".
  if (&shape != &serviceCommand() && tableHasFlag(shape, "yes") &&
      !cli::confirmOperation(io, kImportConfirmText, cli::hasFlag(*parsed, "yes"))) {
    return cli::kExitFailure;
  }
  if (auto status = checkRequiredValues(io, *parsed)) return *status;

  // Works from the raw words, not from the parsed flags, so order and repetitions survive.
  std::vector<std::string> rewritten = rewriteArguments(shape, choice.args);
  std::vector<std::string> fullList;
  fullList.reserve(rewritten.size() + 2);
  // The settings get a full command line: program name, command name if it has one, then the
  // rewritten words. The runner gets the rewritten words alone, which is why they are copied into
  // this list and not moved.
  fullList.push_back(args.empty() ? std::string(kProgramName) : args[0]);
  if (!shape.name.empty()) fullList.emplace_back(shape.name);
  fullList.insert(fullList.end(), rewritten.begin(), rewritten.end());

  settings::SettingsContext settingsContext{
      .workingDirectory = context.workingDirectory,
      .writeErr = [&io](std::string_view text) { io.writeErr(text); },
  };
  auto resolved = settings::resolveSettings(settingsFlagsFor(*parsed, std::move(fullList)),
                                            context.environment, settingsContext);
  if (!resolved) {
    // A bad port is the user's mistake and ends with the usage text and status; other settings
    // errors go up to runProgram to be logged as fatal.
    if (resolved.error() == Error::InvalidPortFlag)
      return usageError(io, "", settings::kPortUsageMessage);
    return fail(resolved.error());
  }

  CommandRun run{io, *parsed, rewritten, *resolved, context.environment};
  const CommandRunners& runners = context.runners;
  if (&shape == &serverCommand()) return runWith(runners.server, run);
  if (&shape == &serviceCommand()) return runService(run);
  if (&shape == &csvImportCommand()) return runWith(runners.csvImport, run);
  if (&shape == &datasetImportCommand()) return runWith(runners.datasetImport, run);
  if (&shape == &graphsonImportCommand()) return runWith(runners.graphsonImport, run);
  if (&shape == &graphsonExportCommand()) return runWith(runners.graphsonExport, run);
  // Whatever matched no branch above lands here, so a new command needs its own branch before this
  // line.
  return runWith(runners.apocImport, run);
}

int runProgram(std::span<const std::string> args, ProgramContext& context) {
  Result<int> result = fail(Error::OutOfMemory);
  try {
    result = runServer(args, context);
  } catch (const std::bad_alloc&) {
    result = fail(Error::OutOfMemory);
  }
  // Holds a value for usage errors and declined confirmations too, so their status is passed on
  // without the fatal lines.
  if (result) return *result;
  std::string_view name = errorName(result.error());
  log::error("main", "FATAL: main exited with error: ", name);
  log::error("", name);
  return cli::kExitFailure;
}

int startProgram(int argc, char** argv) {
  // Set first, so that every line logged from here on has the same style.
  log::setStyle(log::Style::kBracket);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  ProgramContext context{.io = cli::processIo(), .environment = settings::processEnvironment()};
  // Runners must be filled in before runProgram, since a command whose runner is unset ends in
  // NotImplemented.
  context.runners.server = runServerCommand;
  setImportRunners(context.runners);
  return runProgram(args, context);
}

}  // namespace korvane::server
