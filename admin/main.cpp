// korvanedb-admin: offline administration of KorvaneDB database folders.

#include <string>
#include <vector>

#include "admin/admin_main.h"
#include "cli/io.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return korvane::admin::adminMain(korvane::cli::processIo(), args,
                                   korvane::admin::processEnvironment());
}
