#pragma once
// The console's log lines ("error(console): ...", "warning(console): ..."), written
// on standard error through the same Io as everything else the console prints, so
// that they keep their order.

#include <string_view>

#include "cli/io.h"

namespace korvane::console {

void logError(cli::Io& io, std::string_view message);
void logWarning(cli::Io& io, std::string_view message);

}  // namespace korvane::console
