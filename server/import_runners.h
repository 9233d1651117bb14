#pragma once
// The import and export commands' runners: each hands the parsed command line and the
// run's settings to the import library.

#include "server/program.h"

namespace korvane::server {

// Sets the five import and export runners of `runners`.
void setImportRunners(CommandRunners& runners);

}  // namespace korvane::server
