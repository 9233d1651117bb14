#pragma once
// Asking the user to confirm an operation that changes data.

#include <string_view>

#include "cli/io.h"

namespace korvane::cli {

// True when the operation may go ahead. With `yes` (the user passed --yes) the answer
// is yes at once. On a terminal the prompt "<text> Proceed? [y/N] " goes to standard
// error and one read of at most 16 bytes decides: "y" or "yes" in any case (blanks
// around it ignored) confirms; end of input refuses silently; anything else prints
// "Cancelled.". Without a terminal the operation is refused with a line that says to
// pass --yes. Callers end the process with status 1 on a refusal.
bool confirmOperation(Io& io, std::string_view text, bool yes);

}  // namespace korvane::cli
