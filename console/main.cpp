// tesk: the interactive console of KorvaneDB.

#include <clocale>
#include <string>
#include <vector>

#include "cli/io.h"
#include "console/console_main.h"

int main(int argc, char** argv) {
  // The line editor reads multi-byte characters as the user's locale says.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  return korvane::console::consoleMain(korvane::cli::processIo(), args,
                                       korvane::console::processEnvironment());
}
