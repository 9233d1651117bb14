#pragma once
// The whole life of the `tesk` program: reads the command line, answers -h and -v,
// builds the connection options from a profile or from flags, asks for the password
// of --user, connects and logs in, and then either runs the one script given on the
// command line or hands over to the loop.
//
// Exit statuses: 0 after help, version, a successful script and a loop that ended
// normally; 2 after a command-line error; 1 after a failed connection, a failed
// script, a broken connection in the loop or any other error ("error: <Name>").

#include <span>
#include <string>

#include "cli/command.h"
#include "cli/io.h"
#include "console/console_environment.h"

namespace korvane::console {

// The command line of `tesk`: eight flags and one optional script.
const cli::CommandShape& consoleCommandShape();

// `args` are the words after the program path.
int consoleMain(cli::Io& io, std::span<const std::string> args, const ConsoleEnvironment& env);

}  // namespace korvane::console
