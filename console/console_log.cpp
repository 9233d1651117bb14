/*
 * Puts a severity prefix before each message and writes the finished line to standard error in one
 * call.
 */
#include "console/console_log.h"

#include "base/str_cat.h"

namespace korvane::console {

void logError(cli::Io& io, std::string_view message) {
  io.writeErr(strCat("error(console): ", message, "\n"));
}

void logWarning(cli::Io& io, std::string_view message) {
  io.writeErr(strCat("warning(console): ", message, "\n"));
}

}  // namespace korvane::console
